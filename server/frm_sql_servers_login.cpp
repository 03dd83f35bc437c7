#include "frm_sql_servers_login.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>

#include "failure.h"
#include "frm_sql_script.h"
#include "mod_global.h"
#include "window_support.h"

namespace vormeta {

namespace {

QPointer<FrmSQLServersLogin> loaded_window;

// The password box shows "*" for every character, at once.
class AsteriskPasswordStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

QLabel* RightAlignedLabel(const QString& caption, const char* name, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  return label;
}

QPushButton* Button(const QString& caption, const char* name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

// The window takes every notification and does nothing; the two questions
// are answered False.
server_admin::ServerNotifications IgnoredNotifications() {
  server_admin::ServerNotifications ignored;
  ignored.QueryTimeout = [](const std::string&) { return false; };
  ignored.ServerMessage = [](long, long, long, const std::string&) {};
  ignored.ConnectionBroken = [](const std::string&) { return false; };
  ignored.RemoteLoginFailed = [](const std::string&, const std::string&) {};
  ignored.CommandSent = [](const std::string&) {};
  return ignored;
}

QString LoginErrorText(const Failure& failure) {
  return QStringLiteral("Error: %1 %2").arg(failure.Number()).arg(QString::fromStdString(failure.Description()));
}

}  // namespace

FrmSQLServersLogin::FrmSQLServersLogin() : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("frmSQLServersLogin"));
  setWindowTitle(QStringLiteral("SQL Server Login"));
  setAttribute(Qt::WA_DeleteOnClose);
  ui::SetClientSizeInTwips(*this, 4275, 2385);
  BuildControls();
  ListServers();
  loaded_window = this;
}

FrmSQLServersLogin* FrmSQLServersLogin::Instance() { return loaded_window; }

void FrmSQLServersLogin::BuildControls() {
  Label3_ = RightAlignedLabel(QStringLiteral("SQL Server:"), "Label3", this);
  ui::PlaceInTwips(*Label3_, 180, 60, 1215, 255);

  txtServer_ = new QComboBox(this);
  txtServer_->setObjectName(QStringLiteral("txtServer"));
  txtServer_->setEditable(false);
  ui::PlaceInTwips(*txtServer_, 1680, 60, 2295, 315);

  chkAuthentication_ = new QCheckBox(QStringLiteral("Usar Autenticação Win2000/NT"), this);
  chkAuthentication_->setObjectName(QStringLiteral("chkAuthentication"));
  ui::PlaceInTwips(*chkAuthentication_, 1680, 420, 2295, 375);
  chkAuthentication_->setChecked(false);
  chkAuthentication_->setVisible(false);

  Frame1_ = new QGroupBox(this);
  Frame1_->setObjectName(QStringLiteral("Frame1"));
  ui::PlaceInTwips(*Frame1_, 60, 840, 4155, 1035);

  Label1_ = RightAlignedLabel(QStringLiteral("Usuário:"), "Label1", Frame1_);
  ui::PlaceInTwips(*Label1_, 480, 300, 1035, 195);
  Label1_->setEnabled(false);

  txtUsername_ = new QLineEdit(QStringLiteral("sa"), Frame1_);
  txtUsername_->setObjectName(QStringLiteral("txtUsername"));
  ui::PlaceInTwips(*txtUsername_, 1620, 240, 2355, 315);
  txtUsername_->setEnabled(false);

  Label2_ = RightAlignedLabel(QStringLiteral("Senha:"), "Label2", Frame1_);
  ui::PlaceInTwips(*Label2_, 480, 600, 1035, 195);

  txtPasswd_ = new QLineEdit(Frame1_);
  txtPasswd_->setObjectName(QStringLiteral("txtPasswd"));
  ui::PlaceInTwips(*txtPasswd_, 1620, 600, 2355, 315);
  auto* asterisks = new AsteriskPasswordStyle;
  asterisks->setParent(txtPasswd_);
  txtPasswd_->setStyle(asterisks);
  txtPasswd_->setEchoMode(QLineEdit::Password);

  cmdOK_ = Button(QStringLiteral("OK"), "cmdOK", this);
  ui::PlaceInTwips(*cmdOK_, 60, 1980, 1275, 375);
  cmdDisconnect_ = Button(QStringLiteral("Disconectar"), "cmdDisconnect", this);
  ui::PlaceInTwips(*cmdDisconnect_, 1500, 1980, 1275, 375);
  cmdCancel_ = Button(QStringLiteral("Cancelar"), "cmdCancel", this);
  ui::PlaceInTwips(*cmdCancel_, 3000, 1980, 1275, 375);

  // Only the change events take the texts that the next attempt sends.
  connect(txtPasswd_, &QLineEdit::textChanged, this, &FrmSQLServersLogin::OnPasswordChanged);
  connect(txtUsername_, &QLineEdit::textChanged, this, &FrmSQLServersLogin::OnUsernameChanged);
  connect(cmdOK_, &QPushButton::clicked, this, &FrmSQLServersLogin::OnOkClicked);
  connect(cmdDisconnect_, &QPushButton::clicked, this, &FrmSQLServersLogin::OnDisconnectClicked);
  connect(cmdCancel_, &QPushButton::clicked, this, &QWidget::close);
}

