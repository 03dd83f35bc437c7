// Enter and Escape in every window, as a keyboard user meets them: a table
// of the window, the control that has the focus and the key, and what
// follows. Against the SQL Server stand-in, one server for every row.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include "compare_window.h"
#include "desktop_session.h"
#include "login_window.h"
#include "main_window.h"
#include "modal_driver.h"
#include "session_support.h"
#include "standin_server.h"
#include "text_viewer.h"
#include "update_window.h"

using vormeta::DesktopSession;
using vormeta::testing::ClickAnswering;
using vormeta::testing::Control;
using vormeta::testing::FindWindow;
using vormeta::testing::kClientesDictionary;
using vormeta::testing::ModalDriver;
using vormeta::testing::ModalSeen;
using vormeta::testing::ProgramPlaces;
using vormeta::testing::StandinOptions;
using vormeta::testing::StandinServer;
using vormeta::ui::CompareWindow;
using vormeta::ui::LoginWindow;
using vormeta::ui::MainWindow;
using vormeta::ui::UpdateWindow;

class WindowKeysTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    vormeta::testing::PrepareApplication();
    StandinOptions options;
    options.version = vormeta::testing::kOldVersion;
    server_ = std::make_unique<StandinServer>(options);
  }
  void cleanupTestCase() { server_.reset(); }
  void init() {
    places_ = std::make_unique<ProgramPlaces>();
    QSettings().clear();
  }
  void cleanup() {
    vormeta::testing::EndProgram();
    session_.reset();
    places_.reset();
  }
  void EnterAndEscapeDoWhatTheFocusSays_data();
  void EnterAndEscapeDoWhatTheFocusSays();
  void TheComparisonWindowOpensOnItsButton();

 private:
  LoginWindow* StartProgram() {
    session_ = std::make_shared<DesktopSession>();
    auto* login = new LoginWindow(session_);
    login->show();
    return login;
  }
  void LogIn(const QString& password) {
    LoginWindow* login = StartProgram();
    QTest::keyClicks(Control<QLineEdit>(login, "txtPasswd"), password);
    ClickAnswering(login, "cmdOK", [login] { return !login->Busy(); });
  }
  static MainWindow* Main() { return FindWindow<MainWindow>("frmSQLScript"); }
  CompareWindow* OpenCompareWindow() {
    vormeta::testing::Click(Main(), "CmdCompara");
    return FindWindow<CompareWindow>("frmCompara");
  }
  UpdateWindow* OpenUpdateWindow() {
    MainWindow* main = Main();
    ClickAnswering(main, "cmdSQLScript", [main] { return !main->Busy(); });
    return FindWindow<UpdateWindow>("frmDirList");
  }
  static std::vector<ModalSeen> RunComparison(CompareWindow* compare) {
    return ClickAnswering(compare, "pbCompara", [compare] { return !compare->Running(); });
  }
  void WriteInstallFile(const QString& name, const QByteArray& bytes) {
    QVERIFY(places_->WriteInstallFile(name, bytes));
  }

  std::shared_ptr<DesktopSession> session_;
  // One server for every row: servers started and stopped in quick
  // succession while a driver handle lives leave the ODBC driver manager
  // reading a configuration already gone.
  std::unique_ptr<StandinServer> server_;
  std::unique_ptr<ProgramPlaces> places_;
};

