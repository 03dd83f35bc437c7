#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <vector>

namespace vormeta::testing {

// One modal window as the driver found it.
struct ModalSeen {
  QString name;   // objectName, or "QMessageBox"
  QString title;
  QString text;   // a message box's text, the viewer's SQLScript
  QString owner;  // objectName of the window it is modal over
  int buttons = 0;
  bool icon = false;
};

// Answers the modal windows that a click opens, from the event loop the
// click runs: each one is recorded, handed to the optional hook, then closed
// (a message box by a click on its button). Polls a bounded number of times.
class ModalDriver : public QObject {
 public:
  using Hook = std::function<void(QWidget& modal)>;

  explicit ModalDriver(Hook hook = {}) : hook_(std::move(hook)) {
    connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
    timer_.start(5);
  }

  const std::vector<ModalSeen>& Seen() const { return seen_; }

 private:
  static constexpr int kMaxPolls = 20000;

  void Poll() {
    if (++polls_ > kMaxPolls) timer_.stop();
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal == answering_) return;
    answering_ = modal;
    seen_.push_back(Describe(*modal));
    if (hook_) hook_(*modal);
    Close(*modal);
    answering_ = nullptr;
  }

  static ModalSeen Describe(QWidget& modal) {
    ModalSeen seen;
    seen.title = modal.windowTitle();
    seen.owner = modal.parentWidget() ? modal.parentWidget()->window()->objectName() : QString();
    if (auto* box = qobject_cast<QMessageBox*>(&modal)) {
      seen.name = QStringLiteral("QMessageBox");
      seen.text = box->text();
      seen.buttons = static_cast<int>(box->buttons().size());
      seen.icon = box->icon() != QMessageBox::NoIcon;
    } else {
      seen.name = modal.objectName();
      seen.text = modal.property("SQLScript").toString();
    }
    return seen;
  }

  static void Close(QWidget& modal) {
    if (auto* box = qobject_cast<QMessageBox*>(&modal)) {
      box->buttons().first()->click();
    } else {
      modal.close();
    }
  }

  Hook hook_;
  QTimer timer_;
  int polls_ = 0;
  QPointer<QWidget> answering_;
  std::vector<ModalSeen> seen_;
};

}  // namespace vormeta::testing
