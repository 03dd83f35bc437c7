#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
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

// Answers the modal windows that open while it lives, from the event loop
// they run: each one is recorded, handed to the optional hook, then closed if
// the hook left it open (a message box by its default button, as Enter
// would). Polls a bounded number of times.
class ModalDriver : public QObject {
 public:
  using Hook = std::function<void(QWidget& modal)>;

  explicit ModalDriver(Hook hook = {}) : hook_(std::move(hook)) {
    connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
    timer_.start(5);
  }

  const std::vector<ModalSeen>& Seen() const { return seen_; }

 private:
  static constexpr int kMaxPolls = 40000;

  void Poll() {
    if (++polls_ > kMaxPolls) timer_.stop();
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || answering_.contains(modal)) return;
    answering_.push_back(modal);
    seen_.push_back(Describe(*modal));
    if (hook_) hook_(*modal);
    if (modal->isVisible()) Close(*modal);
    answering_.removeAll(modal);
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
      QAbstractButton* button = box->defaultButton() ? box->defaultButton() : box->buttons().first();
      button->click();
    } else {
      modal.close();
    }
  }

  Hook hook_;
  QTimer timer_;
  int polls_ = 0;
  QList<QPointer<QWidget>> answering_;
  std::vector<ModalSeen> seen_;
};

// A hook that answers a question box with the button of this caption.
inline ModalDriver::Hook Answer(const QString& caption) {
  return [caption](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    if (!box) return;
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == caption) {
        button->click();
        return;
      }
    }
  };
}

}  // namespace vormeta::testing
