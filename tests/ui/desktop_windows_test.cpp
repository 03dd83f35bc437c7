// The desktop program's windows over a whole session against the SQL Server
// stand-in: login, main window, comparison and table update, as a user
// drives them, with the work that runs off the windows' thread waited for.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include "compare_window.h"
#include "desktop_session.h"
#include "failure.h"
#include "login_window.h"
#include "main_window.h"
#include "modal_driver.h"
#include "session_support.h"
#include "standin_server.h"
#include "update_window.h"

using vormeta::DesktopSession;
using vormeta::testing::Answer;
using vormeta::testing::AnswerUntil;
using vormeta::testing::Choose;
using vormeta::testing::Click;
using vormeta::testing::ClickAnswering;
using vormeta::testing::Control;
using vormeta::testing::FindWindow;
using vormeta::testing::kClientesDictionary;
using vormeta::testing::kOldVersion;
using vormeta::testing::ModalDriver;
using vormeta::testing::ModalSeen;
using vormeta::testing::ProgramPlaces;
using vormeta::testing::StandinOptions;
using vormeta::testing::StandinServer;
using vormeta::ui::CompareWindow;
using vormeta::ui::LoginWindow;
using vormeta::ui::MainWindow;
using vormeta::ui::UpdateWindow;

namespace {

const QByteArray kProdutosDictionary = "\"PRODUTOS\"|\"CODIGO\"|1|\"int\"|4|10|0|\"NOT NULL\"|\"\"\r\n";
// CLIENTES.NOME shorter (its data read by the analysis) and a new table.
const QByteArray kShorterNameAndNewTable =
    "\"CLIENTES\"|\"CODIGO\"|1|\"int\"|4|10|0|\"NOT NULL\"|\"\"\r\n"
    "\"CLIENTES\"|\"NOME\"|2|\"varchar\"|30|30|0|\"NULL\"|\"\"\r\n"
    "\"NOVA\"|\"ID\"|1|\"int\"|4|10|0|\"NULL\"|\"\"\r\n";
const QByteArray kThreeNewTables =
    "\"NOVA1\"|\"ID\"|1|\"int\"|4|10|0|\"NULL\"|\"\"\r\n"
    "\"NOVA2\"|\"ID\"|1|\"int\"|4|10|0|\"NULL\"|\"\"\r\n"
    "\"NOVA3\"|\"ID\"|1|\"int\"|4|10|0|\"NULL\"|\"\"\r\n";

QStringList Items(const QComboBox* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
  return items;
}

// The stand-in's record of the levels it changed, in order.
QStringList LevelChanges(const std::string& sent_log) {
  QStringList changes;
  for (const QString& line : QString::fromStdString(sent_log).split('\n')) {
    if (line.startsWith(QStringLiteral("COMPATIBILITY_LEVEL "))) changes << line.trimmed();
  }
  return changes;
}

// Every line after the empty first one is a log message between quotes.
bool IsQuotedLog(const QString& text) {
  const QStringList lines = text.split(QStringLiteral("\r\n"));
  if (lines.size() < 2 || !lines.front().isEmpty()) return false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    if (lines[i].size() < 2 || !lines[i].startsWith('"') || !lines[i].endsWith('"')) return false;
  }
  return true;
}

StandinOptions OldServer() {
  StandinOptions options;
  options.version = kOldVersion;
  return options;
}

}  // namespace

class DesktopWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void WholeSessionFromLoginToFim();
  void WrongPasswordThenLoginOnServerRefusingLevel80();
  void EnterLogsInAndEscapeGivesUpAPendingAttempt();
  void LoginSendsWhatTheChangeEventsTook_data();
  void LoginSendsWhatTheChangeEventsTook();
  void DisconnectBeforeAndAfterFailedAttempt();
  void EmptyServerListLeavesLoginUsable();
  void ATypedServerIsUsedAndRemembered();
  void OnlyADeliberateChoiceChangesTheLevel();
  void UpdateTablesLooksTheDatabaseUpFirst();
  void TheUpdateAsksAfterComparingAnotherDatabase();
  void TheUpdateSaysHowTheBatchEnded();
  void ExampleBatchAppliesTheScript();
  void ProgressAndCancelOfARunHeldByAFrozenServer();
  void ALostConnectionIsOfferedBack();
  void ACancelledAnalysisIsSaidAsSuch();
  void AFinishedAnalysisFillsTheBar();
  void TheUpdateAsksWhenAnotherComparisonRewroteTheScript();
  void ARunningBatchShowsItsProgressAndStopsOnlyWhenConfirmed();
  void TheSelectedDatabasesDictionaryIsExported();
  void WindowsAreAsDesigned();
  // Last: the attempt it gives up keeps a driver handle alive, and with it
  // the driver manager's configuration, which later tests' servers change.
  void ALoginTheUserGaveUpShowsNoError();

 private:
  LoginWindow* StartProgram() {
    session_ = std::make_shared<DesktopSession>();
    auto* login = new LoginWindow(session_);
    login->show();
    return login;
  }
  std::vector<ModalSeen> LogIn(const QString& password) {
    LoginWindow* login = StartProgram();
    QTest::keyClicks(Control<QLineEdit>(login, "txtPasswd"), password);
    return ClickAnswering(login, "cmdOK", [login] { return !login->Busy(); });
  }
  static MainWindow* Main() { return FindWindow<MainWindow>("frmSQLScript"); }
  static void ChooseAndWait(int index) {
    MainWindow* main = Main();
    Choose(Control<QComboBox>(main, "cboDatabases"), index);
    AnswerUntil([main] { return !main->Busy(); });
  }
  CompareWindow* OpenCompareWindow() {
    Click(Main(), "CmdCompara");
    return FindWindow<CompareWindow>("frmCompara");
  }
  UpdateWindow* OpenUpdateWindow() {
    MainWindow* main = Main();
    ClickAnswering(main, "cmdSQLScript", [main] { return !main->Busy(); });
    return FindWindow<UpdateWindow>("frmDirList");
  }
  static std::vector<ModalSeen> RunComparison(CompareWindow* compare, ModalDriver::Hook hook = {}) {
    return ClickAnswering(compare, "pbCompara", [compare] { return !compare->Running(); }, std::move(hook));
  }
  static std::vector<ModalSeen> RunUpdate(UpdateWindow* update, ModalDriver::Hook hook = {}) {
    return ClickAnswering(update, "cb_start", [update] { return !update->Running(); }, std::move(hook));
  }
  void WriteInstallFile(const QString& name, const QByteArray& bytes) {
    QVERIFY(places_->WriteInstallFile(name, bytes));
  }

  std::shared_ptr<DesktopSession> session_;
  std::unique_ptr<StandinServer> server_;
  std::unique_ptr<ProgramPlaces> places_;
};

