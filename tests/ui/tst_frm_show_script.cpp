/*
 * Tests FrmShowScript, the modal text viewer. LoadTextFile reads a file as Windows-1252, shows
 * every line after a CR LF in a window owned by the given widget, and leaves no viewer behind once
 * it closes. It must also throw Failure before any window opens when the file cannot be read.
 * Other tests check that the SQLScript property returns text unchanged, the layout in twips, and
 * that the text box follows resizing except while the window is minimized. WriteFile writes into a
 * single temporary directory shared by every test of the object.
 */
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "failure.h"
#include "frm_show_script.h"
#include "modal_driver.h"
#include "window_support.h"

using vormeta::testing::ModalDriver;
using vormeta::viewer::FrmShowScript;

class FrmShowScriptTest : public QObject {
  Q_OBJECT

 private slots:
  void LoadTextFileShowsEveryLineAfterCrLf_data();
  void LoadTextFileShowsEveryLineAfterCrLf();
  void SQLScriptReadsBackWhatWasWritten_data();
  void SQLScriptReadsBackWhatWasWritten();
  void WindowAndTextBoxAreAsDesigned();
  void TextBoxFillsClientAreaButKeepsItsSizeWhileMinimized();
  void UnreadableFileFailsBeforeAnyWindow();

 private:
  // Every row writes the same file name. Truncate keeps the tail of a longer earlier row from
  // surviving into a shorter one.
  QString WriteFile(const QByteArray& bytes) {
    const QString path = dir_.filePath(QStringLiteral("shown.txt"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
  }

  QTemporaryDir dir_;
};

// The rules these rows fix: every line, including the first, is preceded by CR LF; the final
// terminator is dropped; a lone LF or a lone CR also ends a line; an empty line inside the file is
// kept; an empty file shows nothing at all. For example, "one\ntwo\rthree\n" gives three lines,
// each preceded by CR LF.
void FrmShowScriptTest::LoadTextFileShowsEveryLineAfterCrLf_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("shown");
  QTest::newRow("empty file") << QByteArray() << QString();
  QTest::newRow("one line, no terminator") << QByteArray("abc") << QStringLiteral("\r\nabc");
  QTest::newRow("last line ends in CR LF") << QByteArray("abc\r\n") << QStringLiteral("\r\nabc");
  QTest::newRow("two lines") << QByteArray("one\r\ntwo") << QStringLiteral("\r\none\r\ntwo");
  QTest::newRow("lone LF and lone CR") << QByteArray("one\ntwo\rthree\n") << QStringLiteral("\r\none\r\ntwo\r\nthree");
  QTest::newRow("empty line kept") << QByteArray("\"a\"\r\n\r\n\"b\"\r\n") << QStringLiteral("\r\n\"a\"\r\n\r\n\"b\"");
  // The expected text holds the bytes as Windows-1252 reads them, including 0x80, which Latin-1
  // would not map to a printable character.
  QTest::newRow("Windows-1252") << QByteArray("Atualiza\xe7\xe3o \x80") << QStringLiteral("\r\nAtualização €");
}

void FrmShowScriptTest::LoadTextFileShowsEveryLineAfterCrLf() {
  QFETCH(QByteArray, file);
  QFETCH(QString, shown);
  const QString path = WriteFile(file);
  // The owner is shown and named, so the test can check that the viewer reports it as its owner.
  QWidget owner;
  owner.setObjectName(QStringLiteral("owner"));
  owner.show();

  ModalDriver driver;
  // By the time LoadTextFile returns, the driver has seen the viewer and closed it, so its record
  // can be checked right away.
  FrmShowScript::LoadTextFile(path, &owner);

  QCOMPARE(driver.Seen().size(), std::size_t{1});
  const auto& viewer = driver.Seen().front();
  QCOMPARE(viewer.name, QStringLiteral("frmShowScript"));
  QCOMPARE(viewer.title, QStringLiteral("SQL Script"));
  QCOMPARE(viewer.owner, QStringLiteral("owner"));
  QCOMPARE(viewer.text, shown);
  // No FrmShowScript child remains, so closing deletes the viewer instead of only hiding it.
  QVERIFY(owner.findChildren<FrmShowScript*>().isEmpty());  // unloaded on close
}

void FrmShowScriptTest::SQLScriptReadsBackWhatWasWritten_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("empty") << QString();
  QTest::newRow("viewer text") << QStringLiteral("\r\n\"Processando tabela CLIENTES\"\r\n\"fim\"");
  // Trailing CR LF and surrounding blanks must come back as written; the property trims nothing.
  QTest::newRow("trailing CR LF and blanks") << QStringLiteral("a  \r\n\r\n  b\r\n");
}

void FrmShowScriptTest::SQLScriptReadsBackWhatWasWritten() {
  QFETCH(QString, text);
  FrmShowScript viewer(nullptr);
  viewer.setProperty("SQLScript", text);
  QCOMPARE(viewer.property("SQLScript").toString(), text);
}

void FrmShowScriptTest::WindowAndTextBoxAreAsDesigned() {
  FrmShowScript viewer(nullptr);
  auto* text_box = viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtScriptText"));
  QVERIFY(text_box);
  // 5055 by 3075 twips, converted with the viewer's own DPI.
  QCOMPARE(viewer.size(), QSize(vormeta::ui::TwipsToPixelsX(viewer, 5055), vormeta::ui::TwipsToPixelsY(viewer, 3075)));
  QCOMPARE(text_box->font().family(), QStringLiteral("Arial"));
  QCOMPARE(text_box->font().pointSizeF(), 9.75);
  QCOMPARE(text_box->lineWrapMode(), QPlainTextEdit::NoWrap);
  QCOMPARE(text_box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QCOMPARE(text_box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // The box stays editable, and its cursor starts at the beginning of the text.
  QVERIFY(!text_box->isReadOnly());
  QCOMPARE(text_box->textCursor().position(), 0);
}

void FrmShowScriptTest::TextBoxFillsClientAreaButKeepsItsSizeWhileMinimized() {
  FrmShowScript viewer(nullptr);
  auto* text_box = viewer.findChild<QPlainTextEdit*>(QStringLiteral("txtScriptText"));
  viewer.show();
  viewer.resize(400, 250);
  QCOMPARE(text_box->geometry(), QRect(0, 0, 400, 250));

  // While minimized, a resize leaves the box at its last normal size of 400 by 250. After the
  // window is restored, the box follows resizes again.
  viewer.setWindowState(Qt::WindowMinimized);
  viewer.resize(100, 80);
  QCOMPARE(text_box->geometry(), QRect(0, 0, 400, 250));

  viewer.setWindowState(Qt::WindowNoState);
  viewer.resize(300, 200);
  QCOMPARE(text_box->geometry(), QRect(0, 0, 300, 200));
}

void FrmShowScriptTest::UnreadableFileFailsBeforeAnyWindow() {
  const QString path = dir_.filePath(QStringLiteral("nao_existe.txt"));
  // The driver exists before the call, so an empty record shows that no window of any kind opened
  // before the Failure.
  ModalDriver driver;
  try {
    FrmShowScript::LoadTextFile(path, nullptr);
    QFAIL("a missing file was shown");
  } catch (const vormeta::Failure& failure) {
    QVERIFY2(QString::fromStdString(failure.Description()).contains(QStringLiteral("nao_existe.txt")),
             failure.Description().c_str());
  }
  QVERIFY(driver.Seen().empty());
}

QTEST_MAIN(FrmShowScriptTest)
#include "tst_frm_show_script.moc"
