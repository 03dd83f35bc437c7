#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "failure.h"

#include <QThread>
class QWidget;

namespace vormeta::ui {

// Runs a window's long work (a login, a comparison, the update batch, a
// server call) off the window's thread, one piece at a time, with the busy
// pointer over the window; the window keeps repainting and answering.
class BackgroundWork : public QObject {
  Q_OBJECT

 public:
  explicit BackgroundWork(QWidget& window);
  // Waits for the work in progress; its owner has asked it to stop first.
  ~BackgroundWork() override;

  bool Busy() const { return thread_ != nullptr; }

  // work runs on a thread of its own; done then runs on the window's thread
  // with the failure the work ended with, if any.
  void Start(std::function<void()> work, std::function<void(const std::optional<Failure>&)> done);

 private:
  QWidget& window_;
  QPointer<QThread> thread_;
};

}  // namespace vormeta::ui
