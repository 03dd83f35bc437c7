#include "login_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include "background_work.h"
#include "main_window.h"
#include "window_support.h"

namespace vormeta::ui {

namespace {

const QString kLastServerKey = QStringLiteral("login/servidor");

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

QString LoginErrorText(const Failure& failure) {
  return QStringLiteral("Error: %1 %2").arg(failure.Number()).arg(QString::fromStdString(failure.Description()));
}

}  // namespace

LoginWindow::LoginWindow(std::shared_ptr<DesktopSession> session)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      session_(std::move(session)),
      work_(new BackgroundWork(*this)) {
  setObjectName(QStringLiteral("frmSQLServersLogin"));
  setWindowTitle(QStringLiteral("SQL Server Login"));
  setAttribute(Qt::WA_DeleteOnClose);
  SetClientSizeInTwips(*this, 4275, 2385);
  BuildControls();
  ListServers();
}

LoginWindow::~LoginWindow() = default;

void LoginWindow::BuildControls() {
  Label3_ = RightAlignedLabel(QStringLiteral("SQL Server:"), "Label3", this);
  PlaceInTwips(*Label3_, 180, 60, 1215, 255);

  // A server that is not listed (host, host,port, host\instance, a FreeTDS
  // section) can be typed.
  txtServer_ = new QComboBox(this);
  txtServer_->setObjectName(QStringLiteral("txtServer"));
  txtServer_->setEditable(true);
  txtServer_->setInsertPolicy(QComboBox::NoInsert);
  PlaceInTwips(*txtServer_, 1680, 60, 2295, 315);

  chkAuthentication_ = new QCheckBox(QStringLiteral("Usar Autenticação Win2000/NT"), this);
  chkAuthentication_->setObjectName(QStringLiteral("chkAuthentication"));
  PlaceInTwips(*chkAuthentication_, 1680, 420, 2295, 375);
  chkAuthentication_->setChecked(false);
  chkAuthentication_->setVisible(false);

  Frame1_ = new QGroupBox(this);
  Frame1_->setObjectName(QStringLiteral("Frame1"));
  PlaceInTwips(*Frame1_, 60, 840, 4155, 1035);

  Label1_ = RightAlignedLabel(QStringLiteral("Usuário:"), "Label1", Frame1_);
  PlaceInTwips(*Label1_, 480, 300, 1035, 195);
  Label1_->setEnabled(false);

  txtUsername_ = new QLineEdit(QStringLiteral("sa"), Frame1_);
  txtUsername_->setObjectName(QStringLiteral("txtUsername"));
  PlaceInTwips(*txtUsername_, 1620, 240, 2355, 315);
  txtUsername_->setEnabled(false);

  Label2_ = RightAlignedLabel(QStringLiteral("Senha:"), "Label2", Frame1_);
  PlaceInTwips(*Label2_, 480, 600, 1035, 195);

  txtPasswd_ = new QLineEdit(Frame1_);
  txtPasswd_->setObjectName(QStringLiteral("txtPasswd"));
  PlaceInTwips(*txtPasswd_, 1620, 600, 2355, 315);
  auto* asterisks = new AsteriskPasswordStyle;
  asterisks->setParent(txtPasswd_);
  txtPasswd_->setStyle(asterisks);
  txtPasswd_->setEchoMode(QLineEdit::Password);

  cmdOK_ = Button(QStringLiteral("OK"), "cmdOK", this);
  PlaceInTwips(*cmdOK_, 60, 1980, 1275, 375);
  cmdDisconnect_ = Button(QStringLiteral("Disconectar"), "cmdDisconnect", this);
  PlaceInTwips(*cmdDisconnect_, 1500, 1980, 1275, 375);
  cmdCancel_ = Button(QStringLiteral("Cancelar"), "cmdCancel", this);
  PlaceInTwips(*cmdCancel_, 3000, 1980, 1275, 375);
  setTabOrder(txtPasswd_, cmdOK_);

  // Only the change events take the texts that the next attempt sends.
  connect(txtPasswd_, &QLineEdit::textChanged, this, &LoginWindow::OnPasswordChanged);
  connect(txtUsername_, &QLineEdit::textChanged, this, &LoginWindow::OnUsernameChanged);
  connect(cmdOK_, &QPushButton::clicked, this, &LoginWindow::OnOkClicked);
  connect(cmdDisconnect_, &QPushButton::clicked, this, &LoginWindow::OnDisconnectClicked);
  connect(cmdCancel_, &QPushButton::clicked, this, &QWidget::close);
  OnEnter(*this, [this] { cmdOK_->click(); });
  OnEscape(*this, [this] { cmdCancel_->click(); });
}

void LoginWindow::ListServers() {
  const server_admin::NameList names = server_admin::Application().ListAvailableSQLServers();
  for (std::int16_t index = 1; index <= names.Count(); ++index) {
    txtServer_->addItem(QString::fromStdString(names.Item(index)));
  }
  txtServer_->setCurrentIndex(0);
  const QString last = QSettings().value(kLastServerKey).toString();
  if (last.isEmpty()) return;
  const int listed = txtServer_->findText(last, Qt::MatchFixedString);
  if (listed >= 0) {
    txtServer_->setCurrentIndex(listed);
  } else {
    txtServer_->setEditText(last);
  }
}

void LoginWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  txtPasswd_->setFocus();
}

