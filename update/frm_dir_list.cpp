/*
 * Builds one window with two buttons. Clicking Iniciar reads the server, database and password
 * from the injected reader, runs the batch from the current directory and waits for it. It then
 * reports the end and shows the result file in a modal viewer. A Failure from reading the values
 * or running the batch shows its description and skips the viewer. The window deletes itself on
 * close; the guarded pointer then reads null, so the next Open builds a fresh one.
 */
#include "frm_dir_list.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include "batch_runner.h"
#include "failure.h"
#include "frm_show_script.h"
#include "window_support.h"

namespace vormeta::update {

namespace {

// Both names are relative, so the batch and its result are looked for in the process's current
// directory.
const char kBatchFile[] = "Atualiza_Tabelas.bat";
const char kResultFile[] = "resultado.txt";

// QPointer clears itself when the window is deleted on close, which is what lets Open and Instance
// tell whether one is loaded.
QPointer<FrmDirList> loaded_window;

void UseMenuBackground(QWidget& window) {
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QApplication::palette("QMenu").color(QPalette::Window));
  window.setPalette(palette);
  window.setAutoFillBackground(true);
}

void CentreOnScreen(QWidget& window) {
  const QRect screen = window.screen()->availableGeometry();
  window.move(screen.center() - window.rect().center());
}

}  // namespace

FrmDirList::FrmDirList(BatchArgumentsReader read_arguments)
    : read_arguments_(std::move(read_arguments)),
      cb_start_(new QPushButton(QStringLiteral("Iniciar"), this)),
      cb_exit_(new QPushButton(QStringLiteral("Sair"), this)) {
  setObjectName(QStringLiteral("frmDirList"));
  setWindowTitle(QStringLiteral("Atualizar Tabelas"));
  setAttribute(Qt::WA_DeleteOnClose);
  // At 96 dpi this is 3420*96/1440 = 228 by 3345*96/1440 = 223 pixels.
  ui::SetClientSizeInTwips(*this, 3420, 3345);
  UseMenuBackground(*this);
  // Centring comes after sizing, since it uses the window's final rectangle.
  CentreOnScreen(*this);

  cb_start_->setObjectName(QStringLiteral("cb_start"));
  ui::PlaceInTwips(*cb_start_, 720, 840, 1335, 375);
  cb_exit_->setObjectName(QStringLiteral("cb_exit"));
  ui::PlaceInTwips(*cb_exit_, 720, 1920, 1335, 375);

  connect(cb_start_, &QPushButton::clicked, this, &FrmDirList::OnStartClicked);
  connect(cb_exit_, &QPushButton::clicked, this, &QWidget::close);
}

FrmDirList* FrmDirList::Open(BatchArgumentsReader read_arguments) {
  // The reader is only used when a window is built; an already loaded window keeps its own and
  // this one is dropped.
  if (!loaded_window) loaded_window = new FrmDirList(std::move(read_arguments));
  loaded_window->show();
  loaded_window->raise();
  loaded_window->activateWindow();
  return loaded_window;
}

FrmDirList* FrmDirList::Instance() { return loaded_window; }

void FrmDirList::OnStartClicked() {
  try {
    const BatchArguments values = read_arguments_();
    // This blocks the window's thread until the batch ends; with an empty BatchWatch nothing can
    // stop it.
    RunBatchAndWait(kBatchFile, {values.server, values.database, values.password});
  } catch (const Failure& failure) {
    ui::ShowMessage(this, QString::fromStdString(failure.Description()));
    return;
  }
  ui::ShowMessage(this, QStringLiteral("Atualização terminada"));
  try {
    // The viewer opens only after the user dismisses the message box, and a missing result file
    // shows its failure instead.
    viewer::FrmShowScript::LoadTextFile(QString::fromLatin1(kResultFile), this);
  } catch (const Failure& failure) {
    ui::ShowMessage(this, QString::fromStdString(failure.Description()));
  }
}

}  // namespace vormeta::update
