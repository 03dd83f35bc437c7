#include "text_viewer.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>

#include "failure.h"
#include "modal_driver.h"
#include "window_support.h"

using vormeta::testing::ModalDriver;
using vormeta::testing::ModalSeen;
using vormeta::ui::TextViewer;

class TextViewerTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void OpenShowsEveryLineAfterCrLf_data();
  void OpenShowsEveryLineAfterCrLf();
  void EachFileIsAWindowOfItsOwn();
  void SQLScriptReadsBackWhatWasWritten_data();
  void SQLScriptReadsBackWhatWasWritten();
  void WindowAndTextBoxAreAsDesigned();
  void TextBoxFillsClientAreaButKeepsItsSizeWhileMinimized();
  void FindGoesFromMatchToMatchAndWrapsRound();
  void AFindWithNoMatchSaysSoAndStaysWhereItWas();
  void SaveAsWritesACopyOfWhatWasShown();
  void SaveAsOntoTheFileShownWritesNothing_data();
  void SaveAsOntoTheFileShownWritesNothing();
  void UnreadableFileFailsBeforeAnyWindow();

 private:
  QString WriteFile(const QByteArray& bytes, const QString& name = QStringLiteral("shown.txt")) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
  }
  static QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // "Salvar como..." in viewer, its file dialog answered with target (the
  // question before replacing a file answered yes); the windows it opened.
  static std::vector<ModalSeen> SaveAs(TextViewer* viewer, const QString& target) {
    ModalDriver driver([target](QWidget& modal) {
      if (auto* dialog = qobject_cast<QFileDialog*>(&modal)) {
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->selectFile(target);
        static_cast<QDialog*>(dialog)->accept();
      }
    });
    viewer->findChild<QPushButton*>(QStringLiteral("cmdSalvarComo"))->click();
    return driver.Seen();
  }

  QTemporaryDir dir_;
};

void TextViewerTest::init() { QApplication::setQuitOnLastWindowClosed(false); }

void TextViewerTest::cleanup() {
  TextViewer::CloseAll();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TextViewerTest::OpenShowsEveryLineAfterCrLf_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("shown");
  QTest::newRow("empty file") << QByteArray() << QString();
  QTest::newRow("one line, no terminator") << QByteArray("abc") << QStringLiteral("\r\nabc");
  QTest::newRow("last line ends in CR LF") << QByteArray("abc\r\n") << QStringLiteral("\r\nabc");
  QTest::newRow("two lines") << QByteArray("one\r\ntwo") << QStringLiteral("\r\none\r\ntwo");
  QTest::newRow("lone LF and lone CR") << QByteArray("one\ntwo\rthree\n") << QStringLiteral("\r\none\r\ntwo\r\nthree");
  QTest::newRow("empty line kept") << QByteArray("\"a\"\r\n\r\n\"b\"\r\n") << QStringLiteral("\r\n\"a\"\r\n\r\n\"b\"");
  QTest::newRow("Windows-1252") << QByteArray("Atualiza\xe7\xe3o \x80") << QStringLiteral("\r\nAtualização €");
}

// Shown at once, blocking nothing: its owner goes on answering.
void TextViewerTest::OpenShowsEveryLineAfterCrLf() {
  QFETCH(QByteArray, file);
  QFETCH(QString, shown);
  const QString path = WriteFile(file);
  QWidget owner;
  owner.show();

  ModalDriver driver;
  TextViewer* viewer = TextViewer::Open(path, &owner);
  QVERIFY(viewer->isVisible());
  QVERIFY(viewer->isWindow());
  QVERIFY(!viewer->isModal());
  QVERIFY(!QApplication::activeModalWidget());
  QVERIFY(driver.Seen().empty());
  QCOMPARE(viewer->objectName(), QStringLiteral("frmShowScript"));
  QCOMPARE(viewer->windowTitle(), QStringLiteral("shown.txt — ") + dir_.path());
  QCOMPARE(viewer->SQLScript(), shown);
  QVERIFY(owner.isEnabled());
}

// The log and the risk analysis side by side; the same file again is the
// same window, reading the file anew.
void TextViewerTest::EachFileIsAWindowOfItsOwn() {
  const QString log = WriteFile("\"log\"\r\n", QStringLiteral("log.txt"));
  const QString analysis = WriteFile("riscos\r\n", QStringLiteral("analise.txt"));
  TextViewer* first = TextViewer::Open(log, nullptr);
  TextViewer* second = TextViewer::Open(analysis, nullptr);
  QVERIFY(first != second);
  QCOMPARE(TextViewer::OpenViewers(), (QList<TextViewer*>{first, second}));
  QVERIFY(first->isVisible() && second->isVisible());

  WriteFile("\"log novo\"\r\n", QStringLiteral("log.txt"));
  QCOMPARE(TextViewer::Open(dir_.filePath(QStringLiteral("./log.txt")), nullptr), first);
  QCOMPARE(first->SQLScript(), QStringLiteral("\r\n\"log novo\""));
  QCOMPARE(TextViewer::OpenViewers().size(), 2);
}