void LoginWindow::OnPasswordChanged(const QString& text) {
  entered_login_ = txtUsername_->text().toStdString();
  entered_password_ = text.toStdString();
}

void LoginWindow::OnUsernameChanged(const QString& text) { entered_login_ = text.toStdString(); }

void LoginWindow::OnOkClicked() {
  if (work_->Busy()) return;
  const std::string server = txtServer_->currentText().toStdString();
  auto login = std::make_shared<DesktopSession::Login>();
  // Made here, so that a Cancelar right after OK finds it.
  attempt_ = std::make_shared<Cancellation>();
  work_->Start(
      [session = session_, login, server, user = entered_login_, password = entered_password_,
       attempt = attempt_]() mutable {
        *login = session->LogIn(server, user, password, attempt);
        std::fill(password.begin(), password.end(), '\0');
      },
      [this, login, server](const std::optional<Failure>& failure) {
        if (failure) {
          ShowMessage(this, LoginErrorText(*failure), QStringLiteral("Login Error"));
          return;
        }
        QSettings().setValue(kLastServerKey, QString::fromStdString(server));
        OnLoggedIn(*login);
      });
}

void LoginWindow::OnLoggedIn(const DesktopSession::Login& login) {
  ShowMessage(this, QStringLiteral("Conectado como usuário: ") + QString::fromStdString(login.login));
  ForgetPassword();
  main_window_ = new MainWindow(session_, this, login);
  main_window_->show();
  hide();
  // Once the main window is on the screen, so that the message stands over it.
  QTimer::singleShot(0, main_window_, [window = main_window_, refusal = login.level_refusal] {
    window->SayLevelRefusal(refusal);
  });
}

// The session's connection holds the one copy from here on.
void LoginWindow::ForgetPassword() {
  {
    const QSignalBlocker quiet(txtPasswd_);
    txtPasswd_->clear();
  }
  std::fill(entered_password_.begin(), entered_password_.end(), '\0');
  entered_password_.clear();
}

bool LoginWindow::Busy() const { return work_ && work_->Busy(); }

void LoginWindow::ShowAgain() {
  main_window_ = nullptr;
  show();
  activateWindow();
  txtPasswd_->setFocus();
}

void LoginWindow::OnDisconnectClicked() {
  if (work_->Busy()) {
    attempt_->Request("Login cancelado pelo usuário.");
    return;
  }
  try {
    session_->Disconnect();
  } catch (const Failure& failure) {
    ShowFailure(this, failure);
  }
}

// Cancelar works while an attempt is pending: the attempt is given up
// within a second, and the session ends with the window.
void LoginWindow::closeEvent(QCloseEvent* event) {
  if (main_window_) main_window_->close();
  if (attempt_) attempt_->Request("Login cancelado pelo usuário.");
  delete work_;
  work_ = nullptr;
  ForgetPassword();
  session_->End();
  event->accept();
}

}  // namespace vormeta::ui
