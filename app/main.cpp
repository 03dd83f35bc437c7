#include <QApplication>
#include <csignal>

#include "failure.h"
#include "frm_sql_servers_login.h"
#include "window_support.h"

int main(int argc, char* argv[]) {
#ifdef SIGXFSZ
  // A file-size limit must become a write failure that the windows report,
  // not a signal that kills the program.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  QApplication application(argc, argv);
  // Message boxes without a title of their own show this name.
  QApplication::setApplicationName(QStringLiteral("Vormeta"));
  try {
    (new vormeta::FrmSQLServersLogin)->show();
  } catch (const vormeta::Failure& failure) {
    vormeta::ui::ShowMessage(nullptr, vormeta::ui::FailureText(failure));
    return 1;
  }
  return QApplication::exec();
}