void DesktopWindowsTest::initTestCase() { vormeta::testing::PrepareApplication(); }

void DesktopWindowsTest::init() {
  places_ = std::make_unique<ProgramPlaces>();
  QSettings().clear();
}

void DesktopWindowsTest::cleanup() {
  vormeta::testing::EndProgram();
  session_.reset();
  server_.reset();
  places_.reset();
}

// "Exportar dicionário..." asks where, writes the selected database's
// dictionary and names what it could not say.
void DesktopWindowsTest::TheSelectedDatabasesDictionaryIsExported() {
  server_ = std::make_unique<StandinServer>(OldServer());
  LogIn(QString::fromStdString(server_->Password()));
  ChooseAndWait(1);  // Vendas
  const QString path = QDir(places_->WorkDir()).filePath(QStringLiteral("exportado.txt"));
  MainWindow* main = Main();
  QString suggested;
  const auto seen = ClickAnswering(main, "cmdExportar", [main] { return !main->Busy(); }, [&](QWidget& modal) {
    if (auto* dialog = qobject_cast<QFileDialog*>(&modal)) {
      suggested = dialog->selectedFiles().value(0);
      dialog->selectFile(path);
      static_cast<QDialog*>(dialog)->accept();
    }
  });
  QCOMPARE(seen.size(), std::size_t{2});
  QCOMPARE(seen[0].name, QStringLiteral("dlgExportarDicionario"));
  QCOMPARE(seen[0].title, QStringLiteral("Exportar o dicionário de Vendas"));
  // Not the reference dictionary of the folder the program runs in.
  QVERIFY2(suggested.endsWith(QStringLiteral("/dicionario_Vendas.txt")), qPrintable(suggested));
  QVERIFY(!suggested.startsWith(places_->WorkDir()) && !suggested.startsWith(places_->Home()));
  QVERIFY2(seen[1].text.contains(QStringLiteral("Tabelas: 2; colunas: 7.")), qPrintable(seen[1].text));
  QVERIFY2(seen[1].text.contains(QStringLiteral("Colunas escritas sem o seu default (1):\n"
                                                "PEDIDOS.VALOR: o default é o objeto VALOR_PADRAO, ligado à coluna")),
           qPrintable(seen[1].text));
  // The whole list is kept beside the export, and the message says where.
  QVERIFY2(seen[1].text.endsWith(QStringLiteral("A lista completa está em ") + path + QStringLiteral(".fora.txt.")),
           qPrintable(seen[1].text));
  QFile list(path + QStringLiteral(".fora.txt"));
  QVERIFY(list.open(QIODevice::ReadOnly));
  const QString listed = QString::fromLatin1(list.readAll());
  QVERIFY2(listed.contains(QStringLiteral("\r\nColunas escritas sem o seu default (1):\r\nPEDIDOS.VALOR: o default é o "
                                          "objeto VALOR_PADRAO")),
           qPrintable(listed));
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray exported = file.readAll();
  // The table's own order of columns.
  QVERIFY2(exported.startsWith("\"CLIENTES\"|\"CODIGO\"|1|\"INT\"|0|10|0|\"NOT NULL\"|\"\"\r\n"), exported.constData());
  QVERIFY2(exported.contains("\r\n\"CLIENTES\"|\"ATIVO\"|3|\"INT\"|0|10|0|\"NULL\"|\"(0)\"\r\n"), exported.constData());
}

void DesktopWindowsTest::WholeSessionFromLoginToFim() {
  server_ = std::make_unique<StandinServer>(OldServer());

  LoginWindow* login = StartProgram();
  QCOMPARE(Items(Control<QComboBox>(login, "txtServer")), QStringList{QString::fromStdString(server_->SectionName())});
  QTest::keyClicks(Control<QLineEdit>(login, "txtPasswd"), QString::fromStdString(server_->Password()));
  const auto login_seen = ClickAnswering(login, "cmdOK", [login] { return !login->Busy(); });

  QCOMPARE(login_seen.size(), std::size_t{1});
  QCOMPARE(login_seen[0].text, QStringLiteral("Conectado como usuário: sa"));
  QCOMPARE(login_seen[0].title, QStringLiteral("Vormeta"));
  QCOMPARE(login_seen[0].buttons, 1);
  QVERIFY(!login_seen[0].icon);
  MainWindow* main = Main();
  QVERIFY(main && main->isVisible());
  QVERIFY(!login->isVisible());
  QCOMPARE(session_->ServerName(), server_->SectionName());
  // The password box no longer holds the password; the session's connection does.
  QVERIFY(Control<QLineEdit>(login, "txtPasswd")->text().isEmpty());

  auto* databases = Control<QComboBox>(main, "cboDatabases");
  QCOMPARE(Items(databases), (QStringList{"Estoque", "Vendas"}));
  QCOMPARE(LevelChanges(server_->SentLog()), QStringList{"COMPATIBILITY_LEVEL Estoque 80"});
  ChooseAndWait(1);
  ChooseAndWait(1);  // the entry already selected, chosen again
  QCOMPARE(LevelChanges(server_->SentLog()),
           (QStringList{"COMPATIBILITY_LEVEL Estoque 80", "COMPATIBILITY_LEVEL Vendas 80", "COMPATIBILITY_LEVEL Vendas 80"}));

  CompareWindow* compara = OpenCompareWindow();
  QVERIFY(compara && compara->isVisible());
  Click(main, "CmdCompara");
  QCOMPARE(FindWindow<CompareWindow>("frmCompara"), compara);

  WriteInstallFile(QStringLiteral("dicionario.txt"), kClientesDictionary);
  const QString vendas =
      QStringLiteral("Banco de dados Vendas no servidor ") + QString::fromStdString(server_->SectionName());
  QCOMPARE(Control<QLabel>(compara, "lblBanco")->text(), vendas);
  // The log is a window of its own, asking nothing: the comparison window goes on answering.
  QVERIFY(RunComparison(compara).empty());
  QVERIFY(compara->cursor().shape() != Qt::BusyCursor);
  auto viewers = vormeta::testing::OpenViewers();
  QCOMPARE(viewers.size(), std::size_t{1});
  QVERIFY2(IsQuotedLog(viewers[0].text), qPrintable(viewers[0].text));
  QVERIFY(viewers[0].text.contains(QStringLiteral("\"Processando tabela CLIENTES\"")));
  QVERIFY(viewers[0].title.startsWith(QStringLiteral("log_dicionario.txt")));
  QCOMPARE(Control<QLabel>(compara, "lblTabela")->text(),
           QStringLiteral("Comparação terminada. Tabelas: 1; instruções no script: 0."));
  QCOMPARE(Control<QLabel>(compara, "lblBanco")->text(), vendas);

  // The log's viewer, still open, reads the new log.
  WriteInstallFile(QStringLiteral("dicionario.txt"), kProdutosDictionary);
  QVERIFY(RunComparison(compara).empty());
  viewers = vormeta::testing::OpenViewers();
  QCOMPARE(viewers.size(), std::size_t{1});
  QVERIFY2(IsQuotedLog(viewers[0].text), qPrintable(viewers[0].text));
  QVERIFY(viewers[0].text.contains(QStringLiteral("PRODUTOS")));
  QVERIFY(!viewers[0].text.contains(QStringLiteral("CLIENTES")));
  QVERIFY(compara->isVisible());

  Click(main, "Command1");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(QApplication::topLevelWidgets().isEmpty());
  QCOMPARE(session_->ServerName(), std::string());  // the session ended with the windows
}

