#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "desktop_session.h"
#include "failure.h"
#include "login_window.h"
#include "window_support.h"

int main(int argc, char* argv[]) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vormeta %s\n", VORMETA_VERSION);
    return 0;
  }
#ifdef SIGXFSZ
  // A file-size limit must become a write failure that the windows report,
  // not a signal that kills the program.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  QApplication application(argc, argv);
  // Message boxes without a title of their own show this name; settings
  // (the last server chosen) are kept under it.
  QApplication::setApplicationName(QStringLiteral("Vormeta"));
  QApplication::setOrganizationName(QStringLiteral("Vormeta"));
  // Qt's own texts (the file dialogs, the question before replacing a file)
  // in Portuguese, as the program's; Debian has them in qt6-translations-l10n.
  QTranslator qt_texts;
  if (qt_texts.load(QStringLiteral("qtbase_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qt_texts);
  }
  int status = 1;
  try {
    const auto session = std::make_shared<vormeta::DesktopSession>();
    (new vormeta::ui::LoginWindow(session))->show();
    status = QApplication::exec();
    session->End();
  } catch (const vormeta::Failure& failure) {
    vormeta::ui::ShowFailure(nullptr, failure);
  }
  // A connection given up on may still have a thread inside the driver: end
  // without the teardown it could race with.
  std::fflush(nullptr);
  std::_Exit(status);
}
