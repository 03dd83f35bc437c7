#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "failure.h"
#include "frm_compara.h"
#include "frm_dir_list.h"
#include "frm_sql_script.h"
#include "frm_sql_servers_login.h"
#include "mod_global.h"
#include "modal_driver.h"
#include "session_support.h"
#include "standin_server.h"

using vormeta::FrmCompara;
using vormeta::FrmSQLScript;
using vormeta::FrmSQLServersLogin;
using vormeta::testing::Choose;
using vormeta::testing::Click;
using vormeta::testing::ClickAnswering;
using vormeta::testing::Control;
using vormeta::testing::kOldVersion;
using vormeta::testing::ModalDriver;
using vormeta::testing::ModalSeen;
using vormeta::testing::ProgramPlaces;
using vormeta::testing::StandinOptions;
using vormeta::testing::StandinServer;

namespace {

// Two dictionaries naming different tables, so that a second comparison run can show that only the
// table in the newer file is processed.
const QByteArray kClientesDictionary =
    "\"CLIENTES\"|\"CODIGO\"|1|\"int\"|4|10|0|\"NOT NULL\"|\"\"\r\n"
    "\"CLIENTES\"|\"NOME\"|2|\"varchar\"|40|40|0|\"NULL\"|\"\"\r\n";
const QByteArray kProdutosDictionary = "\"PRODUTOS\"|\"CODIGO\"|1|\"int\"|4|10|0|\"NOT NULL\"|\"\"\r\n";

// Returns the item texts in list order; an empty list gives an empty QStringList.
QStringList Items(const QComboBox* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
  return items;
}

// The stand-in's record of the levels it changed, in order.
QStringList LevelChanges(const std::string& sent_log) {
  QStringList changes;
  // Lines are split on LF and trimmed, so a CR before the LF is dropped: "COMPATIBILITY_LEVEL
  // Vendas 80\r" becomes "COMPATIBILITY_LEVEL Vendas 80". Text with the prefix anywhere but at the
  // start of a line is not counted.
  for (const QString& line : QString::fromStdString(sent_log).split('\n')) {
    if (line.startsWith(QStringLiteral("COMPATIBILITY_LEVEL "))) changes << line.trimmed();
  }
  return changes;
}

// Every line after the empty first one is a log message between quotes.
bool IsQuotedLog(const QString& text) {
  const QStringList lines = text.split(QStringLiteral("\r\n"));
  // At least one message is required: an empty text splits into a single empty line and fails
  // here.
  if (lines.size() < 2 || !lines.front().isEmpty()) return false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    // A lone quote has length 1 and fails, even though it both starts and ends with a quote.
    if (lines[i].size() < 2 || !lines[i].startsWith('"') || !lines[i].endsWith('"')) return false;
  }
  return true;
}

}  // namespace

class SessionTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void WholeSessionFromLoginToFim();
  void WrongPasswordThenLoginOnServerRefusingLevel80();
  void LoginSendsWhatTheChangeEventsTook_data();
  void LoginSendsWhatTheChangeEventsTook();
  void DisconnectBeforeAndAfterFailedAttempt();
  void EmptyServerListLeavesLoginUsable();
  void UpdateTablesLooksTheDatabaseUpFirst();
  void ExampleBatchAppliesTheScript();
  void WindowsAreAsDesigned();

 private:
  // The login window has no parent; cleanup ends the program through EndProgram.
  FrmSQLServersLogin* StartProgram() {
    auto* login = new FrmSQLServersLogin;
    login->show();
    return login;
  }
  std::vector<ModalSeen> LogIn(const QString& password) {
    FrmSQLServersLogin* login = StartProgram();
    QTest::keyClicks(Control<QLineEdit>(login, "txtPasswd"), password);
    return ClickAnswering(login, "cmdOK");
  }
  void WriteInstallFile(const QString& name, const QByteArray& bytes) {
    QVERIFY(places_->WriteInstallFile(name, bytes));
  }

  std::unique_ptr<StandinServer> server_;
  std::unique_ptr<ProgramPlaces> places_;
};