void DesktopWindowsTest::WrongPasswordThenLoginOnServerRefusingLevel80() {
  server_ = std::make_unique<StandinServer>();  // SQL Server 2019: no level 80
  LoginWindow* login = StartProgram();
  auto* password = Control<QLineEdit>(login, "txtPasswd");
  QTest::keyClicks(password, QStringLiteral("errada"));
  const auto refused = ClickAnswering(login, "cmdOK", [login] { return !login->Busy(); });
  QCOMPARE(refused.size(), std::size_t{1});
  QCOMPARE(refused[0].title, QStringLiteral("Login Error"));
  QVERIFY2(refused[0].text.startsWith(QStringLiteral("Error: 18456 ")), qPrintable(refused[0].text));
  QVERIFY(refused[0].text.contains(QStringLiteral("Login failed for user 'sa'.")));
  QVERIFY(login->isVisible());
  QVERIFY(!Main());
  // The refused password is gone and the box is where the next one is typed.
  QVERIFY(password->text().isEmpty());
  QCOMPARE(login->focusWidget(), password);

  QTest::keyClicks(password, QString::fromStdString(server_->Password()));
  const auto accepted = ClickAnswering(login, "cmdOK", [login] { return !login->Busy(); });
  QCOMPARE(accepted.size(), std::size_t{2});
  QCOMPARE(accepted[0].text, QStringLiteral("Conectado como usuário: sa"));
  QVERIFY2(accepted[1].text.contains(QStringLiteral("15048")), qPrintable(accepted[1].text));
  QVERIFY2(accepted[1].text.contains(QStringLiteral("O Vormeta continua")), qPrintable(accepted[1].text));
  QCOMPARE(accepted[1].title, QStringLiteral("Vormeta"));
  MainWindow* main = Main();
  QVERIFY(main && main->isVisible());

  {
    ModalDriver later_selection;
    ChooseAndWait(1);
    QVERIFY(later_selection.Seen().empty());
  }
  QVERIFY(server_->SentLog().find("ALTER DATABASE [Vendas] SET COMPATIBILITY_LEVEL = 80") != std::string::npos);
  QVERIFY(LevelChanges(server_->SentLog()).isEmpty());

  main->close();  // the title bar's close
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Focus starts in the password box, Enter is OK; Escape is Cancelar, and it
// ends the program even while a server that never answers holds the login.
void DesktopWindowsTest::EnterLogsInAndEscapeGivesUpAPendingAttempt() {
  server_ = std::make_unique<StandinServer>(OldServer());
  LoginWindow* login = StartProgram();
  login->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(login));
  auto* password = Control<QLineEdit>(login, "txtPasswd");
  QCOMPARE(QApplication::focusWidget(), password);
  QTest::keyClicks(password, QString::fromStdString(server_->Password()));
  QTest::keyClick(password, Qt::Key_Return);
  const auto seen = AnswerUntil([login] { return !login->Busy(); });
  QCOMPARE(seen.size(), std::size_t{1});
  QVERIFY(Main() && Main()->isVisible());
  vormeta::testing::EndProgram();

  StandinOptions silent;
  silent.silent = true;
  StandinServer silent_server(silent);
  qputenv("VORMETA_LOGIN_TIMEOUT", "60");
  login = StartProgram();
  qunsetenv("VORMETA_LOGIN_TIMEOUT");
  Control<QComboBox>(login, "txtServer")->setEditText(QString::fromStdString(silent_server.SectionName()));
  login->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(login));
  QTest::keyClick(Control<QLineEdit>(login, "txtPasswd"), Qt::Key_Return);
  QVERIFY(login->Busy());
  QElapsedTimer waited;
  waited.start();
  QTest::keyClick(login, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(QApplication::topLevelWidgets().isEmpty());
  QVERIFY2(waited.elapsed() < 10000, "the pending login held the window");
}

void DesktopWindowsTest::LoginSendsWhatTheChangeEventsTook_data() {
  QTest::addColumn<bool>("typed_then_erased");
  QTest::addColumn<QString>("sent_login");
  QTest::newRow("password box never edited") << false << QString();
  QTest::newRow("password typed then erased") << true << QStringLiteral("sa");
}