void WindowKeysTest::EnterAndEscapeDoWhatTheFocusSays_data() {
  QTest::addColumn<QString>("window");
  QTest::addColumn<QString>("control");  // focused; for a question, the button
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("effect");
  const auto row = [](const char* window, const char* control, int key, const char* effect) {
    QTest::addRow("%s, %s, %s", window, control, key == Qt::Key_Escape ? "Escape" : "Enter")
        << QString::fromLatin1(window) << QString::fromLatin1(control) << key << QString::fromUtf8(effect);
  };
  row("frmSQLServersLogin", "txtPasswd", Qt::Key_Return, "logs in");
  row("frmSQLServersLogin", "txtServer", Qt::Key_Return, "logs in");
  row("frmSQLServersLogin", "cmdCancel", Qt::Key_Return, "ends the program");
  row("frmSQLServersLogin", "cmdDisconnect", Qt::Key_Return, "logs nobody in");
  row("frmSQLServersLogin", "txtServer (list open)", Qt::Key_Escape, "closes the list");
  row("frmSQLServersLogin", "txtServer", Qt::Key_Escape, "ends the program");
  row("frmSQLServersLogin", "txtPasswd", Qt::Key_Escape, "ends the program");
  row("frmSQLScript", "CmdCompara", Qt::Key_Return, "opens the comparison");
  row("frmSQLScript", "cboDatabases", Qt::Key_Escape, "does nothing");
  row("frmSQLScript", "Command1", Qt::Key_Return, "ends the program");
  row("frmCompara", "pbAnalise", Qt::Key_Return, "shows the analysis");
  row("frmCompara", "chkAnalisarDados", Qt::Key_Return, "ticks the box");
  row("frmCompara", "pbCompara", Qt::Key_Return, "compares");
  row("frmCompara", "pbCompara", Qt::Key_Escape, "closes the window");
  row("frmDirList", "cb_exit", Qt::Key_Return, "closes the window");
  row("frmDirList", "cmdVerScript", Qt::Key_Return, "shows the script");
  row("frmDirList", "cb_start", Qt::Key_Return, "runs the batch");
  row("frmDirList", "cb_start", Qt::Key_Escape, "closes the window");
  row("question", "Não", Qt::Key_Return, "runs nothing");
  row("question", "Sim", Qt::Key_Return, "runs the batch");
  row("frmShowScript", "txtLocalizar", Qt::Key_Return, "finds");
  row("frmShowScript", "cmdSalvarComo", Qt::Key_Return, "asks where to save");
  row("frmShowScript", "txtLocalizar", Qt::Key_Escape, "closes the window");
}