void SessionTest::initTestCase() {
  // The name set here is the title that the program's message boxes carry, checked as "Vormeta".
  QApplication::setApplicationName(QStringLiteral("Vormeta"));
  // The test goes on after the program's last window closes.
  QApplication::setQuitOnLastWindowClosed(false);
}

void SessionTest::init() { places_ = std::make_unique<ProgramPlaces>(); }

void SessionTest::cleanup() {
  vormeta::testing::EndProgram();
  server_.reset();
  places_.reset();
}

void SessionTest::WholeSessionFromLoginToFim() {
  StandinOptions old_server;
  old_server.version = kOldVersion;
  server_ = std::make_unique<StandinServer>(old_server);

  FrmSQLServersLogin* login = StartProgram();
  QCOMPARE(Items(Control<QComboBox>(login, "txtServer")), QStringList{QString::fromStdString(server_->SectionName())});
  QTest::keyClicks(Control<QLineEdit>(login, "txtPasswd"), QString::fromStdString(server_->Password()));
  const auto login_seen = ClickAnswering(login, "cmdOK");

  QCOMPARE(login_seen.size(), std::size_t{1});
  QCOMPARE(login_seen[0].text, QStringLiteral("Conectado como usuário: sa"));
  QCOMPARE(login_seen[0].title, QStringLiteral("Vormeta"));
  QCOMPARE(login_seen[0].buttons, 1);
  QVERIFY(!login_seen[0].icon);
  FrmSQLScript* main = FrmSQLScript::Instance();
  QVERIFY(main && main->isVisible());
  QVERIFY(!login->isVisible());
  QCOMPARE(login->oSQLServer(), vormeta::mod_global::ServerConnection);

  auto* databases = Control<QComboBox>(main, "cboDatabases");
  QCOMPARE(Items(databases), (QStringList{"Estoque", "Vendas"}));
  // Logging in sets level 80 on the first database, Estoque. Each later choice sends the change
  // again, even for the entry that is already selected, so two choices of Vendas give two more
  // lines.
  QCOMPARE(LevelChanges(server_->SentLog()), QStringList{"COMPATIBILITY_LEVEL Estoque 80"});
  Choose(databases, 1);
  Choose(databases, 1);  // the entry already selected, chosen again
  QCOMPARE(LevelChanges(server_->SentLog()),
           (QStringList{"COMPATIBILITY_LEVEL Estoque 80", "COMPATIBILITY_LEVEL Vendas 80", "COMPATIBILITY_LEVEL Vendas 80"}));

  Click(main, "CmdCompara");
  FrmCompara* compara = FrmCompara::Instance();
  QVERIFY(compara && compara->isVisible());
  // A second click on CmdCompara brings back the same window instead of making a new one.
  Click(main, "CmdCompara");
  QCOMPARE(FrmCompara::Instance(), compara);

  WriteInstallFile(QStringLiteral("dicionario.txt"), kClientesDictionary);
  std::size_t sent_before_second_click = 0;
  std::size_t sent_after_second_click = 0;
  std::size_t viewers_of_second_click = 0;
  bool pointer_restored = false;
  // The callback runs while the first run's viewer is open. Afterwards, the checks show that the
  // second click sent nothing to the server and opened nothing, and that the override cursor was
  // already gone when the viewer appeared.
  const auto first_run = ClickAnswering(compara, "pbCompara", [&](QWidget&) {
    pointer_restored = QApplication::overrideCursor() == nullptr;
    // A click while the first one still shows its log; a driver of its own
    // answers whatever that click might open.
    sent_before_second_click = server_->SentLog().size();
    ModalDriver second_click_driver;
    Click(compara, "pbCompara");
    viewers_of_second_click = second_click_driver.Seen().size();
    sent_after_second_click = server_->SentLog().size();
  });
  QCOMPARE(first_run.size(), std::size_t{1});
  QCOMPARE(first_run[0].name, QStringLiteral("frmShowScript"));
  QCOMPARE(first_run[0].owner, QStringLiteral("frmCompara"));
  QVERIFY2(IsQuotedLog(first_run[0].text), qPrintable(first_run[0].text));
  QVERIFY(first_run[0].text.contains(QStringLiteral("\"Processando tabela CLIENTES\"")));
  QVERIFY(pointer_restored);
  QCOMPARE(sent_after_second_click, sent_before_second_click);
  QCOMPARE(viewers_of_second_click, std::size_t{0});

  // The dictionary is replaced between runs. The second log naming PRODUTOS and not CLIENTES shows
  // that each run reads the file again.
  WriteInstallFile(QStringLiteral("dicionario.txt"), kProdutosDictionary);
  const auto second_run = ClickAnswering(compara, "pbCompara");
  QCOMPARE(second_run.size(), std::size_t{1});
  QVERIFY2(IsQuotedLog(second_run[0].text), qPrintable(second_run[0].text));
  QVERIFY(second_run[0].text.contains(QStringLiteral("PRODUTOS")));
  QVERIFY(!second_run[0].text.contains(QStringLiteral("CLIENTES")));
  QVERIFY(compara->isVisible());

  // Fim unloads every window, and the global connection then throws when it is used.
  Click(main, "Command1");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(!FrmSQLScript::Instance());
  QVERIFY(!FrmCompara::Instance());
  QVERIFY(!FrmSQLServersLogin::Instance());
  QVERIFY(QApplication::topLevelWidgets().isEmpty());
  QVERIFY_THROWS_EXCEPTION(vormeta::Failure, vormeta::mod_global::ServerConnection->Databases());
}

