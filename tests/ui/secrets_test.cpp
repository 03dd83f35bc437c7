#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <memory>

#include "compare_window.h"
#include "desktop_session.h"
#include "login_window.h"
#include "main_window.h"
#include "session_support.h"
#include "standin_server.h"
#include "test_system.h"
#include "update_window.h"

using vormeta::testing::AnswerUntil;
using vormeta::testing::Click;
using vormeta::testing::ClickAnswering;
using vormeta::testing::Control;
using vormeta::testing::FindWindow;
using vormeta::testing::ProgramPlaces;
using vormeta::testing::StandinOptions;
using vormeta::testing::StandinServer;
using vormeta::ui::CompareWindow;
using vormeta::ui::LoginWindow;
using vormeta::ui::MainWindow;
using vormeta::ui::UpdateWindow;

namespace {

// Non-ASCII, and with characters a connection string must quote. No "}":
// beside a ";" it would go in braces, where FreeTDS before 1.4 reads the
// doubled "}}" as two characters.
const QByteArray kPasswordUtf8 = "S3gr3d0-\xC3\x9Anico;{x";
const QByteArray kPasswordWindows1252 = "S3gr3d0-\xDAnico;{x";
// Its ASCII start, found whatever the encoding of the rest.
const QByteArray kPasswordStem = "S3gr3d0";

// One column to alter and one table to create, so that the script has statements.
const QByteArray kDictionary =
    "\"CLIENTES\"|\"CODIGO\"|1|\"int\"|4|10|0|\"NOT NULL\"|\"\"\r\n"
    "\"CLIENTES\"|\"NOME\"|2|\"varchar\"|60|60|0|\"NULL\"|\"\"\r\n"
    "\"NOVA\"|\"ID\"|1|\"int\"|4|10|0|\"NOT NULL\"|\"\"\r\n";

const char kBatchStdout[] = "lote-na-saida-padrao";
const char kBatchStderr[] = "lote-na-saida-de-erro";

// Keeps its arguments, then the password in its environment, NUL-terminated,
// in argument_file (outside the folders the test scans), leaves a
// resultado.txt without them, and prints a line on each output so that the
// test sees its capture working.
QByteArray BatchText(const QString& argument_file) {
  return "printf '%s\\0' \"$@\" \"${VORMETA_PASSWORD-}\" > '" + QFile::encodeName(argument_file) + "'\n" +
         "printf 'Tabelas atualizadas\\r\\n' > resultado.txt\n" +
         "echo " + kBatchStdout + "\n" +
         "echo " + kBatchStderr + " >&2\n";
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool HoldsPassword(const QByteArray& bytes) {
  return bytes.contains(kPasswordUtf8) || bytes.contains(kPasswordWindows1252) || bytes.contains(kPasswordStem);
}

// Every file under dir, hidden ones included, by path relative to dir.
QMap<QString, QByteArray> FilesUnder(const QString& dir) {
  QMap<QString, QByteArray> files;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files.insert(QDir(dir).relativeFilePath(path), ReadAll(path));
  }
  return files;
}

// Points standard output and standard error at files in dir and records
// every message that reaches Qt's handler, until Stop.
class OutputCapture {
 public:
  explicit OutputCapture(const QString& dir)
      : out_path_(dir + QStringLiteral("/stdout")), err_path_(dir + QStringLiteral("/stderr")) {
    std::fflush(nullptr);
    out_ = Redirect(1, out_path_);
    err_ = Redirect(2, err_path_);
    messages_.clear();
    previous_handler_ = qInstallMessageHandler(&Record);
  }
  // A test that fails while capturing would otherwise say nothing.
  ~OutputCapture() {
    if (!active_) return;
    Stop();
    if (!QTest::currentTestFailed()) return;
    std::fputs(Stdout().constData(), stdout);
    std::fputs(Stderr().constData(), stderr);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  void Stop() {
    if (!active_) return;
    active_ = false;
    qInstallMessageHandler(previous_handler_);
    std::fflush(nullptr);
    out_.reset();
    err_.reset();
  }

  QByteArray Stdout() const { return ReadAll(out_path_); }
  QByteArray Stderr() const { return ReadAll(err_path_); }
  static const QStringList& Messages() { return messages_; }

 private:
  static std::unique_ptr<vormeta::testing::RedirectedOutput> Redirect(int fd, const QString& path) {
    return std::make_unique<vormeta::testing::RedirectedOutput>(fd, vormeta::testing::PathFromUtf8(path.toStdString()));
  }
  static void Record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    messages_ << message;
    if (previous_handler_) previous_handler_(type, context, message);
  }

  static inline QStringList messages_;
  static inline QtMessageHandler previous_handler_ = nullptr;
  QString out_path_;
  QString err_path_;
  std::unique_ptr<vormeta::testing::RedirectedOutput> out_;
  std::unique_ptr<vormeta::testing::RedirectedOutput> err_;
  bool active_ = true;
};

}  // namespace

class SecretsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();
  void PasswordReachesOnlyTheBatch();

 private:
  std::unique_ptr<StandinServer> server_;
  std::unique_ptr<ProgramPlaces> places_;
};