void DesktopWindowsTest::LoginSendsWhatTheChangeEventsTook() {
  QFETCH(bool, typed_then_erased);
  QFETCH(QString, sent_login);
  server_ = std::make_unique<StandinServer>();
  LoginWindow* login = StartProgram();
  if (typed_then_erased) {
    auto* password = Control<QLineEdit>(login, "txtPasswd");
    QTest::keyClicks(password, QStringLiteral("ab"));
    QTest::keyClick(password, Qt::Key_Backspace);
    QTest::keyClick(password, Qt::Key_Backspace);
  }
  const auto seen = ClickAnswering(login, "cmdOK", [login] { return !login->Busy(); });
  QCOMPARE(seen.size(), std::size_t{1});
  QCOMPARE(seen[0].title, QStringLiteral("Login Error"));
  QVERIFY2(seen[0].text.startsWith(QStringLiteral("Error: ")), qPrintable(seen[0].text));
  // The failed attempt's server object keeps what it was given.
  QCOMPARE(QString::fromStdString(session_->LoginName()), sent_login);
  QVERIFY(login->isVisible());
}

void DesktopWindowsTest::DisconnectBeforeAndAfterFailedAttempt() {
  server_ = std::make_unique<StandinServer>();
  LoginWindow* login = StartProgram();
  {
    ModalDriver driver;
    Click(login, "cmdDisconnect");
    QVERIFY(driver.Seen().empty());
  }
  QCOMPARE(session_->ServerName(), std::string());

  QTest::keyClicks(Control<QLineEdit>(login, "txtPasswd"), QStringLiteral("errada"));
  QCOMPARE(ClickAnswering(login, "cmdOK", [login] { return !login->Busy(); }).size(), std::size_t{1});
  QCOMPARE(session_->ServerName(), server_->SectionName());
  {
    ModalDriver driver;
    Click(login, "cmdDisconnect");
    QVERIFY(driver.Seen().empty());
  }
  QCOMPARE(session_->ServerName(), std::string());
  QVERIFY(login->isVisible());
}

void DesktopWindowsTest::EmptyServerListLeavesLoginUsable() {
  QFile empty_configuration(QDir(places_->Home()).filePath(QStringLiteral("freetds.conf")));
  QVERIFY(empty_configuration.open(QIODevice::WriteOnly));
  empty_configuration.close();
  const QByteArray previous = qgetenv("FREETDSCONF");
  qputenv("FREETDSCONF", empty_configuration.fileName().toLocal8Bit());
  LoginWindow* login = StartProgram();
  qputenv("FREETDSCONF", previous);

  QCOMPARE(Control<QComboBox>(login, "txtServer")->count(), 0);
  QTest::keyClicks(Control<QLineEdit>(login, "txtPasswd"), QStringLiteral("x"));
  const auto seen = ClickAnswering(login, "cmdOK", [login] { return !login->Busy(); });
  QCOMPARE(seen.size(), std::size_t{1});
  QCOMPARE(seen[0].title, QStringLiteral("Login Error"));
  QVERIFY(login->isVisible());
  QVERIFY(!Main());
}

// A server that is not listed is typed, used, and proposed at the next start.
void DesktopWindowsTest::ATypedServerIsUsedAndRemembered() {
  server_ = std::make_unique<StandinServer>(OldServer());
  const QString typed = QString::fromStdString(server_->HostAndPort());
  LoginWindow* login = StartProgram();
  auto* servers = Control<QComboBox>(login, "txtServer");
  QCOMPARE(servers->findText(typed), -1);
  servers->lineEdit()->clear();
  QTest::keyClicks(servers->lineEdit(), typed);
  QTest::keyClicks(Control<QLineEdit>(login, "txtPasswd"), QString::fromStdString(server_->Password()));
  QCOMPARE(ClickAnswering(login, "cmdOK", [login] { return !login->Busy(); }).size(), std::size_t{1});
  QCOMPARE(QString::fromStdString(session_->ServerName()), typed);
  vormeta::testing::EndProgram();

  login = StartProgram();
  QCOMPARE(Control<QComboBox>(login, "txtServer")->currentText(), typed);
}

// The wheel over the closed list changes nothing; keyboard browsing sets the
// level once, for the entry where the user stops.
void DesktopWindowsTest::OnlyADeliberateChoiceChangesTheLevel() {
  server_ = std::make_unique<StandinServer>(OldServer());
  LogIn(QString::fromStdString(server_->Password()));
  MainWindow* main = Main();
  auto* databases = Control<QComboBox>(main, "cboDatabases");
  const QStringList after_login = LevelChanges(server_->SentLog());
  QCOMPARE(after_login, QStringList{"COMPATIBILITY_LEVEL Estoque 80"});

  for (int turn = 0; turn < 2; ++turn) {
    QWheelEvent wheel(QPointF(10, 5), databases->mapToGlobal(QPointF(10, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(databases, &wheel);
  }
  QTest::qWait(1000);
  QCOMPARE(databases->currentIndex(), 0);
  QVERIFY(!main->Busy());
  QCOMPARE(LevelChanges(server_->SentLog()), after_login);
  QVERIFY(server_->SentLog().find("[Vendas]") == std::string::npos);

  main->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(main));
  databases->setFocus();
  for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Down}) QTest::keyClick(databases, key);
  QCOMPARE(databases->currentText(), QStringLiteral("Vendas"));
  AnswerUntil([&] { return LevelChanges(server_->SentLog()).size() == 2 && !main->Busy(); });
  QTest::qWait(1000);
  QCOMPARE(LevelChanges(server_->SentLog()),
           (QStringList{"COMPATIBILITY_LEVEL Estoque 80", "COMPATIBILITY_LEVEL Vendas 80"}));
}