void SessionTest::WrongPasswordThenLoginOnServerRefusingLevel80() {
  server_ = std::make_unique<StandinServer>();  // SQL Server 2019: no level 80
  FrmSQLServersLogin* login = StartProgram();
  auto* password = Control<QLineEdit>(login, "txtPasswd");
  QTest::keyClicks(password, QStringLiteral("errada"));
  const auto refused = ClickAnswering(login, "cmdOK");
  QCOMPARE(refused.size(), std::size_t{1});
  QCOMPARE(refused[0].title, QStringLiteral("Login Error"));
  // A refused login shows the server's error number at the start of the message; here that is
  // 18456.
  QVERIFY2(refused[0].text.startsWith(QStringLiteral("Error: 18456 ")), qPrintable(refused[0].text));
  QVERIFY(refused[0].text.contains(QStringLiteral("Login failed for user 'sa'.")));
  QVERIFY(login->isVisible());
  QVERIFY(!FrmSQLScript::Instance());

  password->clear();
  QTest::keyClicks(password, QString::fromStdString(server_->Password()));
  const auto accepted = ClickAnswering(login, "cmdOK");
  // The login still succeeds. The second message, carrying 15048, is the refused level change.
  QCOMPARE(accepted.size(), std::size_t{2});
  QCOMPARE(accepted[0].text, QStringLiteral("Conectado como usuário: sa"));
  QVERIFY2(accepted[1].text.contains(QStringLiteral("15048")), qPrintable(accepted[1].text));
  QCOMPARE(accepted[1].title, QStringLiteral("Vormeta"));
  FrmSQLScript* main = FrmSQLScript::Instance();
  QVERIFY(main && main->isVisible());

  {
    ModalDriver later_selection;
    Choose(Control<QComboBox>(main, "cboDatabases"), 1);
    QVERIFY(later_selection.Seen().empty());
  }
  QVERIFY(server_->SentLog().find("ALTER DATABASE [Vendas] SET COMPATIBILITY_LEVEL = 80") != std::string::npos);
  QVERIFY(LevelChanges(server_->SentLog()).isEmpty());

  // Closing the main window through its title bar also unloads the login window and leaves no
  // top-level windows.
  main->close();  // the title bar's close
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(!FrmSQLServersLogin::Instance());
  QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void SessionTest::LoginSendsWhatTheChangeEventsTook_data() {
  QTest::addColumn<bool>("typed_then_erased");
  QTest::addColumn<QString>("sent_login");
  // A password box that was never edited sends an empty login. Typing "ab" and erasing both
  // characters leaves the box empty but sends "sa", because the change events fired.
  QTest::newRow("password box never edited") << false << QString();
  QTest::newRow("password typed then erased") << true << QStringLiteral("sa");
}

void SessionTest::LoginSendsWhatTheChangeEventsTook() {
  QFETCH(bool, typed_then_erased);
  QFETCH(QString, sent_login);
  server_ = std::make_unique<StandinServer>();
  FrmSQLServersLogin* login = StartProgram();
  if (typed_then_erased) {
    auto* password = Control<QLineEdit>(login, "txtPasswd");
    QTest::keyClicks(password, QStringLiteral("ab"));
    QTest::keyClick(password, Qt::Key_Backspace);
    QTest::keyClick(password, Qt::Key_Backspace);
  }
  const auto seen = ClickAnswering(login, "cmdOK");
  QCOMPARE(seen.size(), std::size_t{1});
  QCOMPARE(seen[0].title, QStringLiteral("Login Error"));
  QVERIFY2(seen[0].text.startsWith(QStringLiteral("Error: ")), qPrintable(seen[0].text));
  // The failed attempt's object keeps what Connect was given.
  QCOMPARE(QString::fromStdString(login->oSQLServer()->Login()), sent_login);
  QCOMPARE(QString::fromStdString(login->oSQLServer()->Password()), QString());
  QVERIFY(login->isVisible());
}

void SessionTest::DisconnectBeforeAndAfterFailedAttempt() {
  server_ = std::make_unique<StandinServer>();
  FrmSQLServersLogin* login = StartProgram();
  {
    ModalDriver driver;
    // Disconnecting before any attempt opens nothing and leaves no connection object.
    Click(login, "cmdDisconnect");
    QVERIFY(driver.Seen().empty());
  }
  QVERIFY(!login->oSQLServer());

  QTest::keyClicks(Control<QLineEdit>(login, "txtPasswd"), QStringLiteral("errada"));
  QCOMPARE(ClickAnswering(login, "cmdOK").size(), std::size_t{1});
  // A failed attempt still leaves an object behind. Disconnecting clears it without any message,
  // and the window stays.
  QVERIFY(login->oSQLServer());
  QVERIFY(ClickAnswering(login, "cmdDisconnect").empty());
  QVERIFY(!login->oSQLServer());
  QVERIFY(login->isVisible());
}

void SessionTest::EmptyServerListLeavesLoginUsable() {
  QFile empty_configuration(QDir(places_->Home()).filePath(QStringLiteral("freetds.conf")));
  QVERIFY(empty_configuration.open(QIODevice::WriteOnly));
  empty_configuration.close();
  const QByteArray previous = qgetenv("FREETDSCONF");
  // FREETDSCONF points FreeTDS at the empty file only while the login window is built. The old
  // value is put back right away so later tests are unaffected.
  qputenv("FREETDSCONF", empty_configuration.fileName().toLocal8Bit());
  FrmSQLServersLogin* login = StartProgram();
  qputenv("FREETDSCONF", previous);

  // With no servers listed, OK still answers with a Login Error and the main window never opens.
  QCOMPARE(Control<QComboBox>(login, "txtServer")->count(), 0);
  QTest::keyClicks(Control<QLineEdit>(login, "txtPasswd"), QStringLiteral("x"));
  const auto seen = ClickAnswering(login, "cmdOK");
  QCOMPARE(seen.size(), std::size_t{1});
  QCOMPARE(seen[0].title, QStringLiteral("Login Error"));
  QVERIFY(login->isVisible());
  QVERIFY(!FrmSQLScript::Instance());
}

void SessionTest::UpdateTablesLooksTheDatabaseUpFirst() {
  StandinOptions old_server;
  old_server.version = kOldVersion;
  server_ = std::make_unique<StandinServer>(old_server);
  QCOMPARE(LogIn(QString::fromStdString(server_->Password())).size(), std::size_t{1});
  FrmSQLScript* main = FrmSQLScript::Instance();

  // The first click opens the batch window without any message; the second click returns the same
  // instance.
  QVERIFY(ClickAnswering(main, "cmdSQLScript").empty());
  vormeta::update::FrmDirList* dir_list = vormeta::update::FrmDirList::Instance();
  QVERIFY(dir_list && dir_list->isVisible());
  Click(main, "cmdSQLScript");
  QCOMPARE(vormeta::update::FrmDirList::Instance(), dir_list);
  dir_list->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // A name the server does not hold, as after a database was dropped.
  auto* databases = Control<QComboBox>(main, "cboDatabases");
  // Choosing a name the server lacks shows a message naming it. Update tables then names it again
  // and opens no batch window, while Compara still works.
  databases->addItem(QStringLiteral("Sumiu"));
  {
    ModalDriver selection;
    Choose(databases, databases->count() - 1);
    QCOMPARE(selection.Seen().size(), std::size_t{1});
    QVERIFY(selection.Seen()[0].text.contains(QStringLiteral("Sumiu")));
  }

  const auto lookup = ClickAnswering(main, "cmdSQLScript");
  QCOMPARE(lookup.size(), std::size_t{1});
  QVERIFY(lookup[0].text.contains(QStringLiteral("Sumiu")));
  QCOMPARE(lookup[0].title, QStringLiteral("Vormeta"));
  QVERIFY(!vormeta::update::FrmDirList::Instance());
  Click(main, "CmdCompara");
  QVERIFY(FrmCompara::Instance());
}

void SessionTest::ExampleBatchAppliesTheScript() {
  const QString example = QStringLiteral(VORMETA_EXAMPLE_BATCH);
  // The example batch calls tsql, so the test is skipped when tsql is absent.
  if (QStandardPaths::findExecutable(QStringLiteral("tsql")).isEmpty()) QSKIP("tsql (freetds-bin) is not installed");
  QVERIFY(QFile::copy(example, QStringLiteral("Atualiza_Tabelas.bat")));
  WriteInstallFile(QStringLiteral("scripts/script_atualiza.sql"),
                   "SELECT name FROM master.dbo.sysdatabases WHERE name = 'Vendas'\r\nGO\r\n");
  StandinOptions old_server;
  old_server.version = kOldVersion;
  server_ = std::make_unique<StandinServer>(old_server);
  LogIn(QString::fromStdString(server_->Password()));
  Choose(Control<QComboBox>(FrmSQLScript::Instance(), "cboDatabases"), 1);
  Click(FrmSQLScript::Instance(), "cmdSQLScript");

  const auto seen = ClickAnswering(vormeta::update::FrmDirList::Instance(), "cb_start");
  QCOMPARE(seen.size(), std::size_t{2});
  QCOMPARE(seen[0].text, QStringLiteral("Atualização terminada"));
  QCOMPARE(seen[1].owner, QStringLiteral("frmDirList"));
  QVERIFY2(seen[1].text.contains(QStringLiteral("\r\nVendas")), qPrintable(seen[1].text));
  QVERIFY(server_->SentLog().find("WHERE name = 'Vendas'") != std::string::npos);
}

void SessionTest::WindowsAreAsDesigned() {
  // Left, top, width and height in twips; a window's size is its client area.
  const struct {
    const char* window;
    const char* control;
    const char* caption;
    QRect twips;
  } expected[] = {
      {"frmSQLServersLogin", "", "SQL Server Login", {0, 0, 4275, 2385}},
      {"frmSQLServersLogin", "Label3", "SQL Server:", {180, 60, 1215, 255}},
      {"frmSQLServersLogin", "txtServer", "", {1680, 60, 2295, 315}},
      {"frmSQLServersLogin", "chkAuthentication", "Usar Autenticação Win2000/NT", {1680, 420, 2295, 375}},
      {"frmSQLServersLogin", "Frame1", "", {60, 840, 4155, 1035}},
      {"frmSQLServersLogin", "Label1", "Usuário:", {480, 300, 1035, 195}},
      {"frmSQLServersLogin", "txtUsername", "sa", {1620, 240, 2355, 315}},
      {"frmSQLServersLogin", "Label2", "Senha:", {480, 600, 1035, 195}},
      {"frmSQLServersLogin", "txtPasswd", nullptr, {1620, 600, 2355, 315}},
      {"frmSQLServersLogin", "cmdOK", "OK", {60, 1980, 1275, 375}},
      {"frmSQLServersLogin", "cmdDisconnect", "Disconectar", {1500, 1980, 1275, 375}},
      {"frmSQLServersLogin", "cmdCancel", "Cancelar", {3000, 1980, 1275, 375}},
      {"frmSQLScript", "", "Vormeta v3.5 - Quintarra", {0, 0, 8055, 2085}},
      {"frmSQLScript", "Label1", "Bancos de dados", {120, 60, 2655, 255}},
      {"frmSQLScript", "cboDatabases", "", {120, 300, 3375, 315}},
      {"frmSQLScript", "CmdCompara", "Comparar Bancos", {240, 960, 2055, 375}},
      {"frmSQLScript", "cmdSQLScript", " Atualizar tabelas", {2880, 960, 2055, 375}},
      {"frmSQLScript", "Command1", "Fim", {5520, 960, 2055, 375}},
      {"frmCompara", "", "Compara Bancos de Dados", {0, 0, 4680, 3240}},
      {"frmCompara", "pbCompara", "Iniciar comparação de bancos de dados", {480, 1200, 3615, 375}},
  };
  StandinOptions old_server;
  old_server.version = kOldVersion;
  server_ = std::make_unique<StandinServer>(old_server);
  LogIn(QString::fromStdString(server_->Password()));
  Click(FrmSQLScript::Instance(), "CmdCompara");
  const QMap<QString, QWidget*> windows{{"frmSQLServersLogin", FrmSQLServersLogin::Instance()},
                                        {"frmSQLScript", FrmSQLScript::Instance()},
                                        {"frmCompara", FrmCompara::Instance()}};
  for (const auto& row : expected) {
    QWidget* window = windows.value(QString::fromLatin1(row.window));
    QWidget* widget = *row.control ? Control<QWidget>(window, row.control) : window;
    // Twips are 1440 per inch. At 96 DPI, for example, 1275 twips become 85 pixels.
    const double x = widget->logicalDpiX() / 1440.0;
    const double y = widget->logicalDpiY() / 1440.0;
    const QRect place(qRound(row.twips.x() * x), qRound(row.twips.y() * y), qRound(row.twips.width() * x),
                      qRound(row.twips.height() * y));
    const QString where = QStringLiteral("%1.%2").arg(row.window, row.control);
    QVERIFY2(widget->size() == place.size(), qPrintable(where));
    if (*row.control) QVERIFY2(widget->pos() == place.topLeft(), qPrintable(where));
    // The caption is compared only when the widget is a window or has a text property; otherwise
    // the QVariant is invalid and the row's caption is skipped.
    const QVariant caption = widget->isWindow() ? widget->windowTitle() : widget->property("text");
    if (row.caption && caption.isValid()) QVERIFY2(caption.toString() == QString::fromUtf8(row.caption), qPrintable(where));
  }
  // The login window uses a customized title bar with neither a close button nor a system menu.
  QVERIFY(FrmSQLServersLogin::Instance()->windowFlags().testFlag(Qt::CustomizeWindowHint));
  QVERIFY(!FrmSQLServersLogin::Instance()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!FrmSQLServersLogin::Instance()->windowFlags().testFlag(Qt::WindowSystemMenuHint));
  QVERIFY(Control<QWidget>(FrmSQLServersLogin::Instance(), "chkAuthentication")->isHidden());
  QVERIFY(!Control<QWidget>(FrmSQLServersLogin::Instance(), "txtUsername")->isEnabled());
  QCOMPARE(Control<QLineEdit>(FrmSQLServersLogin::Instance(), "txtPasswd")->echoMode(), QLineEdit::Password);
}

QTEST_MAIN(SessionTest)
#include "tst_session.moc"