// The focused button answers Enter, the default one only when the focus is
// on no button; Escape closes an open list before anything else.
void WindowKeysTest::EnterAndEscapeDoWhatTheFocusSays() {
  QFETCH(QString, window);
  QFETCH(QString, control);
  QFETCH(int, key);
  QFETCH(QString, effect);
  StandinServer& server = *server_;
  WriteInstallFile(QStringLiteral("dicionario.txt"), kClientesDictionary);
  QVERIFY(places_->WriteWorkFile(QStringLiteral("Atualiza_Tabelas.bat"), "printf 'ok\\r\\n' > resultado.txt\n"));
  const QString result = QDir(places_->WorkDir()).filePath(QStringLiteral("resultado.txt"));

  // The program as far as the window of the row.
  QWidget* target = nullptr;
  if (window == QStringLiteral("frmSQLServersLogin")) {
    target = StartProgram();
    QTest::keyClicks(Control<QLineEdit>(target, "txtPasswd"), QString::fromStdString(server.Password()));
  } else if (window == QStringLiteral("frmShowScript")) {
    StartProgram();
    target = vormeta::ui::TextViewer::Open(QDir(places_->Home()).filePath(QStringLiteral("dicionario.txt")), nullptr);
    Control<QLineEdit>(target, "txtLocalizar")->setText(QStringLiteral("NOME"));
  } else {
    LogIn(QString::fromStdString(server.Password()));
    target = Main();
    if (window == QStringLiteral("frmCompara") || window == QStringLiteral("frmDirList")) {
      CompareWindow* compare = OpenCompareWindow();
      // One comparison already, so that "Ver análise de riscos" works and the update asks nothing.
      const auto compared = RunComparison(compare);
      QVERIFY2(compared.empty(), compared.empty() ? "" : qPrintable(compared.front().text));
      vormeta::testing::CloseViewers();
      target = compare;
    }
    if (window == QStringLiteral("frmDirList") || window == QStringLiteral("question")) target = OpenUpdateWindow();
  }
  QVERIFY(target);
  const std::size_t sent_before = server.SentLog().size();

  std::vector<ModalSeen> seen;
  if (window == QStringLiteral("question")) {
    // No comparison in this session: Iniciar asks first.
    seen = ClickAnswering(
        target, "cb_start", [&] { return !static_cast<UpdateWindow*>(target)->Running(); },
        [&](QWidget& modal) {
          auto* box = qobject_cast<QMessageBox*>(&modal);
          if (!box || !box->text().startsWith(QStringLiteral("Nenhuma comparação"))) return;
          for (QAbstractButton* button : box->buttons()) {
            if (button->text() == control) button->setFocus();
          }
          QTest::keyClick(box->focusWidget(), static_cast<Qt::Key>(key));
        });
  } else {
    target->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(target));
    QWidget* focused = nullptr;
    if (control == QStringLiteral("txtServer (list open)")) {
      auto* servers = Control<QComboBox>(target, "txtServer");
      servers->showPopup();
      QVERIFY(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 2000));
      QWidget* popup = QApplication::activePopupWidget();
      focused = popup->focusWidget() ? popup->focusWidget() : popup;
    } else {
      focused = Control<QWidget>(target, control.toLatin1().constData());
      focused->setFocus(Qt::TabFocusReason);
      QCOMPARE(QApplication::focusWidget(), focused);
    }
    ModalDriver driver;
    QTest::keyClick(focused, static_cast<Qt::Key>(key));
    // What the key started ends, or asks, within the bound.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 2000 &&
           ((Main() && Main()->Busy()) ||
            (FindWindow<CompareWindow>("frmCompara") && FindWindow<CompareWindow>("frmCompara")->Running()) ||
            (FindWindow<UpdateWindow>("frmDirList") && FindWindow<UpdateWindow>("frmDirList")->Running()))) {
      QTest::qWait(10);
    }
    QTest::qWait(vormeta::testing::kSettleMs);
    seen = driver.Seen();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  const auto viewers = vormeta::testing::OpenViewers();
  const bool window_open = FindWindow(window.toLatin1().constData()) != nullptr;
  if (effect == QStringLiteral("logs in")) {
    QVERIFY(Main() && Main()->isVisible());
  } else if (effect == QStringLiteral("ends the program")) {
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
  } else if (effect == QStringLiteral("logs nobody in")) {
    QVERIFY(!Main());
    QVERIFY(target->isVisible());
    QVERIFY(seen.empty());
  } else if (effect == QStringLiteral("closes the list")) {
    QVERIFY(!QApplication::activePopupWidget());
    QVERIFY(target->isVisible());
  } else if (effect == QStringLiteral("opens the comparison")) {
    QVERIFY(FindWindow("frmCompara") && FindWindow("frmCompara")->isVisible());
  } else if (effect == QStringLiteral("does nothing")) {
    QVERIFY(target->isVisible());
    QVERIFY(!FindWindow("frmCompara") && !FindWindow("frmDirList"));
    QVERIFY(seen.empty());
  } else if (effect == QStringLiteral("shows the analysis")) {
    QCOMPARE(viewers.size(), std::size_t{1});
    QVERIFY(viewers[0].title.startsWith(QStringLiteral("analise_riscos.txt")));
    QCOMPARE(server.SentLog().size(), sent_before);  // no comparison ran again
  } else if (effect == QStringLiteral("ticks the box")) {
    QVERIFY(Control<QCheckBox>(target, "chkAnalisarDados")->isChecked());
    QCOMPARE(server.SentLog().size(), sent_before);
    QVERIFY(viewers.empty());
  } else if (effect == QStringLiteral("compares")) {
    QVERIFY(server.SentLog().size() > sent_before);
    QCOMPARE(viewers.size(), std::size_t{1});
  } else if (effect == QStringLiteral("closes the window")) {
    QVERIFY(!window_open);
    QVERIFY(!QFile::exists(result));
  } else if (effect == QStringLiteral("shows the script")) {
    QCOMPARE(viewers.size(), std::size_t{1});
    QVERIFY(viewers[0].title.startsWith(QStringLiteral("script_atualiza.sql")));
    QVERIFY(!QFile::exists(result));
  } else if (effect == QStringLiteral("runs the batch")) {
    QVERIFY(QFile::exists(result));
  } else if (effect == QStringLiteral("runs nothing")) {
    QCOMPARE(seen.size(), std::size_t{1});
    QVERIFY(!QFile::exists(result));
  } else if (effect == QStringLiteral("finds")) {
    QCOMPARE(Control<QPlainTextEdit>(target, "txtScriptText")->textCursor().selectedText(), QStringLiteral("NOME"));
    QVERIFY(target->isVisible());
  } else if (effect == QStringLiteral("asks where to save")) {
    QCOMPARE(seen.size(), std::size_t{1});
    QCOMPARE(seen[0].name, QStringLiteral("dlgSalvarComo"));
  } else {
    QFAIL(qPrintable(QStringLiteral("no such effect: ") + effect));
  }
}

// Enter on a window just opened compares: the box above the button keeps
// what it says until the user goes to it.
void WindowKeysTest::TheComparisonWindowOpensOnItsButton() {
  LogIn(QString::fromStdString(server_->Password()));
  CompareWindow* compare = OpenCompareWindow();
  QVERIFY(compare);
  compare->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(compare));
  QCOMPARE(QApplication::focusWidget(), Control<QWidget>(compare, "pbCompara"));
}

QTEST_MAIN(WindowKeysTest)
#include "window_keys_test.moc"