void DesktopWindowsTest::UpdateTablesLooksTheDatabaseUpFirst() {
  server_ = std::make_unique<StandinServer>(OldServer());
  QCOMPARE(LogIn(QString::fromStdString(server_->Password())).size(), std::size_t{1});
  MainWindow* main = Main();

  UpdateWindow* update = OpenUpdateWindow();
  QVERIFY(update && update->isVisible());
  QCOMPARE(OpenUpdateWindow(), update);
  Click(update, "cb_exit");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(!FindWindow("frmDirList"));

  // A name the server does not hold, as after a database was dropped.
  auto* databases = Control<QComboBox>(main, "cboDatabases");
  databases->addItem(QStringLiteral("Sumiu"));
  {
    ModalDriver selection;
    ChooseAndWait(databases->count() - 1);
    QCOMPARE(selection.Seen().size(), std::size_t{1});
    QVERIFY(selection.Seen()[0].text.contains(QStringLiteral("Sumiu")));
  }

  const auto lookup = ClickAnswering(main, "cmdSQLScript", [main] { return !main->Busy(); });
  QCOMPARE(lookup.size(), std::size_t{1});
  QVERIFY(lookup[0].text.contains(QStringLiteral("Sumiu")));
  QCOMPARE(lookup[0].title, QStringLiteral("Vormeta"));
  QVERIFY(!FindWindow("frmDirList"));
  QVERIFY(OpenCompareWindow());
}

// Compare one database, select another, Iniciar: the window says so and
// asks, and "Não" (the default) runs nothing.
void DesktopWindowsTest::TheUpdateAsksAfterComparingAnotherDatabase() {
  server_ = std::make_unique<StandinServer>(OldServer());
  QVERIFY(places_->WriteWorkFile(QStringLiteral("Atualiza_Tabelas.bat"), "printf 'feito\\r\\n' > resultado.txt\n"));
  WriteInstallFile(QStringLiteral("dicionario.txt"), kClientesDictionary);
  LogIn(QString::fromStdString(server_->Password()));
  ChooseAndWait(1);
  QVERIFY(RunComparison(OpenCompareWindow()).empty());
  ChooseAndWait(0);
  UpdateWindow* update = OpenUpdateWindow();

  const auto declined = RunUpdate(update);
  QCOMPARE(declined.size(), std::size_t{1});
  QVERIFY2(declined[0].text.startsWith(QStringLiteral("A última comparação desta sessão foi do banco de dados Vendas, "
                                                      "não do banco Estoque.")),
           qPrintable(declined[0].text));
  QVERIFY(declined[0].text.contains(QStringLiteral("Servidor: ") + QString::fromStdString(server_->SectionName())));
  QVERIFY(declined[0].text.contains(QStringLiteral("scripts/script_atualiza.sql (0 instruções)")));
  QVERIFY(!QFile::exists(QDir(places_->WorkDir()).filePath(QStringLiteral("resultado.txt"))));

  const auto accepted = RunUpdate(update, Answer(QStringLiteral("Sim")));
  QCOMPARE(accepted.size(), std::size_t{2});
  QCOMPARE(accepted[1].text, QStringLiteral("Atualização terminada"));
  QCOMPARE(vormeta::testing::OpenViewers().back().text, QStringLiteral("\r\nfeito"));

  ChooseAndWait(1);  // back to the database compared: nothing to ask
  QCOMPARE(RunUpdate(update).size(), std::size_t{1});
}

void DesktopWindowsTest::TheUpdateSaysHowTheBatchEnded() {
  server_ = std::make_unique<StandinServer>(OldServer());
  WriteInstallFile(QStringLiteral("dicionario.txt"), kClientesDictionary);
  LogIn(QString::fromStdString(server_->Password()));
  QVERIFY(RunComparison(OpenCompareWindow()).empty());  // the selected database's script
  UpdateWindow* update = OpenUpdateWindow();
  const struct {
    const char* name;
    QByteArray batch;  // empty: no batch at all
    QStringList messages;
    QString shown;  // resultado.txt in its viewer; empty: none
  } cases[] = {
      {"exit 0", "printf 'ok\\r\\n' > resultado.txt\n", {"Atualização terminada"}, "\r\nok"},
      {"exit 3 and a server error",
       "printf 'Msg 208 (severity 16, state 1) from S Line 1:\\r\\n' > resultado.txt\nexit 3\n",
       {"Atualização terminada com erro (código 3)\n\nO servidor informou 1 erro em resultado.txt."},
       "\r\nMsg 208 (severity 16, state 1) from S Line 1:"},
      {"no result file", "exit 0\n", {"Atualização terminada", "resultado.txt"}, {}},
      {"no batch", QByteArray(), {"Atualiza_Tabelas.bat"}, {}},
  };
  for (const auto& c : cases) {
    vormeta::testing::CloseViewers();
    QFile::remove(QDir(places_->WorkDir()).filePath(QStringLiteral("Atualiza_Tabelas.bat")));
    if (!c.batch.isEmpty()) QVERIFY(places_->WriteWorkFile(QStringLiteral("Atualiza_Tabelas.bat"), c.batch));
    const auto seen = RunUpdate(update);
    QCOMPARE(static_cast<qsizetype>(seen.size()), c.messages.size());
    for (qsizetype i = 0; i < c.messages.size(); ++i) {
      QVERIFY2(seen[static_cast<std::size_t>(i)].text.contains(c.messages[i]),
               qPrintable(QStringLiteral("%1: %2").arg(c.name, seen[static_cast<std::size_t>(i)].text)));
    }
    const auto viewers = vormeta::testing::OpenViewers();
    QCOMPARE(viewers.size(), std::size_t{c.shown.isEmpty() ? 0u : 1u});
    if (!c.shown.isEmpty()) QCOMPARE(viewers[0].text, c.shown);
    QVERIFY(update->isVisible());
  }
}

