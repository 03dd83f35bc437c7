/*
 * Checks that FrmDirList passes each value to Atualiza_Tabelas.bat as exactly one argument, and
 * that the finish message and then the result viewer follow. init makes a fresh temporary
 * directory current, and cleanup restores the previous one, so the batch and resultado.txt are
 * written and read by bare name inside it. ClickStart opens the single window with a callback that
 * supplies the values, clicks cb_start under a ModalDriver and returns what that driver recorded.
 * Other tests cover the single-instance rule, the layout in twips and the cmd.exe line built by
 * CommandProcessorLine.
 */
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "batch_runner.h"
#include "failure.h"
#include "frm_dir_list.h"
#include "modal_driver.h"
#include "window_support.h"

using vormeta::testing::ModalDriver;
using vormeta::update::BatchArguments;
using vormeta::update::FrmDirList;

namespace {

// Writes the count of its arguments and each of them, one a line; runs
// nothing else.
const char kEchoBatch[] = "printf '%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" > resultado.txt\n";

}  // namespace

class FrmDirListTest : public QObject {
  Q_OBJECT

 private slots:
  // The application name is what the finish message carries as its title, checked as "Vormeta"
  // below.
  void initTestCase() { QApplication::setApplicationName(QStringLiteral("Vormeta")); }
  void init();
  void cleanup();
  void EachValueReachesTheBatchAsOneArgument_data();
  void EachValueReachesTheBatchAsOneArgument();
  void MissingBatchIsReportedByName();
  void MissingResultIsReportedByName();
  void WindowExistsOnceAndSairUnloadsIt();
  void WindowAndButtonsAreAsDesigned();
  void CommandProcessorQuotesEveryValue_data();
  void CommandProcessorQuotesEveryValue();
  void CommandProcessorRefusesLineBreaks();

 private:
  // Truncate matters because the same file name is rewritten in every test that supplies a batch.
  void WriteBatch(const QByteArray& body) {
    QFile batch(dir_->filePath(QStringLiteral("Atualiza_Tabelas.bat")));
    batch.open(QIODevice::WriteOnly | QIODevice::Truncate);
    batch.write(body);
  }

  // The lambda captures the values by copy, so it stays valid after this call. The driver is built
  // before the click so that it records every modal window the click opens, in the order they
  // opened.
  std::vector<vormeta::testing::ModalSeen> ClickStart(const BatchArguments& values) {
    FrmDirList* window = FrmDirList::Open([values] { return values; });
    ModalDriver driver;
    window->findChild<QPushButton*>(QStringLiteral("cb_start"))->click();
    return driver.Seen();
  }

  // Held by pointer so that init can make a new directory for each test and cleanup can remove it.
  std::unique_ptr<QTemporaryDir> dir_;
  QString previous_dir_;
};

void FrmDirListTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  previous_dir_ = QDir::currentPath();
  QDir::setCurrent(dir_->path());
}

// Deleting the instance makes the next test's Open build a new window. The working directory is
// restored before dir_ is reset, so the directory being removed is no longer current.
void FrmDirListTest::cleanup() {
  if (FrmDirList::Instance()) delete FrmDirList::Instance();
  QDir::setCurrent(previous_dir_);
  dir_.reset();
}

// The separator and substitution rows would create marker files if any shell interpreted them. The
// empty-database row checks that an empty middle value still counts as the second argument.
void FrmDirListTest::EachValueReachesTheBatchAsOneArgument_data() {
  QTest::addColumn<QString>("server");
  QTest::addColumn<QString>("database");
  QTest::addColumn<QString>("password");
  QTest::newRow("plain") << "srv01" << "Vendas" << "Senha#1";
  QTest::newRow("spaces and quotes") << "my server" << "a \"b\" 'c'" << "p w\"'";
  QTest::newRow("separators") << "s; touch marker1" << "d & touch marker2" << "p | touch marker3";
  QTest::newRow("substitutions") << "$(touch marker1)" << "`touch marker2`" << "${HOME}%PATH%";
  QTest::newRow("empty password") << "srv01" << "Vendas" << "";
  QTest::newRow("empty database keeps its place") << "srv01" << "" << "x";
  QTest::newRow("Windows-1252 letters") << "servidor" << "Produção" << "çã";
}

void FrmDirListTest::EachValueReachesTheBatchAsOneArgument() {
  QFETCH(QString, server);
  QFETCH(QString, database);
  QFETCH(QString, password);
  WriteBatch(kEchoBatch);

  const auto seen = ClickStart({server.toStdString(), database.toStdString(), password.toStdString()});

  // Exactly two modal windows are expected: the finish message first, then the viewer owned by
  // frmDirList.
  QCOMPARE(seen.size(), std::size_t{2});
  QCOMPARE(seen[0].name, QStringLiteral("QMessageBox"));
  QCOMPARE(seen[0].text, QStringLiteral("Atualização terminada"));
  QCOMPARE(seen[0].title, QStringLiteral("Vormeta"));
  QCOMPARE(seen[0].buttons, 1);
  QVERIFY(!seen[0].icon);
  QCOMPARE(seen[1].name, QStringLiteral("frmShowScript"));
  QCOMPARE(seen[1].owner, QStringLiteral("frmDirList"));
  // The batch wrote UTF-8 that the viewer reads as Windows-1252: compare bytes.
  const QByteArray expected = "\r\n3\r\n" + server.toUtf8() + "\r\n" + database.toUtf8() + "\r\n" + password.toUtf8();
  // Worked example for the empty-password row: the batch writes "3\nsrv01\nVendas\n\n", and the
  // viewer shows it as "\r\n3\r\nsrv01\r\nVendas\r\n". Every non-ASCII byte in these rows is 0xA0
  // or higher, where Windows-1252 and Latin-1 agree, so toLatin1 gives back the UTF-8 bytes the
  // batch wrote.
  QCOMPARE(seen[1].text.toLatin1(), expected);
  // A marker file exists only if some row's separator or substitution was run instead of being
  // passed through as text.
  const QStringList markers = QDir(dir_->path()).entryList({QStringLiteral("marker*")});
  QVERIFY2(markers.isEmpty(), qPrintable(markers.join(' ')));
}