void SecretsTest::initTestCase() {
  vormeta::testing::PrepareApplication();
  QSettings().clear();
}

void SecretsTest::cleanup() {
  vormeta::testing::EndProgram();
  server_.reset();
  places_.reset();
}

void SecretsTest::PasswordReachesOnlyTheBatch() {
  StandinOptions options;
  options.password = kPasswordUtf8.toStdString();
  options.version = vormeta::testing::kOldVersion;
  // Started before the capture: what the stand-in prints is not the program's.
  server_ = std::make_unique<StandinServer>(options);
  places_ = std::make_unique<ProgramPlaces>();
  QTemporaryDir outside;
  const QString argument_file = outside.filePath(QStringLiteral("argumentos"));
  QVERIFY(places_->WriteInstallFile(QStringLiteral("dicionario.txt"), kDictionary));
  {
    QFile batch(QDir(places_->WorkDir()).filePath(QStringLiteral("Atualiza_Tabelas.bat")));
    QVERIFY(batch.open(QIODevice::WriteOnly));
    QVERIFY(batch.write(BatchText(argument_file)) > 0);
  }

  OutputCapture capture(outside.path());

  auto session = std::make_shared<vormeta::DesktopSession>();
  auto* login = new LoginWindow(session);
  login->show();
  QTest::keyClicks(Control<QLineEdit>(login, "txtPasswd"), QString::fromUtf8(kPasswordUtf8));
  const auto login_seen = ClickAnswering(login, "cmdOK", [login] { return !login->Busy(); });
  QCOMPARE(login_seen.size(), std::size_t{1});
  QCOMPARE(login_seen[0].text, QStringLiteral("Conectado como usuário: sa"));
  auto* main = FindWindow<MainWindow>("frmSQLScript");
  QVERIFY(main && main->isVisible());
  auto* databases = Control<QComboBox>(main, "cboDatabases");
  vormeta::testing::Choose(databases, databases->findText(QStringLiteral("Vendas")));
  AnswerUntil([main] { return !main->Busy(); });
  QCOMPARE(databases->currentText(), QStringLiteral("Vendas"));

  Click(main, "CmdCompara");
  auto* compare = FindWindow<CompareWindow>("frmCompara");
  QVERIFY(ClickAnswering(compare, "pbCompara", [compare] { return !compare->Running(); }).empty());
  const auto log = vormeta::testing::OpenViewers();
  QCOMPARE(log.size(), std::size_t{1});
  QVERIFY2(log[0].text.contains(QStringLiteral("Processando tabela CLIENTES")), qPrintable(log[0].text));

  QVERIFY(ClickAnswering(main, "cmdSQLScript", [main] { return !main->Busy(); }).empty());
  auto* update_window = FindWindow<UpdateWindow>("frmDirList");
  const auto update = ClickAnswering(update_window, "cb_start", [update_window] { return !update_window->Running(); });
  QCOMPARE(update.size(), std::size_t{1});
  QCOMPARE(update[0].text, QStringLiteral("Atualização terminada"));
  QCOMPARE(vormeta::testing::OpenViewers().back().text, QStringLiteral("\r\nTabelas atualizadas"));

  Click(main, "Command1");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(QApplication::topLevelWidgets().isEmpty());
  session.reset();
  capture.Stop();

  // The capture saw what the program passed on, the batch's lines included.
  const QByteArray out = capture.Stdout();
  const QByteArray err = capture.Stderr();
  QVERIFY2(out.contains(kBatchStdout), out.constData());
  QVERIFY2(err.contains(kBatchStderr), err.constData());
  QVERIFY2(!HoldsPassword(out), "standard output");
  QVERIFY2(!HoldsPassword(err), "standard error");
  for (const QString& message : OutputCapture::Messages()) {
    QVERIFY2(!HoldsPassword(message.toUtf8()), "a Qt message");
  }

  const auto home_files = FilesUnder(places_->Home());
  for (const char* written : {"dicionario.txt", "log_dicionario.txt", "scripts/script_atualiza.sql"}) {
    QVERIFY2(home_files.contains(QString::fromLatin1(written)), written);
  }
  QVERIFY(home_files.value(QStringLiteral("scripts/script_atualiza.sql")).contains("NOVA"));
  const auto work_files = FilesUnder(places_->WorkDir());
  QVERIFY(work_files.contains(QStringLiteral("Atualiza_Tabelas.bat")));
  QVERIFY(work_files.contains(QStringLiteral("resultado.txt")));
  for (const auto& files : {home_files, work_files}) {
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
      QVERIFY2(!HoldsPassword(file.value()), qPrintable(file.key()));
    }
  }

  const QByteArrayList arguments = ReadAll(argument_file).split('\0');
  // Never on the batch's command line, which any user reads on Linux.
  QCOMPARE(arguments,
           (QByteArrayList{QByteArray::fromStdString(server_->SectionName()), "Vendas", "", kPasswordUtf8, ""}));
}

QTEST_MAIN(SecretsTest)
#include "secrets_test.moc"