// The example batch, run by the window through tsql, applies the script to
// the selected database and leaves what the server answered.
void DesktopWindowsTest::ExampleBatchAppliesTheScript() {
  if (QStandardPaths::findExecutable(QStringLiteral("tsql")).isEmpty()) QSKIP("tsql (freetds-bin) is not installed");
  QVERIFY(QFile::copy(QStringLiteral(VORMETA_EXAMPLE_BATCH), QStringLiteral("Atualiza_Tabelas.bat")));
  WriteInstallFile(QStringLiteral("scripts/script_atualiza.sql"),
                   "SELECT name AS banco FROM master.dbo.sysdatabases WHERE name = 'Vendas'\r\nGO\r\n");
  server_ = std::make_unique<StandinServer>(OldServer());
  LogIn(QString::fromStdString(server_->Password()));
  ChooseAndWait(1);
  // No comparison in this session: the window asks, and is answered yes.
  UpdateWindow* update = OpenUpdateWindow();
  const auto seen = RunUpdate(update, Answer(QStringLiteral("Sim")));
  QCOMPARE(seen.size(), std::size_t{2});
  QVERIFY(seen[0].text.startsWith(QStringLiteral("Nenhuma comparação foi feita nesta sessão")));
  QCOMPARE(seen[1].text, QStringLiteral("Atualização terminada"));
  // The batch said how far it got, statement by statement.
  QVERIFY2(Control<QLabel>(update, "lblProgresso")
               ->text()
               .startsWith(QStringLiteral("Terminada. Instruções executadas: 1 de 1.")),
           qPrintable(Control<QLabel>(update, "lblProgresso")->text()));
  const auto viewers = vormeta::testing::OpenViewers();
  QCOMPARE(viewers.size(), std::size_t{1});
  QVERIFY(viewers[0].title.startsWith(QStringLiteral("resultado.txt")));
  QCOMPARE(viewers[0].text, QStringLiteral("\r\nbanco"));  // tsql writes no rows while it times each answer
  QVERIFY(server_->SentLog().find("WHERE name = 'Vendas'") != std::string::npos);
}

// The window keeps answering while the server holds the run; Cancelar stops
// it within a second or so, however long the server would hold it.
void DesktopWindowsTest::ProgressAndCancelOfARunHeldByAFrozenServer() {
  StandinOptions frozen = OldServer();
  frozen.freeze_after = 2;  // the comparison's lookup of the tables' columns, after the database's facts
  frozen.freeze_database = "Vendas";
  server_ = std::make_unique<StandinServer>(frozen);
  WriteInstallFile(QStringLiteral("dicionario.txt"), kThreeNewTables);
  LogIn(QString::fromStdString(server_->Password()));
  ChooseAndWait(1);
  CompareWindow* compare = OpenCompareWindow();

  Click(compare, "pbCompara");
  auto* table = Control<QLabel>(compare, "lblTabela");
  AnswerUntil([&] { return table->text() == QStringLiteral("Tabela 1 de 3: NOVA1"); });
  QCOMPARE(table->text(), QStringLiteral("Tabela 1 de 3: NOVA1"));
  QCOMPARE(Control<QProgressBar>(compare, "prgTabelas")->maximum(), 3);
  QCOMPARE(Control<QProgressBar>(compare, "prgTabelas")->value(), 1);
  QVERIFY(Control<QLabel>(compare, "lblTempo")->text().startsWith(QStringLiteral("Tempo: 0:0")));
  QVERIFY(compare->Running());
  QVERIFY(!Control<QPushButton>(compare, "pbCompara")->isEnabled());

  QElapsedTimer waited;
  waited.start();
  const auto seen = ClickAnswering(compare, "pbCancelar", [compare] { return !compare->Running(); });
  QVERIFY2(waited.elapsed() < 10000, "the frozen server held the cancelled run");
  QCOMPARE(seen.size(), std::size_t{1});
  QCOMPARE(seen[0].text, QStringLiteral("Comparação cancelada"));
  QFile log(QDir(places_->Home()).filePath(QStringLiteral("log_dicionario.txt")));
  QVERIFY(log.open(QIODevice::ReadOnly));
  // Windows-1252, which holds these letters as Latin-1 does.
  QVERIFY(QString::fromLatin1(log.readAll())
              .endsWith(QStringLiteral("\"Comparação interrompida. Erro -2147217842: Comparação cancelada pelo "
                                       "usuário.\"\r\n")));
}

// A lost connection is said once, plainly, and offered back with the same
// login; or the user goes back to the login window.
void DesktopWindowsTest::ALostConnectionIsOfferedBack() {
  StandinOptions dropping = OldServer();
  dropping.drop_after = 7;  // every connection, once the login's six requests are through
  server_ = std::make_unique<StandinServer>(dropping);
  LogIn(QString::fromStdString(server_->Password()));
  auto* login = FindWindow<LoginWindow>("frmSQLServersLogin");
  MainWindow* main = Main();

  Choose(Control<QComboBox>(main, "cboDatabases"), 1);
  const auto lost = AnswerUntil([main] { return !main->Busy(); }, Answer(QStringLiteral("Reconectar")));
  QCOMPARE(lost.size(), std::size_t{1});
  QVERIFY2(lost[0].text.startsWith(QStringLiteral("A conexão com o servidor ") +
                                   QString::fromStdString(server_->SectionName()) + QStringLiteral(" foi perdida.")),
           qPrintable(lost[0].text));
  QCOMPARE(lost[0].buttons, 3);
  // Made again, the database in the list gets its level on the new connection, as a fresh choice would.
  QCOMPARE(LevelChanges(server_->SentLog()),
           (QStringList{"COMPATIBILITY_LEVEL Estoque 80", "COMPATIBILITY_LEVEL Vendas 80"}));

  // The next choices go through, until this connection drops too.
  ChooseAndWait(1);
  QVERIFY(LevelChanges(server_->SentLog()).contains(QStringLiteral("COMPATIBILITY_LEVEL Vendas 80")));
  Choose(Control<QComboBox>(main, "cboDatabases"), 0);
  const auto again = AnswerUntil([&] { return !Main(); }, Answer(QStringLiteral("Voltar ao login")));
  QCOMPARE(again.size(), std::size_t{1});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(login && login->isVisible());
  QCOMPARE(session_->ServerName(), std::string());
}

