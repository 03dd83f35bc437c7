#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "desktop_session.h"
#include "failure.h"
#include "login_window.h"
#include "process_environment.h"
#include "run_files.h"
#include "text_file.h"
#include "window_support.h"

#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

namespace {

// The menu's start: the update batch and its result are those of the folder
// the comparisons write into.
void EnterFolder(const std::string& folder) {
#ifdef _WIN32
  const int failed = _wchdir(vormeta::text::FileSystemPath(folder).c_str());
#else
  const int failed = chdir(folder.c_str());
#endif
  if (failed != 0) throw vormeta::Failure(vormeta::failure_number::kPathNotFound, "Pasta não encontrada: " + folder);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vormeta %s\n", VORMETA_VERSION);
    return 0;
  }
  // The password typed at the login stays in this process until it ends.
  vormeta::process::KeepMemoryPrivate();
  const bool in_work_folder = argc == 2 && std::strcmp(argv[1], "--in-work-folder") == 0;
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
    const std::string folder = vormeta::PrepareInstallDir();
    if (in_work_folder) EnterFolder(folder);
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
