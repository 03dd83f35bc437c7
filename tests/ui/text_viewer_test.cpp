#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "failure.h"
#include "modal_driver.h"
#include "text_viewer.h"
#include "window_support.h"

using vormeta::testing::ModalDriver;
using vormeta::ui::TextViewer;

class TextViewerTest : public QObject {
  Q_OBJECT

 private slots:
  void LoadTextFileShowsEveryLineAfterCrLf_data();
  void LoadTextFileShowsEveryLineAfterCrLf();
  void SQLScriptReadsBackWhatWasWritten_data();
  void SQLScriptReadsBackWhatWasWritten();
  void WindowAndTextBoxAreAsDesigned();
  void TextBoxFillsClientAreaButKeepsItsSizeWhileMinimized();
  void FindGoesFromMatchToMatchAndWrapsRound();
  void SaveAsCopiesTheFileByteForByte();
  void UnreadableFileFailsBeforeAnyWindow();

 private:
  QString WriteFile(const QByteArray& bytes) {
    const QString path = dir_.filePath(QStringLiteral("shown.txt"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
  }

  QTemporaryDir dir_;
};

void TextViewerTest::LoadTextFileShowsEveryLineAfterCrLf_data() {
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

void TextViewerTest::LoadTextFileShowsEveryLineAfterCrLf() {
  QFETCH(QByteArray, file);
  QFETCH(QString, shown);
  const QString path = WriteFile(file);
  QWidget owner;
  owner.setObjectName(QStringLiteral("owner"));
  owner.show();

  ModalDriver driver;
  TextViewer::LoadTextFile(path, &owner);

  QCOMPARE(driver.Seen().size(), std::size_t{1});
  const auto& viewer = driver.Seen().front();
  QCOMPARE(viewer.name, QStringLiteral("frmShowScript"));
  QCOMPARE(viewer.title, QStringLiteral("shown.txt — ") + dir_.path());
  QCOMPARE(viewer.owner, QStringLiteral("owner"));
  QCOMPARE(viewer.text, shown);
  QVERIFY(owner.findChildren<TextViewer*>().isEmpty());  // unloaded on close
}

void TextViewerTest::SQLScriptReadsBackWhatWasWritten_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("empty") << QString();
  QTest::newRow("viewer text") << QStringLiteral("\r\n\"Processando tabela CLIENTES\"\r\n\"fim\"");
  QTest::newRow("trailing CR LF and blanks") << QStringLiteral("a  \r\n\r\n  b\r\n");
}

void TextViewerTest::SQLScriptReadsBackWhatWasWritten() {
  QFETCH(QString, text);
  TextViewer viewer(nullptr);
  viewer.setProperty("SQLScript", text);
  QCOMPARE(viewer.property("SQLScript").toString(), text);
}

// Read-only, fixed-width, about 100 columns by 30 lines within the screen.
void TextViewerTest::WindowAndTextBoxAreAsDesigned() {
  TextViewer viewer(nullptr);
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
  TextViewer viewer(nullptr);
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
  TextViewer viewer(nullptr);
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

void TextViewerTest::SaveAsCopiesTheFileByteForByte() {
  const QByteArray bytes("\"A\xe7\xe3o\"\r\n\"fim\"\r\n");
  const QString path = WriteFile(bytes);
  const QString target = dir_.filePath(QStringLiteral("copia.txt"));
  QWidget owner;
  // Once the viewer shows, "Salvar como..." is clicked and its file dialog
  // answered with the target; then the viewer is closed. Timers of their
  // own, since each click runs a nested event loop.
  QTimer::singleShot(100, [&] {
    QWidget* viewer = QApplication::activeModalWidget();
    QTimer::singleShot(100, [&] {
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(target);
        QMetaObject::invokeMethod(dialog, "accept");
      }
    });
    viewer->findChild<QPushButton*>(QStringLiteral("cmdSalvarComo"))->click();
    viewer->close();
  });
  TextViewer::LoadTextFile(path, &owner);
  QFile copy(target);
  QVERIFY(copy.open(QIODevice::ReadOnly));
  QCOMPARE(copy.readAll(), bytes);
}

void TextViewerTest::UnreadableFileFailsBeforeAnyWindow() {
  const QString path = dir_.filePath(QStringLiteral("nao_existe.txt"));
  ModalDriver driver;
  try {
    TextViewer::LoadTextFile(path, nullptr);
    QFAIL("a missing file was shown");
  } catch (const vormeta::Failure& failure) {
    QVERIFY2(QString::fromStdString(failure.Description()).contains(QStringLiteral("nao_existe.txt")),
             failure.Description().c_str());
  }
  QVERIFY(driver.Seen().empty());
}

QTEST_MAIN(TextViewerTest)
#include "text_viewer_test.moc"
