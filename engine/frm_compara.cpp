#include "frm_compara.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>

#include "comparison_run.h"
#include "failure.h"
#include "frm_show_script.h"
#include "window_support.h"

namespace vormeta {

namespace {

QPointer<FrmCompara> loaded_window;

// The hourglass over the whole application until Restore or the end of scope.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { Restore(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
  void Restore() {
    if (active_) QApplication::restoreOverrideCursor();
    active_ = false;
  }

 private:
  bool active_ = true;
};

}  // namespace

FrmCompara::FrmCompara(ComparisonArgumentsReader read_arguments)
    : read_arguments_(std::move(read_arguments)),
      pbCompara_(new QPushButton(QStringLiteral("Iniciar comparação de bancos de dados"), this)) {
  setObjectName(QStringLiteral("frmCompara"));
  setWindowTitle(QStringLiteral("Compara Bancos de Dados"));
  setAttribute(Qt::WA_DeleteOnClose);
  ui::SetClientSizeInTwips(*this, 4680, 3240);

  pbCompara_->setObjectName(QStringLiteral("pbCompara"));
  ui::PlaceInTwips(*pbCompara_, 480, 1200, 3615, 375);
  connect(pbCompara_, &QPushButton::clicked, this, &FrmCompara::OnCompareClicked);
}

FrmCompara* FrmCompara::Open(ComparisonArgumentsReader read_arguments) {
  if (!loaded_window) loaded_window = new FrmCompara(std::move(read_arguments));
  loaded_window->show();
  loaded_window->raise();
  loaded_window->activateWindow();
  return loaded_window;
}

FrmCompara* FrmCompara::Instance() { return loaded_window; }

void FrmCompara::OnCompareClicked() {
  // The click lasts until the log viewer closes; a click that arrives
  // meanwhile must not start a second run.
  if (running_) return;
  running_ = true;
  RunAndShowLog();
  running_ = false;
}

void FrmCompara::RunAndShowLog() {
  WaitCursor hourglass;
  try {
    const ComparisonArguments values = read_arguments_();
    ComparisonRun(values.server, values.database, values.password);
    hourglass.Restore();
    viewer::FrmShowScript::LoadTextFile(QString::fromStdString(LogPath(InstallDir())), this);
  } catch (const Failure& failure) {
    hourglass.Restore();
    ui::ShowMessage(this, ui::FailureText(failure));
  }
}

}  // namespace vormeta