void TextViewerTest::SQLScriptReadsBackWhatWasWritten_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("empty") << QString();
  QTest::newRow("viewer text") << QStringLiteral("\r\n\"Processando tabela CLIENTES\"\r\n\"fim\"");
  QTest::newRow("trailing CR LF and blanks") << QStringLiteral("a  \r\n\r\n  b\r\n");
}

void TextViewerTest::SQLScriptReadsBackWhatWasWritten() {
  QFETCH(QString, text);
  TextViewer viewer;
  viewer.setProperty("SQLScript", text);
  QCOMPARE(viewer.property("SQLScript").toString(), text);
}

// Read-only, fixed-width, about 100 columns by 30 lines within the screen.
void TextViewerTest::WindowAndTextBoxAreAsDesigned() {
  TextViewer viewer;
  auto* text_box = viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtScriptText"));
  QVERIFY(text_box);
  QVERIFY(QFontInfo(text_box->font()).fixedPitch());
  const QFontMetrics metrics(text_box->font());
  const QSize screen = viewer.screen()->availableGeometry().size();
  QVERIFY(viewer.width() >= std::min(metrics.horizontalAdvance(QLatin1Char('M')) * 100, screen.width() * 9 / 10));
  QVERIFY(viewer.height() >= std::min(metrics.lineSpacing() * 30, screen.height() * 9 / 10));
  QVERIFY(viewer.width() <= screen.width() && viewer.height() <= screen.height());
  QCOMPARE(text_box->lineWrapMode(), QPlainTextEdit::NoWrap);
  QCOMPARE(text_box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QCOMPARE(text_box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QVERIFY(text_box->isReadOnly());
  QCOMPARE(text_box->textCursor().position(), 0);
}

// The text box takes the client area above the find bar.
void TextViewerTest::TextBoxFillsClientAreaButKeepsItsSizeWhileMinimized() {
  TextViewer viewer;
  auto* text_box = viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtScriptText"));
  auto* find = viewer.findChild<QLineEdit*>(QStringLiteral("txtLocalizar"));
  viewer.show();
  viewer.resize(400, 250);
  QCOMPARE(text_box->geometry().topLeft(), QPoint(0, 0));
  QCOMPARE(text_box->width(), 400);
  const int bar = 250 - text_box->height();
  QVERIFY(bar > 0 && bar < 60);
  QVERIFY(find->geometry().top() >= text_box->geometry().bottom());

  viewer.setWindowState(Qt::WindowMinimized);
  viewer.resize(100, 80);
  QCOMPARE(text_box->geometry(), QRect(0, 0, 400, 250 - bar));

  viewer.setWindowState(Qt::WindowNoState);
  viewer.resize(300, 200);
  QCOMPARE(text_box->geometry(), QRect(0, 0, 300, 200 - bar));
}

void TextViewerTest::FindGoesFromMatchToMatchAndWrapsRound() {
  TextViewer viewer;
  viewer.SetSQLScript(QStringLiteral("\r\n\"Processando tabela A\"\r\n\"x\"\r\n\"Processando tabela B\""));
  viewer.show();
  viewer.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&viewer));
  auto* text_box = viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtScriptText"));
  auto* find = viewer.findChild<QLineEdit*>(QStringLiteral("txtLocalizar"));
  QTest::keyClick(&viewer, Qt::Key_F, Qt::ControlModifier);
  QVERIFY(find->hasFocus());
  QTest::keyClicks(find, QStringLiteral("Processando"));
  const QList<int> lines = {1, 3, 1};  // the third search wraps round to the first match
  for (const int line : lines) {
    QTest::keyClick(&viewer, Qt::Key_F3);
    QCOMPARE(text_box->textCursor().selectedText(), QStringLiteral("Processando"));
    QCOMPARE(text_box->textCursor().blockNumber(), line);
  }
}

