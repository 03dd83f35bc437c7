#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "desktop_session.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vormeta::ui {

class BackgroundWork;
class MainWindow;

// frmSQLServersLogin: the start-up window. Lists the reachable servers (a
// server not listed can be typed), logs in as sa off the window's thread,
// opens the main window and hides itself; its closing ends the session.
class LoginWindow : public QWidget {
  Q_OBJECT

 public:
  // Loading: lists the servers and proposes the last one chosen.
  explicit LoginWindow(std::shared_ptr<DesktopSession> session);
  ~LoginWindow() override;

  // Back from the main window: shown again for another login.
  void ShowAgain();
  // A login attempt is under way.
  bool Busy() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void ListServers();
  void OnPasswordChanged(const QString& text);
  void OnUsernameChanged(const QString& text);
  void OnOkClicked();
  void OnLoggedIn(const DesktopSession::Login& login);
  void OnDisconnectClicked();
  void ForgetPassword();

  std::shared_ptr<DesktopSession> session_;
  std::string entered_login_;
  Secret entered_password_;
  BackgroundWork* work_;
  std::shared_ptr<Cancellation> attempt_;  // of the latest login attempt
  QPointer<MainWindow> main_window_;

  QComboBox* server_;
  QGroupBox* login_frame_;
  QLineEdit* user_;
  QLineEdit* password_;
  QPushButton* ok_;
  QPushButton* disconnect_;
  QPushButton* cancel_;
};

}  // namespace vormeta::ui
