#pragma once

#include <QWidget>
#include <memory>

#include "desktop_session.h"

class QPushButton;

namespace vormeta::ui {

class BackgroundWork;

// The table update window (frmDirList): runs Atualiza_Tabelas.bat from the current directory for the
// selected database, off the window's thread, after asking when the script
// may not be that database's; says how the batch ended and shows the
// resultado.txt it leaves behind.
class UpdateWindow : public QWidget {
  Q_OBJECT

 public:
  explicit UpdateWindow(std::shared_ptr<DesktopSession> session);
  ~UpdateWindow() override;

  bool Running() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnStartClicked();
  void OnBatchEnded(const DesktopSession::UpdateOutcome& outcome);

  std::shared_ptr<DesktopSession> session_;
  BackgroundWork* work_;
  QPushButton* start_;
  QPushButton* exit_;
};

// What the update window says of a batch's end.
QString UpdateEndText(const DesktopSession::UpdateOutcome& outcome);

}  // namespace vormeta::ui