void TextViewerTest::AFindWithNoMatchSaysSoAndStaysWhereItWas() {
  TextViewer viewer;
  viewer.SetSQLScript(QStringLiteral("\r\n\"Processando tabela A\"\r\n\"x\"\r\n\"Processando tabela B\""));
  viewer.show();
  auto* text_box = viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtScriptText"));
  auto* find = viewer.findChild<QLineEdit*>(QStringLiteral("txtLocalizar"));
  auto* said = viewer.findChild<QLabel*>(QStringLiteral("lblLocalizar"));
  find->setText(QStringLiteral("tabela B"));
  QTest::keyClick(find, Qt::Key_Return);
  QCOMPARE(text_box->textCursor().blockNumber(), 3);
  QVERIFY(said->text().isEmpty());

  find->setText(QStringLiteral("inexistente"));
  QTest::keyClick(find, Qt::Key_Return);
  QCOMPARE(said->text(), QStringLiteral("Não encontrado"));
  QCOMPARE(text_box->textCursor().blockNumber(), 3);
  QCOMPARE(text_box->textCursor().selectedText(), QStringLiteral("tabela B"));
  find->setText(QStringLiteral("x"));
  QVERIFY(said->text().isEmpty());
}

// The copy is the file as it was read and shown, whatever became of the file since.
void TextViewerTest::SaveAsWritesACopyOfWhatWasShown() {
  const QByteArray bytes("\"A\xe7\xe3o\"\r\n\"fim\"\r\n");
  const QString path = WriteFile(bytes);
  TextViewer* viewer = TextViewer::Open(path, nullptr);
  WriteFile("reescrito por outra comparação\r\n");
  const QString target = dir_.filePath(QStringLiteral("copia.txt"));
  WriteFile("uma cópia antiga\r\n", QStringLiteral("copia.txt"));
  const auto seen = SaveAs(viewer, target);
  QCOMPARE(seen.size(), std::size_t{1});
  QCOMPARE(seen[0].name, QStringLiteral("dlgSalvarComo"));
  QCOMPARE(ReadFile(target), bytes);
  QCOMPARE(ReadFile(path), QByteArray("reescrito por outra comparação\r\n"));
}

void TextViewerTest::SaveAsOntoTheFileShownWritesNothing_data() {
  QTest::addColumn<QString>("target");  // how the file shown is named in the dialog
  QTest::newRow("its own path") << QStringLiteral("shown.txt");
  QTest::newRow("through the parent folder") << QStringLiteral("sub/../shown.txt");
  QTest::newRow("a symbolic link to it") << QStringLiteral("atalho.txt");
  QTest::newRow("a second hard link to it") << QStringLiteral("outro_nome.txt");
}

// The same file however it is named: said, and nothing written, removed or replaced.
void TextViewerTest::SaveAsOntoTheFileShownWritesNothing() {
  QFETCH(QString, target);
  const QByteArray bytes("\"log\"\r\n");
  const QString path = WriteFile(bytes);
  QDir(dir_.path()).mkpath(QStringLiteral("sub"));
  QFile::remove(dir_.filePath(QStringLiteral("atalho.txt")));
  QFile::remove(dir_.filePath(QStringLiteral("outro_nome.txt")));
  QVERIFY(QFile::link(path, dir_.filePath(QStringLiteral("atalho.txt"))));
  std::filesystem::create_hard_link(QFile::encodeName(path).toStdString(),
                                    QFile::encodeName(dir_.filePath(QStringLiteral("outro_nome.txt"))).toStdString());
  struct stat before {};
  QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);

  TextViewer* viewer = TextViewer::Open(path, nullptr);
  const auto seen = SaveAs(viewer, dir_.filePath(target));
  QCOMPARE(seen.size(), std::size_t{2});
  QVERIFY2(seen[1].text.contains(QStringLiteral("é o próprio arquivo mostrado: nada foi gravado.")),
           qPrintable(seen[1].text));
  struct stat after {};
  QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
  QCOMPARE(after.st_ino, before.st_ino);
  QCOMPARE(ReadFile(path), bytes);
  QVERIFY(QFileInfo(dir_.filePath(QStringLiteral("atalho.txt"))).isSymLink());
}

void TextViewerTest::UnreadableFileFailsBeforeAnyWindow() {
  const QString path = dir_.filePath(QStringLiteral("nao_existe.txt"));
  ModalDriver driver;
  try {
    TextViewer::Open(path, nullptr);
    QFAIL("a missing file was shown");
  } catch (const vormeta::Failure& failure) {
    QVERIFY2(QString::fromStdString(failure.Description()).contains(QStringLiteral("nao_existe.txt")),
             failure.Description().c_str());
  }
  QVERIFY(driver.Seen().empty());
  QVERIFY(TextViewer::OpenViewers().isEmpty());
}

QTEST_MAIN(TextViewerTest)
#include "text_viewer_test.moc"