// No batch is written here, so the single message must name the missing file, and the window stays
// open.
void FrmDirListTest::MissingBatchIsReportedByName() {
  const auto seen = ClickStart({"srv01", "Vendas", "x"});
  QCOMPARE(seen.size(), std::size_t{1});
  QVERIFY2(seen[0].text.contains(QStringLiteral("Atualiza_Tabelas.bat")), qPrintable(seen[0].text));
  QVERIFY(FrmDirList::Instance()->isVisible());
}

// The batch exits without writing resultado.txt. The finish message still appears, and a message
// box naming the result file takes the viewer's place.
void FrmDirListTest::MissingResultIsReportedByName() {
  WriteBatch("exit 3\n");
  const auto seen = ClickStart({"srv01", "Vendas", "x"});
  QCOMPARE(seen.size(), std::size_t{2});
  QCOMPARE(seen[0].text, QStringLiteral("Atualização terminada"));
  QVERIFY2(seen[1].text.contains(QStringLiteral("resultado.txt")), qPrintable(seen[1].text));
  QCOMPARE(seen[1].name, QStringLiteral("QMessageBox"));
}

// A second Open returns the same pointer while the first window exists. The cb_exit click defers
// the deletion, so the posted DeferredDelete events are sent before Instance is checked for null.
void FrmDirListTest::WindowExistsOnceAndSairUnloadsIt() {
  FrmDirList* first = FrmDirList::Open([] { return BatchArguments{}; });
  QCOMPARE(FrmDirList::Open([] { return BatchArguments{}; }), first);
  first->findChild<QPushButton*>(QStringLiteral("cb_exit"))->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(!FrmDirList::Instance());
}

void FrmDirListTest::WindowAndButtonsAreAsDesigned() {
  FrmDirList* window = FrmDirList::Open([] { return BatchArguments{}; });
  using vormeta::ui::TwipsToPixelsX;
  using vormeta::ui::TwipsToPixelsY;
  // The window's own conversion is used on each axis, so the expected pixels follow the DPI of the
  // screen the test runs on.
  const auto twips = [window](int left, int top, int width, int height) {
    return QRect(TwipsToPixelsX(*window, left), TwipsToPixelsY(*window, top), TwipsToPixelsX(*window, width),
                 TwipsToPixelsY(*window, height));
  };
  QCOMPARE(window->windowTitle(), QStringLiteral("Atualizar Tabelas"));
  QCOMPARE(window->size(), twips(0, 0, 3420, 3345).size());
  const struct {
    const char* name;
    const char* caption;
    QRect place;
  } buttons[] = {{"cb_start", "Iniciar", twips(720, 840, 1335, 375)}, {"cb_exit", "Sair", twips(720, 1920, 1335, 375)}};
  for (const auto& expected : buttons) {
    auto* button = window->findChild<QPushButton*>(QString::fromLatin1(expected.name));
    QVERIFY2(button, expected.name);
    QCOMPARE(button->text(), QString::fromUtf8(expected.caption));
    QCOMPARE(button->geometry(), expected.place);
  }
}

// Expected argument per value: a value with no special characters goes through unquoted, while any
// other value is wrapped in quotes with each inner quote doubled. An empty value becomes "" so
// that the values after it keep their positions.
void FrmDirListTest::CommandProcessorQuotesEveryValue_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("argument");
  QTest::newRow("plain goes as it is") << "srv-01.x:1433\\I_2#$*+?@/" << "srv-01.x:1433\\I_2#$*+?@/";
  QTest::newRow("empty is kept") << "" << "\"\"";
  QTest::newRow("space") << "a b" << "\"a b\"";
  QTest::newRow("quote doubled") << "a\"&calc&\"" << "\"a\"\"&calc&\"\"\"";
  QTest::newRow("percent cannot expand") << "%PATH%" << "\"%%cd:~,%PATH%%cd:~,%\"";
  QTest::newRow("command characters") << "a&b|c<d>e^f" << "\"a&b|c<d>e^f\"";
}

// Worked example for the space row: the value "a b" gives cmd.exe /e:ON /v:OFF /d /c
// ""Atualiza_Tabelas.bat" "a b" x". /v:OFF turns off delayed expansion, /d skips AutoRun commands,
// and the outer pair of quotes around the whole command is the pair cmd /c strips.
void FrmDirListTest::CommandProcessorQuotesEveryValue() {
  QFETCH(QString, value);
  QFETCH(QString, argument);
  const std::string line = vormeta::update::CommandProcessorLine("Atualiza_Tabelas.bat", {value.toStdString(), "x"});
  QCOMPARE(QString::fromStdString(line),
           QStringLiteral("cmd.exe /e:ON /v:OFF /d /c \"\"Atualiza_Tabelas.bat\" ") + argument + " x\"");
}

// A CR or an LF in any value must throw Failure instead of producing a line. Both are tried here
// in the third position.
void FrmDirListTest::CommandProcessorRefusesLineBreaks() {
  for (const char* value : {"a\rb", "a\nb"}) {
    QVERIFY_THROWS_EXCEPTION(vormeta::Failure,
                             vormeta::update::CommandProcessorLine("Atualiza_Tabelas.bat", {"s", "d", value}));
  }
}

QTEST_MAIN(FrmDirListTest)
#include "tst_frm_dir_list.moc"
