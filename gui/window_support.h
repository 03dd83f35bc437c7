#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace vormeta {
class Failure;
}

// What every window shares: places given in twips, the keys every window
// honours, and the one place where a failure becomes a message.
namespace vormeta::ui {

// Twips become pixels at the widget's logical DPI (1440 twips to the inch).
int TwipsToPixelsX(const QWidget& widget, int twips);
int TwipsToPixelsY(const QWidget& widget, int twips);

// Left, top, width and height in twips, relative to the widget's parent.
void PlaceInTwips(QWidget& widget, int left, int top, int width, int height);

// A window's size is its client area.
void SetClientSizeInTwips(QWidget& window, int width, int height);

// A modal message box over parent with one OK button and no icon; an empty
// title shows the application's.
void ShowMessage(QWidget* parent, const QString& text, const QString& title = {});

// A failure as the windows show it: "Erro <number>: <description>".
QString FailureText(const Failure& failure);
void ShowFailure(QWidget* parent, const Failure& failure);
// A failure shown by its description alone, for the lookups that say what is missing.
void ShowDescription(QWidget* parent, const Failure& failure);

// A yes-or-no question over parent whose default answer is no.
bool AskYesNo(QWidget* parent, const QString& text);

// Enter and Escape anywhere in window run the given actions.
void OnEnter(QWidget& window, std::function<void()> action);
void OnEscape(QWidget& window, std::function<void()> action);

}  // namespace vormeta::ui