void FrmSQLServersLogin::ListServers() {
  application_ = std::make_unique<server_admin::Application>();
  const server_admin::NameList names = application_->ListAvailableSQLServers();
  const std::int16_t count = names.Count();
  for (std::int16_t index = 1; index <= count; ++index) {
    txtServer_->addItem(QString::fromStdString(names.Item(index)));
  }
  txtServer_->setCurrentIndex(0);
}

void FrmSQLServersLogin::OnPasswordChanged(const QString& text) {
  entered_login_ = txtUsername_->text().toStdString();
  entered_password_ = text.toStdString();
}

void FrmSQLServersLogin::OnUsernameChanged(const QString& text) { entered_login_ = text.toStdString(); }

void FrmSQLServersLogin::OnOkClicked() {
  try {
    ConnectAndOpenMainWindow();
  } catch (const Failure& failure) {
    ui::ShowMessage(this, LoginErrorText(failure), QStringLiteral("Login Error"));
  }
}

void FrmSQLServersLogin::ConnectAndOpenMainWindow() {
  // The object of an earlier attempt is dropped without disconnecting it.
  oSQLServer_ = std::make_shared<server_admin::SQLServer>();
  oSQLServer_->notifications = IgnoredNotifications();
  oSQLServer_->SetLoginTimeout(-1);
  ConnectAsEntered();
  ui::ShowMessage(this, QStringLiteral("Conectado como usuário: ") + QString::fromStdString(oSQLServer_->Login()));
  mod_global::ServerConnection = oSQLServer_;
  FrmSQLScript::Open();
  hide();
}

void FrmSQLServersLogin::ConnectAsEntered() {
  const std::string server = txtServer_->currentText().toStdString();
  if (chkAuthentication_->isChecked()) {
    oSQLServer_->SetLoginSecure(true);
    oSQLServer_->SetAutoReConnect(false);
    oSQLServer_->Connect(server);
  } else {
    oSQLServer_->SetLoginSecure(false);
    oSQLServer_->SetAutoReConnect(false);
    oSQLServer_->Connect(server, entered_login_, entered_password_);
  }
}

void FrmSQLServersLogin::OnDisconnectClicked() {
  if (!oSQLServer_) return;
  DisconnectServer();
  oSQLServer_.reset();
}

void FrmSQLServersLogin::DisconnectServer() {
  try {
    oSQLServer_->DisConnect();
  } catch (const Failure& failure) {
    ui::ShowMessage(this, ui::FailureText(failure));
  }
}

void FrmSQLServersLogin::closeEvent(QCloseEvent* event) {
  if (oSQLServer_) DisconnectServer();
  oSQLServer_.reset();
  // Ends the layer's work: the program ends with this window.
  application_->Quit();
  application_.reset();
  event->accept();
}

}  // namespace vormeta
