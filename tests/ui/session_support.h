#pragma once

#include <QApplication>
#include <QByteArray>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "desktop_session.h"
#include "login_window.h"
#include "modal_driver.h"
#include "text_viewer.h"

// What the whole-session tests share: the places the program works in, the
// user's steps, waiting for work off the windows' thread, and the program's
// end between tests.
namespace vormeta::testing {

// A server of SQL Server 2008 R2, which still accepts level 80.
inline constexpr char kOldVersion[] = "10.50.1600.1";

// CLIENTES of the stand-in's Vendas as the database has it: a comparison finds nothing.
inline const QByteArray kClientesDictionary =
    "\"CLIENTES\"|\"CODIGO\"|1|\"int\"|4|10|0|\"NOT NULL\"|\"\"\r\n"
    "\"CLIENTES\"|\"NOME\"|2|\"varchar\"|40|40|0|\"NULL\"|\"\"\r\n";
inline constexpr int kWorkTimeoutMs = 60000;
// What a window shows once its work has ended, posted for the next turn of
// the event loop, is still answered within this.
inline constexpr int kSettleMs = 100;

template <typename Child>
Child* Control(QWidget* window, const char* name) {
  Child* child = window ? window->findChild<Child*>(QString::fromLatin1(name)) : nullptr;
  if (!child) qFatal("no control %s", name);
  return child;
}

// The program's open window of that name, or nullptr.
template <typename Window = QWidget>
Window* FindWindow(const char* name) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == QLatin1String(name)) return qobject_cast<Window*>(window);
  }
  return nullptr;
}

// The application as the program names it, its settings (the last server)
// in a folder of this test process's own (the ui tests run side by side,
// and Qt's test mode gives them one folder), and the test going on after
// the program's last window closes.
inline void PrepareApplication() {
  QApplication::setApplicationName(QStringLiteral("Vormeta"));
  QApplication::setOrganizationName(QStringLiteral("Vormeta"));
  QStandardPaths::setTestModeEnabled(true);
  static QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  QApplication::setQuitOnLastWindowClosed(false);
}

inline void Click(QWidget* window, const char* name) { Control<QPushButton>(window, name)->click(); }

// Answers the modal windows that open until done() holds (bounded in time).
inline std::vector<ModalSeen> AnswerUntil(const std::function<bool()>& done, ModalDriver::Hook hook = {}) {
  ModalDriver driver(std::move(hook));
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < kWorkTimeoutMs) QTest::qWait(10);
  if (!done()) qWarning("the work did not end within %d ms", kWorkTimeoutMs);
  QTest::qWait(kSettleMs);
  return driver.Seen();
}

// Clicks a button and answers the modal windows its work opens, until done().
inline std::vector<ModalSeen> ClickAnswering(QWidget* window, const char* name, const std::function<bool()>& done,
                                             ModalDriver::Hook hook = {}) {
  ModalDriver driver(std::move(hook));
  Click(window, name);
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < kWorkTimeoutMs) QTest::qWait(10);
  if (!done()) qWarning("the work of %s did not end within %d ms", name, kWorkTimeoutMs);
  QTest::qWait(kSettleMs);
  return driver.Seen();
}

// A text viewer open, as the user sees it.
struct ViewerSeen {
  QString title;
  QString text;  // SQLScript: every line after CR LF
};

// The viewers open, in the order they opened.
inline std::vector<ViewerSeen> OpenViewers() {
  std::vector<ViewerSeen> seen;
  for (const ui::TextViewer* viewer : ui::TextViewer::OpenViewers())
    seen.push_back({viewer->windowTitle(), viewer->SQLScript()});
  return seen;
}

inline void CloseViewers() {
  ui::TextViewer::CloseAll();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A user's pick of an entry in the open list.
inline void Choose(QComboBox* list, int index) {
  list->setCurrentIndex(index);
  emit list->activated(index);
}

// A temporary VORMETA_HOME (with its scripts folder) and a temporary current
// directory, for one test; the previous current directory comes back when
// this goes.
class ProgramPlaces {
 public:
  ProgramPlaces() : previous_dir_(QDir::currentPath()) {
    QDir(home_.path()).mkdir(QStringLiteral("scripts"));
    qputenv("VORMETA_HOME", home_.path().toLocal8Bit() + "/");
    QDir::setCurrent(work_dir_.path());
  }
  ~ProgramPlaces() { QDir::setCurrent(previous_dir_); }
  ProgramPlaces(const ProgramPlaces&) = delete;
  ProgramPlaces& operator=(const ProgramPlaces&) = delete;

  QString Home() const { return home_.path(); }
  QString WorkDir() const { return work_dir_.path(); }

  // A file of the installation, such as dicionario.txt, given its path under VORMETA_HOME.
  bool WriteInstallFile(const QString& name, const QByteArray& bytes) const {
    QFile file(home_.filePath(name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
  }
  bool WriteWorkFile(const QString& name, const QByteArray& bytes) const {
    QFile file(work_dir_.filePath(name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
  }

 private:
  QTemporaryDir home_;
  QTemporaryDir work_dir_;
  QString previous_dir_;
};

// Closes whatever windows the program left, so that the next test starts the
// program afresh.
inline void EndProgram() {
  for (QWidget* window : QApplication::topLevelWidgets()) window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace vormeta::testing