// Cancelar while the analysis reads the data: the window follows the
// analysis table by table, then says that it was cancelled, never the counts
// of the part it did as a finished run's.
void DesktopWindowsTest::ACancelledAnalysisIsSaidAsSuch() {
  StandinOptions frozen = OldServer();
  frozen.freeze_after = 5;  // the analysis's scan of CLIENTES, after the catalog's and the analysis's questions
  frozen.freeze_database = "Vendas";
  server_ = std::make_unique<StandinServer>(frozen);
  WriteInstallFile(QStringLiteral("dicionario.txt"), kShorterNameAndNewTable);
  LogIn(QString::fromStdString(server_->Password()));
  ChooseAndWait(1);
  CompareWindow* compare = OpenCompareWindow();
  Control<QCheckBox>(compare, "chkAnalisarDados")->setChecked(true);

  Click(compare, "pbCompara");
  auto* table = Control<QLabel>(compare, "lblTabela");
  const QString analysing = QStringLiteral("Análise de riscos: tabela 1 de 2: CLIENTES");
  AnswerUntil([&] { return table->text() == analysing; });
  QCOMPARE(table->text(), analysing);
  QCOMPARE(Control<QProgressBar>(compare, "prgTabelas")->maximum(), 2);
  QCOMPARE(Control<QProgressBar>(compare, "prgTabelas")->value(), 1);

  QElapsedTimer waited;
  waited.start();
  const auto seen = ClickAnswering(compare, "pbCancelar", [compare] { return !compare->Running(); });
  QVERIFY2(waited.elapsed() < 10000, "the frozen server held the cancelled analysis");
  QCOMPARE(seen.size(), std::size_t{1});
  QVERIFY2(seen[0].text.startsWith(QStringLiteral("Análise de riscos cancelada.")), qPrintable(seen[0].text));
  QCOMPARE(table->text(), QStringLiteral("Análise de riscos cancelada. Tabelas: 2; instruções no script: 2."));
  QVERIFY(Control<QPushButton>(compare, "pbAnalise")->toolTip().isEmpty());
  // The script and the log are whole: the log is shown, and the update asks nothing.
  const auto viewers = vormeta::testing::OpenViewers();
  QCOMPARE(viewers.size(), std::size_t{1});
  QVERIFY(viewers[0].title.startsWith(QStringLiteral("log_dicionario.txt")));
  QCOMPARE(session_->UpdateQuestion(), std::nullopt);
  QFile analysis(QDir(places_->Home()).filePath(QStringLiteral("analise_riscos.txt")));
  QVERIFY(analysis.open(QIODevice::ReadOnly));
  QVERIFY(QString::fromLatin1(analysis.readAll()).contains(QStringLiteral("Erro -2147217842")));
}

// The analysis's one request of scans names its first table; the bar still
// ends full once the run has ended.
void DesktopWindowsTest::AFinishedAnalysisFillsTheBar() {
  server_ = std::make_unique<StandinServer>(OldServer());
  WriteInstallFile(QStringLiteral("dicionario.txt"), kShorterNameAndNewTable);
  LogIn(QString::fromStdString(server_->Password()));
  ChooseAndWait(1);
  CompareWindow* compare = OpenCompareWindow();
  Control<QCheckBox>(compare, "chkAnalisarDados")->setChecked(true);
  RunComparison(compare);
  QVERIFY2(Control<QLabel>(compare, "lblTabela")->text().startsWith(QStringLiteral("Comparação terminada.")),
           qPrintable(Control<QLabel>(compare, "lblTabela")->text()));
  const auto* bar = Control<QProgressBar>(compare, "prgTabelas");
  QVERIFY(bar->maximum() > 0);
  QCOMPARE(bar->value(), bar->maximum());
}

// Two people on one installation: what this session compared is not what
// the other's comparison left in the folder. The update window says so, and
// Iniciar asks with "Não" the default.
void DesktopWindowsTest::TheUpdateAsksWhenAnotherComparisonRewroteTheScript() {
  server_ = std::make_unique<StandinServer>(OldServer());
  QVERIFY(places_->WriteWorkFile(QStringLiteral("Atualiza_Tabelas.bat"), "printf 'feito\\r\\n' > resultado.txt\n"));
  WriteInstallFile(QStringLiteral("dicionario.txt"), kShorterNameAndNewTable);
  LogIn(QString::fromStdString(server_->Password()));
  ChooseAndWait(1);
  QVERIFY(RunComparison(OpenCompareWindow()).empty());
  UpdateWindow* update = OpenUpdateWindow();
  QCOMPARE(Control<QLabel>(update, "lblServidor")->text(),
           QStringLiteral("Servidor: ") + QString::fromStdString(server_->SectionName()));
  QCOMPARE(Control<QLabel>(update, "lblBanco")->text(), QStringLiteral("Banco de dados: Vendas"));
  QCOMPARE(Control<QLabel>(update, "lblInstrucoes")->text(),
           QStringLiteral("2 instruções, gravadas pela comparação deste banco nesta sessão."));

  {
    DesktopSession other;
    other.LogIn(server_->SectionName(), "sa", vormeta::testing::AsSecret(server_->Password()));
    other.SelectDatabase("Estoque");
    WriteInstallFile(QStringLiteral("dicionario.txt"), kThreeNewTables);
    vormeta::Cancellation none;
    other.Compare(none, nullptr);
  }
  // The window sees the script change, without being asked.
  const QString rewritten = QStringLiteral("3 instruções: não é o script da comparação deste banco nesta sessão.");
  auto* statements = Control<QLabel>(update, "lblInstrucoes");
  AnswerUntil([&] { return statements->text() == rewritten; });
  QCOMPARE(statements->text(), rewritten);
  const auto declined = RunUpdate(update);
  QCOMPARE(declined.size(), std::size_t{1});
  QVERIFY2(declined[0].text.startsWith(QStringLiteral("O script não é o script que a comparação do banco de dados "
                                                      "Vendas gravou nesta sessão: ela gravou 2 instruções (")),
           qPrintable(declined[0].text));
  QVERIFY2(declined[0].text.contains(QStringLiteral("Banco de dados: Vendas\nScript: ") +
                                     QDir(places_->Home()).filePath(QStringLiteral("scripts/script_atualiza.sql")) +
                                     QStringLiteral(" (3 instruções)")),
           qPrintable(declined[0].text));
  QVERIFY(!QFile::exists(QDir(places_->WorkDir()).filePath(QStringLiteral("resultado.txt"))));
}

