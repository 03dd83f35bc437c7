#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "server_admin.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vormeta {

// frmSQLServersLogin: the start-up window. Lists the reachable servers, logs
// in as sa, stores the connected server as the ServerConnection, opens the
// main window and hides itself; its unloading disconnects the server.
class FrmSQLServersLogin : public QWidget {
  Q_OBJECT

 public:
  // Loading: lists the servers. A failure of the server list is passed on.
  FrmSQLServersLogin();

  // The loaded window, or nullptr once it has unloaded.
  static FrmSQLServersLogin* Instance();

  // The server object of the latest attempt; empty at start and after
  // cmdDisconnect.
  const std::shared_ptr<server_admin::SQLServer>& oSQLServer() const { return oSQLServer_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void ListServers();
  void OnPasswordChanged(const QString& text);
  void OnUsernameChanged(const QString& text);
  void OnOkClicked();
  void ConnectAndOpenMainWindow();
  void ConnectAsEntered();
  void OnDisconnectClicked();
  void DisconnectServer();

  std::unique_ptr<server_admin::Application> application_;
  std::shared_ptr<server_admin::SQLServer> oSQLServer_;
  std::string entered_login_;
  std::string entered_password_;

  QLabel* Label3_;
  QComboBox* txtServer_;
  QCheckBox* chkAuthentication_;
  QGroupBox* Frame1_;
  QLabel* Label1_;
  QLineEdit* txtUsername_;
  QLabel* Label2_;
  QLineEdit* txtPasswd_;
  QPushButton* cmdOK_;
  QPushButton* cmdDisconnect_;
  QPushButton* cmdCancel_;
};

}  // namespace vormeta
