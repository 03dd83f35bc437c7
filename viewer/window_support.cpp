/*
 * Converts measures given in twips to pixels at each widget's logical DPI, per axis, so layouts
 * follow the screen's scale. Also shows plain message boxes with a single OK button.
 */
#include "window_support.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

#include "failure.h"

namespace vormeta::ui {

namespace {
constexpr double kTwipsPerInch = 1440.0;
}

int TwipsToPixelsX(const QWidget& widget, int twips) {
  // At 96 dpi, 1335 twips gives 89 pixels; at 120 dpi, 111.25 rounds to 111.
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
  box.setWindowTitle(title.isEmpty() ? QCoreApplication::applicationName() : title);
  box.setIcon(QMessageBox::NoIcon);
  // Plain text keeps a description holding < or & from being read as rich text.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

QString FailureText(const Failure& failure) {
  return QStringLiteral("Erro %1: %2").arg(failure.Number()).arg(QString::fromStdString(failure.Description()));
}

}  // namespace vormeta::ui
