#pragma once

#include <QPoint>
#include <QString>
#include <functional>
#include <string>

class QPushButton;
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

// How window answers the Enter and Escape that its controls leave to it
// (an open list keeps its own keys: Escape closes the list). Enter presses
// the focused button; when the focus is on no button, it presses
// default_button, if there is one and it is enabled (drawn as the default).
// Escape runs on_escape.
void AnswerKeys(QWidget& window, QPushButton* default_button, std::function<void()> on_escape);

// A top-level window centred over its owner's window (over the screen when
// there is none), kept within the screen: dialogs then open over it too.
// offset moves it from there (a cascade of windows over one owner).
void PlaceOver(QWidget& window, const QWidget* owner, QPoint offset = {});
// Centred below its owner's window, so that both stay in sight, as far as the screen allows.
void PlaceBelow(QWidget& window, const QWidget& owner);

// "Banco de dados DATABASE no servidor SERVER", as the windows name what they act on.
QString TargetText(const std::string& server, const std::string& database);

}  // namespace vormeta::ui
