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
#include "text_viewer.h"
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
  PlaceOver(*this, nullptr);
}

LoginWindow::~LoginWindow() = default;

void LoginWindow::BuildControls() {
  QLabel* server_label = RightAlignedLabel(QStringLiteral("SQL Server:"), "Label3", this);
  PlaceInTwips(*server_label, 180, 60, 1215, 255);

  // A server that is not listed (host, host,port, host\instance, a FreeTDS
  // section) can be typed.
  server_ = new QComboBox(this);
  server_->setObjectName(QStringLiteral("txtServer"));
  server_->setEditable(true);
  server_->setInsertPolicy(QComboBox::NoInsert);
  PlaceInTwips(*server_, 1680, 60, 2295, 315);

  // The integrated login's check box stays hidden and unchecked: the login is always sa's.
  auto* integrated = new QCheckBox(QStringLiteral("Usar Autenticação Win2000/NT"), this);
  integrated->setObjectName(QStringLiteral("chkAuthentication"));
  PlaceInTwips(*integrated, 1680, 420, 2295, 375);
  integrated->setVisible(false);

  login_frame_ = new QGroupBox(this);
  login_frame_->setObjectName(QStringLiteral("Frame1"));
  PlaceInTwips(*login_frame_, 60, 840, 4155, 1035);

  QLabel* user_label = RightAlignedLabel(QStringLiteral("Usuário:"), "Label1", login_frame_);
  PlaceInTwips(*user_label, 480, 300, 1035, 195);
  user_label->setEnabled(false);

  user_ = new QLineEdit(QStringLiteral("sa"), login_frame_);
  user_->setObjectName(QStringLiteral("txtUsername"));
  PlaceInTwips(*user_, 1620, 240, 2355, 315);
  user_->setEnabled(false);

  QLabel* password_label = RightAlignedLabel(QStringLiteral("Senha:"), "Label2", login_frame_);
  PlaceInTwips(*password_label, 480, 600, 1035, 195);

  password_ = new QLineEdit(login_frame_);
  password_->setObjectName(QStringLiteral("txtPasswd"));
  PlaceInTwips(*password_, 1620, 600, 2355, 315);
  auto* asterisks = new AsteriskPasswordStyle;
  asterisks->setParent(password_);
  password_->setStyle(asterisks);
  password_->setEchoMode(QLineEdit::Password);

  ok_ = Button(QStringLiteral("OK"), "cmdOK", this);
  PlaceInTwips(*ok_, 60, 1980, 1275, 375);
  disconnect_ = Button(QStringLiteral("Disconectar"), "cmdDisconnect", this);
  PlaceInTwips(*disconnect_, 1500, 1980, 1275, 375);
  cancel_ = Button(QStringLiteral("Cancelar"), "cmdCancel", this);
  PlaceInTwips(*cancel_, 3000, 1980, 1275, 375);
  setTabOrder(password_, ok_);

  // Only the change events take the texts that the next attempt sends.
  connect(password_, &QLineEdit::textChanged, this, &LoginWindow::OnPasswordChanged);
  connect(user_, &QLineEdit::textChanged, this, &LoginWindow::OnUsernameChanged);
  connect(ok_, &QPushButton::clicked, this, &LoginWindow::OnOkClicked);
  connect(disconnect_, &QPushButton::clicked, this, &LoginWindow::OnDisconnectClicked);
  connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
  AnswerKeys(*this, ok_, [this] { cancel_->click(); });
}

void LoginWindow::ListServers() {
  const server_admin::NameList names = server_admin::Application().ListAvailableSQLServers();
  for (std::int16_t index = 1; index <= names.Count(); ++index) {
    server_->addItem(QString::fromStdString(names.Item(index)));
  }
  server_->setCurrentIndex(0);
  const QString last = QSettings().value(kLastServerKey).toString();
  if (last.isEmpty()) return;
  const int listed = server_->findText(last, Qt::MatchFixedString);
  if (listed >= 0) {
    server_->setCurrentIndex(listed);
  } else {
    server_->setEditText(last);
  }
}

void LoginWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  password_->setFocus();
}

void LoginWindow::OnPasswordChanged(const QString& text) {
  entered_login_ = user_->text().toStdString();
  entered_password_ = Secret(text.toStdString());
}

void LoginWindow::OnUsernameChanged(const QString& text) { entered_login_ = text.toStdString(); }

void LoginWindow::OnOkClicked() {
  if (work_->Busy()) return;
  const std::string server = server_->currentText().toStdString();
  auto login = std::make_shared<DesktopSession::Login>();
  // Made here, so that a Cancelar right after OK finds it.
  attempt_ = std::make_shared<Cancellation>();
  auto password = std::make_shared<Secret>(entered_password_.Copy());
  work_->Start(
      [session = session_, login, server, user = entered_login_, password, attempt = attempt_] {
        *login = session->LogIn(server, user, *password, attempt);
      },
      [this, login, server, attempt = attempt_](const std::optional<Failure>& failure) {
        if (failure && attempt->Requested()) {
          // Given up by the user: nothing to say, the password stays for another try.
          password_->setFocus();
          password_->selectAll();
          return;
        }
        if (failure) {
          ShowMessage(this, LoginErrorText(*failure), QStringLiteral("Login Error"));
          // The refused password goes: the next one is typed afresh.
          ForgetPassword();
          password_->setFocus();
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
  PlaceOver(*main_window_, this);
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
    const QSignalBlocker quiet(password_);
    password_->clear();
  }
  entered_password_ = Secret();
}

bool LoginWindow::Busy() const { return work_ && work_->Busy(); }

void LoginWindow::ShowAgain() {
  main_window_ = nullptr;
  show();
  activateWindow();
  password_->setFocus();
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
  TextViewer::CloseAll();
  if (attempt_) attempt_->Request("Login cancelado pelo usuário.");
  delete work_;
  work_ = nullptr;
  ForgetPassword();
  session_->End();
  event->accept();
}

}  // namespace vormeta::ui
