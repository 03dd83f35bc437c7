#pragma once

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>

#include "cancellation.h"
#include "desktop_session.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vormeta::ui {

class BackgroundWork;

// The table update window (frmDirList): names what the update acts on (the
// server, the selected database, the script and its statements, and whether
// it is the one this session's comparison of that database wrote), shows
// the script ("Ver script"), and runs Atualiza_Tabelas.bat from the current
// directory off the window's thread, after asking when the script may not
// be that database's. While the batch runs it shows the statements executed
// so far (when the batch says them) and the time, and offers "Parar" behind
// a question; then it says how the batch ended and shows the resultado.txt
// it leaves behind.
class UpdateWindow : public QWidget {
  Q_OBJECT

 public:
  explicit UpdateWindow(std::shared_ptr<DesktopSession> session);
  ~UpdateWindow() override;

  bool Running() const;
  // Names the server, the selected database and the script as they are now,
  // unless the batch runs (then what it runs on stays).
  void ShowTarget();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void OnStartClicked();
  void OnStopClicked();
  void OnShowScriptClicked();
  void OnBatchEnded(const DesktopSession::UpdateOutcome& outcome);
  void ShowProgress();

  std::shared_ptr<DesktopSession> session_;
  BackgroundWork* work_;
  std::shared_ptr<Cancellation> stop_;
  std::shared_ptr<std::atomic<std::int64_t>> executed_;  // -1 until the batch says
  std::int64_t statements_ = 0;                          // of the script being run
  bool stopping_ = false;
  QString running_on_;
  QTimer refresh_;
  QElapsedTimer elapsed_;
  // The script and its folder: another comparison, here or in another
  // session, may rewrite the script while the window is open.
  QFileSystemWatcher script_watch_;
  QTimer script_changed_;

  QPushButton* start_;
  QPushButton* exit_;
  QLabel* server_;
  QLabel* database_;
  QLabel* script_;
  QLabel* statements_label_;
  QPushButton* show_script_;
  QProgressBar* progress_bar_;
  QLabel* progress_;
  QPushButton* stop_button_;
};

// What the update window says of a batch's end.
QString UpdateEndText(const DesktopSession::UpdateOutcome& outcome);

}  // namespace vormeta::ui