// While the batch runs the window says how far it has got; "Parar" asks
// first, saying what stopping does to the database, and "Não" lets it run.
void DesktopWindowsTest::ARunningBatchShowsItsProgressAndStopsOnlyWhenConfirmed() {
  server_ = std::make_unique<StandinServer>(OldServer());
  QVERIFY(places_->WriteWorkFile(QStringLiteral("Atualiza_Tabelas.bat"),
                                 "printf 'Instru\\303\\247\\303\\265es executadas: 1\\n'\nsleep 30\n"));
  WriteInstallFile(QStringLiteral("dicionario.txt"), kShorterNameAndNewTable);
  LogIn(QString::fromStdString(server_->Password()));
  ChooseAndWait(1);
  QVERIFY(RunComparison(OpenCompareWindow()).empty());
  UpdateWindow* update = OpenUpdateWindow();
  auto* progress = Control<QLabel>(update, "lblProgresso");

  Click(update, "cb_start");
  AnswerUntil([&] { return progress->text().startsWith(QStringLiteral("Instruções executadas: 1 de 2.")); });
  QVERIFY2(progress->text().startsWith(QStringLiteral("Instruções executadas: 1 de 2. Tempo: 0:0")),
           qPrintable(progress->text()));
  QVERIFY(update->Running());
  QVERIFY(!Control<QPushButton>(update, "cb_exit")->isEnabled());

  const auto kept = ClickAnswering(update, "cmdParar", [] { return true; });
  QCOMPARE(kept.size(), std::size_t{1});
  QVERIFY2(kept[0].text.startsWith(QStringLiteral("Parar a atualização do banco de dados Vendas no servidor ")),
           qPrintable(kept[0].text));
  QVERIFY(kept[0].text.contains(QStringLiteral("O banco de dados pode ficar atualizado pela metade")));
  QVERIFY(update->Running());

  QElapsedTimer waited;
  waited.start();
  const auto stopped = ClickAnswering(
      update, "cmdParar", [update] { return !update->Running(); }, Answer(QStringLiteral("Sim")));
  QVERIFY2(waited.elapsed() < 10000, "the batch went on after Parar");
  QCOMPARE(stopped.size(), std::size_t{3});
  QCOMPARE(stopped[1].text,
           QStringLiteral("Atualização interrompida: o banco de dados pode ter ficado atualizado pela metade"));
  QVERIFY(stopped[2].text.contains(QStringLiteral("resultado.txt")));  // the batch left none
  QVERIFY2(progress->text().startsWith(QStringLiteral("Interrompida. Instruções executadas: 1 de 2.")),
           qPrintable(progress->text()));
}

// A login given up with "Disconectar" is no error; the password stays, selected, for another try.
void DesktopWindowsTest::ALoginTheUserGaveUpShowsNoError() {
  StandinOptions silent;
  silent.silent = true;
  server_ = std::make_unique<StandinServer>(silent);
  qputenv("VORMETA_LOGIN_TIMEOUT", "60");
  LoginWindow* login = StartProgram();
  qunsetenv("VORMETA_LOGIN_TIMEOUT");
  auto* password = Control<QLineEdit>(login, "txtPasswd");
  QTest::keyClicks(password, QStringLiteral("segredo"));
  Click(login, "cmdOK");
  QVERIFY(login->Busy());
  const auto seen = ClickAnswering(login, "cmdDisconnect", [login] { return !login->Busy(); });
  QVERIFY(!login->Busy());
  QVERIFY(seen.empty());
  QVERIFY(login->isVisible());
  QCOMPARE(password->selectedText(), QStringLiteral("segredo"));
}

void DesktopWindowsTest::WindowsAreAsDesigned() {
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
      {"frmSQLScript", "lblConexao", nullptr, {240, 1560, 7335, 255}},
      {"frmCompara", "", "Compara Bancos de Dados", {0, 0, 4680, 3240}},
      {"frmCompara", "lblBanco", nullptr, {480, 120, 3615, 495}},
      {"frmCompara", "pbCompara", "Iniciar comparação de bancos de dados", {480, 1200, 3615, 375}},
      {"frmDirList", "", "Atualizar Tabelas", {0, 0, 7200, 3345}},
      {"frmDirList", "lblServidor", nullptr, {720, 120, 6240, 255}},
      {"frmDirList", "lblBanco", nullptr, {720, 420, 6240, 255}},
      {"frmDirList", "cb_start", "Iniciar", {720, 840, 1335, 375}},
      {"frmDirList", "lblScript", nullptr, {2400, 840, 4560, 495}},
      {"frmDirList", "lblInstrucoes", nullptr, {2400, 1380, 4560, 495}},
      {"frmDirList", "cb_exit", "Sair", {720, 1920, 1335, 375}},
      {"frmDirList", "cmdVerScript", "Ver script", {2400, 1920, 1335, 375}},
      {"frmDirList", "cmdParar", "Parar", {5625, 2820, 1335, 375}},
  };
  server_ = std::make_unique<StandinServer>(OldServer());
  LogIn(QString::fromStdString(server_->Password()));
  QVERIFY(OpenCompareWindow());
  QVERIFY(OpenUpdateWindow());
  for (const auto& row : expected) {
    QWidget* window = FindWindow(row.window);
    QVERIFY2(window, row.window);
    QWidget* widget = *row.control ? Control<QWidget>(window, row.control) : window;
    const double x = widget->logicalDpiX() / 1440.0;
    const double y = widget->logicalDpiY() / 1440.0;
    const QRect place(qRound(row.twips.x() * x), qRound(row.twips.y() * y), qRound(row.twips.width() * x),
                      qRound(row.twips.height() * y));
    const QString where = QStringLiteral("%1.%2").arg(row.window, row.control);
    QVERIFY2(widget->size() == place.size(), qPrintable(where));
    if (*row.control) QVERIFY2(widget->pos() == place.topLeft(), qPrintable(where));
    const QVariant caption = widget->isWindow() ? widget->windowTitle() : widget->property("text");
    if (row.caption && caption.isValid()) QVERIFY2(caption.toString() == QString::fromUtf8(row.caption), qPrintable(where));
  }
  QWidget* login = FindWindow("frmSQLServersLogin");
  QVERIFY(login->windowFlags().testFlag(Qt::CustomizeWindowHint));
  QVERIFY(!login->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!login->windowFlags().testFlag(Qt::WindowSystemMenuHint));
  QVERIFY(Control<QWidget>(login, "chkAuthentication")->isHidden());
  QVERIFY(!Control<QWidget>(login, "txtUsername")->isEnabled());
  QCOMPARE(Control<QLineEdit>(login, "txtPasswd")->echoMode(), QLineEdit::Password);
}

QTEST_MAIN(DesktopWindowsTest)
#include "desktop_windows_test.moc"
