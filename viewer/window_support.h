#pragma once

#include <QString>

class QWidget;

namespace vormeta {
class Failure;
}

// What every window shares: places given in twips, and message boxes with one
// OK button and no icon.
namespace vormeta::ui {

// Twips become pixels at the widget's logical DPI (1440 twips to the inch).
int TwipsToPixelsX(const QWidget& widget, int twips);
int TwipsToPixelsY(const QWidget& widget, int twips);

// Left, top, width and height in twips, relative to the widget's parent.
void PlaceInTwips(QWidget& widget, int left, int top, int width, int height);

// A window's size is its client area.
void SetClientSizeInTwips(QWidget& window, int width, int height);

// A modal message box over parent; an empty title shows the application's.
void ShowMessage(QWidget* parent, const QString& text, const QString& title = {});

// A failure's number and description, for the failures no window traps.
QString FailureText(const Failure& failure);

}  // namespace vormeta::ui
