#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "desktop_session.h"

class QLabel;
class QPushButton;

namespace vormeta::ui {

class BackgroundWork;
class CompareWindow;
class DatabaseList;
class LoginWindow;
class UpdateWindow;

// The main window (frmSQLScript). Lists the user databases of the session's
// server; a deliberate choice of one sets its compatibility level to 80.
// Opens the comparison and table update windows, and exports the selected
// database's dictionary; "Fim" ends the program. A lost connection is
// offered back, or the way back to the login window.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Shown by the login, with its database list; its first entry is selected.
  MainWindow(std::shared_ptr<DesktopSession> session, LoginWindow* login_window, const DesktopSession::Login& login);
  ~MainWindow() override;

  // Says once, after the window is shown, that the server refused level 80.
  void SayLevelRefusal(const std::optional<Failure>& refusal);
  // Server work (a selection, a lookup) is under way.
  bool Busy() const;

 signals:
  // The server or the selected database may have changed (a choice, a reconnection).
  void TargetChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void OnDatabaseChosen(int index);
  void OnUpdateTablesClicked();
  void OnCompareClicked();
  void OnExportClicked();
  // Runs server work off the window's thread, then done; a lost connection
  // is offered back to the user instead.
  void RunServerWork(std::function<void()> work, std::function<void()> done);
  void OfferReconnection();
  void BackToLogin();
  void ShowTarget();

  std::shared_ptr<DesktopSession> session_;
  QPointer<LoginWindow> login_window_;
  QPointer<CompareWindow> compare_window_;
  QPointer<UpdateWindow> update_window_;
  BackgroundWork* work_;
  std::optional<int> waiting_choice_;  // chosen while other server work ran
  bool back_to_login_ = false;

  DatabaseList* databases_;
  QLabel* target_;
  QPushButton* export_;
  QPushButton* compare_;
  QPushButton* update_tables_;
  QPushButton* end_;
};

}  // namespace vormeta::ui
