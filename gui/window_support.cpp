#include "window_support.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

#include "failure.h"

namespace vormeta::ui {

namespace {
constexpr double kTwipsPerInch = 1440.0;

void OnKeys(QWidget& window, std::initializer_list<int> keys, const std::function<void()>& action) {
  for (const int key : keys) {
    auto* shortcut = new QShortcut(QKeySequence(key), &window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &window, action);
  }
}

QString Title(const QString& title) { return title.isEmpty() ? QCoreApplication::applicationName() : title; }
}  // namespace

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
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

void OnEnter(QWidget& window, std::function<void()> action) { OnKeys(window, {Qt::Key_Return, Qt::Key_Enter}, action); }

void OnEscape(QWidget& window, std::function<void()> action) { OnKeys(window, {Qt::Key_Escape}, action); }

}  // namespace vormeta::ui
