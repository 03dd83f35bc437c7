/*
 * Provides helpers shared by the windows. They convert twips to pixels through each widget's
 * logical DPI, show plain-text message and yes/no boxes titled with the application name by
 * default, and handle Enter and Escape through an event filter. They also place a window over or
 * below its owner, moved onto the owner's screen.
 */
#include "window_support.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "failure.h"

namespace vormeta::ui {

namespace {
constexpr double kTwipsPerInch = 1440.0;

// Sees Enter and Escape once they reach the window: keys a control takes
// (an open list's, a line edit's own) never come this far. Window-wide
// shortcuts would take them first, before a focused button or an open list.
class KeyAnswers : public QObject {
 public:
  // The filter is parented to the window, so it is deleted with it. Only editable lists that
  // already exist when AnswerKeys is called get the filter.
  KeyAnswers(QWidget& window, QPushButton* default_button, std::function<void()> on_escape)
      : QObject(&window), window_(window), default_button_(default_button), on_escape_(std::move(on_escape)) {
    window.installEventFilter(this);
    // An editable list keeps Enter and Escape to itself even when closed: they are the window's.
    for (QComboBox* list : window.findChildren<QComboBox*>()) {
      if (list->isEditable()) list->installEventFilter(this);
    }
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    if (watched != &window_ && !qobject_cast<QComboBox*>(watched)) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Any modifier other than the keypad one lets the key pass, so Ctrl+Enter or Shift+Escape
    // still reach the controls; the keypad's Enter counts as Enter.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      PressForEnter();
      return true;
    }
    if (key->key() == Qt::Key_Escape && on_escape_) {
      on_escape_();
      return true;
    }
    return false;
  }

 private:
  // A focused button takes Enter even when it is disabled or hidden, and then nothing is pressed.
  // The default button answers only when the focus is not on a button.
  void PressForEnter() {
    if (auto* focused = qobject_cast<QAbstractButton*>(window_.focusWidget())) {
      if (focused->isEnabled() && focused->isVisible()) focused->click();
      return;
    }
    if (default_button_ && default_button_->isEnabled() && default_button_->isVisible()) default_button_->click();
  }

  QWidget& window_;
  QPushButton* default_button_;
  std::function<void()> on_escape_;
};

QString Title(const QString& title) { return title.isEmpty() ? QCoreApplication::applicationName() : title; }
}  // namespace

// The value is multiplied before it is divided and then rounded: 720 twips at 96 DPI is 720 * 96 /
// 1440 = 48 pixels.
int TwipsToPixelsX(const QWidget& widget, int twips) {
  return qRound(twips * widget.logicalDpiX() / kTwipsPerInch);
}

int TwipsToPixelsY(const QWidget& widget, int twips) {
  return qRound(twips * widget.logicalDpiY() / kTwipsPerInch);
}

void PlaceInTwips(QWidget& widget, int left, int top, int width, int height) {
  widget.setGeometry(TwipsToPixelsX(widget, left), TwipsToPixelsY(widget, top), TwipsToPixelsX(widget, width),
                     TwipsToPixelsY(widget, height));
}

void SetClientSizeInTwips(QWidget& window, int width, int height) {
  window.resize(TwipsToPixelsX(window, width), TwipsToPixelsY(window, height));
}

void ShowMessage(QWidget* parent, const QString& text, const QString& title) {
  QMessageBox box(parent);
  box.setWindowTitle(Title(title));
  box.setIcon(QMessageBox::NoIcon);
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

QString FailureText(const Failure& failure) {
  return QStringLiteral("Erro %1: %2").arg(failure.Number()).arg(QString::fromStdString(failure.Description()));
}

void ShowFailure(QWidget* parent, const Failure& failure) { ShowMessage(parent, FailureText(failure)); }

void ShowDescription(QWidget* parent, const Failure& failure) {
  ShowMessage(parent, QString::fromStdString(failure.Description()));
}

bool AskYesNo(QWidget* parent, const QString& text) {
  QMessageBox box(parent);
  box.setWindowTitle(Title({}));
  box.setIcon(QMessageBox::NoIcon);
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  QPushButton* yes = box.addButton(QStringLiteral("Sim"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("Não"), QMessageBox::NoRole);
  // Only a click on Sim returns true, so closing the box any other way counts as Não.
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

void AnswerKeys(QWidget& window, QPushButton* default_button, std::function<void()> on_escape) {
  if (default_button) default_button->setDefault(true);
  new KeyAnswers(window, default_button, std::move(on_escape));
}

namespace {
constexpr int kGapBelow = 8;

// The size a window not shown yet will have with its frame: the window
// manager's frame is as wide as its owner's.
QSize FramedSize(const QWidget& window, const QWidget* over) {
  // A shown window, or one without a shown owner, gives its own frame size. Otherwise the owner's
  // frame margins are added: an owner whose 800x600 client sits in an 810x630 frame adds 10x30.
  if (window.isVisible() || !over || !over->isVisible()) return window.frameGeometry().size();
  return window.size() + over->frameGeometry().size() - over->geometry().size();
}

// The place, moved as little as it takes to be within the owner's screen.
void MoveWithinScreen(QWidget& window, QRect placed, const QWidget* over) {
  const QScreen* screen = over ? over->screen() : window.screen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  // Each axis is clamped separately. On a screen spanning 0..1919, an 800-wide window at left 1500
  // moves to 1119, and a window wider than the screen gets its left edge at the screen's left.
  placed.moveLeft(
      std::clamp(placed.left(), available.left(), std::max(available.left(), available.right() - placed.width())));
  placed.moveTop(
      std::clamp(placed.top(), available.top(), std::max(available.top(), available.bottom() - placed.height())));
  window.move(placed.topLeft());
}
}  // namespace

void PlaceOver(QWidget& window, const QWidget* owner, QPoint offset) {
  const QWidget* over = owner ? owner->window() : nullptr;
  const QScreen* screen = over ? over->screen() : window.screen();
  if (!screen) return;
  // The window is centered on the owner's frame, or on the screen's free area when no owner is
  // shown; the offset shifts that center, as the text viewers' cascade does.
  const QRect around = over && over->isVisible() ? over->frameGeometry() : screen->availableGeometry();
  QRect placed(QPoint(), FramedSize(window, over));
  placed.moveCenter(around.center() + offset);
  MoveWithinScreen(window, placed, over);
}

void PlaceBelow(QWidget& window, const QWidget& owner) {
  const QWidget* over = owner.window();
  // An owner that is not shown has no frame to sit under, so the window is centered instead.
  if (!over->isVisible()) return PlaceOver(window, over);
  const QRect above = over->frameGeometry();
  QRect placed(QPoint(), FramedSize(window, over));
  // The window is centered horizontally on the owner, with its top 8 pixels below the bottom of
  // the owner's frame.
  placed.moveTopLeft(QPoint(above.center().x() - placed.width() / 2, above.bottom() + kGapBelow));
  MoveWithinScreen(window, placed, over);
}

QString TargetText(const std::string& server, const std::string& database) {
  // With no database, the text names the server alone.
  if (database.empty()) return QStringLiteral("Servidor %1").arg(QString::fromStdString(server));
  return QStringLiteral("Banco de dados %1 no servidor %2")
      .arg(QString::fromStdString(database), QString::fromStdString(server));
}

}  // namespace vormeta::ui
