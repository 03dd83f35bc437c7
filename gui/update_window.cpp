#include "update_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QScreen>

#include "background_work.h"
#include "text_viewer.h"
#include "window_support.h"

namespace vormeta::ui {

namespace {

const char kResultFile[] = "resultado.txt";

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

QString UpdateEndText(const DesktopSession::UpdateOutcome& outcome) {
  QString text = outcome.exit_code == 0 ? QStringLiteral("Atualização terminada")
                                        : QStringLiteral("Atualização terminada com erro (código %1)").arg(outcome.exit_code);
  if (outcome.server_errors == 1) {
    text += QStringLiteral("\n\nO servidor informou 1 erro em %1.").arg(QLatin1String(kResultFile));
  } else if (outcome.server_errors > 1) {
    text += QStringLiteral("\n\nO servidor informou %1 erros em %2.").arg(outcome.server_errors).arg(QLatin1String(kResultFile));
  }
  return text;
}

UpdateWindow::UpdateWindow(std::shared_ptr<DesktopSession> session)
    : session_(std::move(session)),
      work_(new BackgroundWork(*this)),
      start_(new QPushButton(QStringLiteral("Iniciar"), this)),
      exit_(new QPushButton(QStringLiteral("Sair"), this)) {
  setObjectName(QStringLiteral("frmDirList"));
  setWindowTitle(QStringLiteral("Atualizar Tabelas"));
  setAttribute(Qt::WA_DeleteOnClose);
  SetClientSizeInTwips(*this, 3420, 3345);
  UseMenuBackground(*this);
  CentreOnScreen(*this);

  start_->setObjectName(QStringLiteral("cb_start"));
  PlaceInTwips(*start_, 720, 840, 1335, 375);
  exit_->setObjectName(QStringLiteral("cb_exit"));
  PlaceInTwips(*exit_, 720, 1920, 1335, 375);

  connect(start_, &QPushButton::clicked, this, &UpdateWindow::OnStartClicked);
  connect(exit_, &QPushButton::clicked, this, &QWidget::close);
  OnEnter(*this, [this] { start_->click(); });
  OnEscape(*this, [this] { exit_->click(); });
}

UpdateWindow::~UpdateWindow() = default;

bool UpdateWindow::Running() const { return work_->Busy(); }

void UpdateWindow::OnStartClicked() {
  if (Running()) return;
  if (session_->ComparisonRunning()) {
    ShowMessage(this, QStringLiteral("Uma comparação está em andamento: a atualização espera que ela termine."));
    return;
  }
  if (const auto question = session_->UpdateQuestion(); question && !AskYesNo(this, QString::fromStdString(*question))) {
    return;
  }
  auto outcome = std::make_shared<DesktopSession::UpdateOutcome>();
  start_->setEnabled(false);
  exit_->setEnabled(false);
  work_->Start([session = session_, outcome] { *outcome = session->RunUpdate(); },
               [this, outcome](const std::optional<Failure>& failure) {
                 start_->setEnabled(true);
                 exit_->setEnabled(true);
                 if (failure) {
                   ShowDescription(this, *failure);
                   return;
                 }
                 OnBatchEnded(*outcome);
               });
}

void UpdateWindow::OnBatchEnded(const DesktopSession::UpdateOutcome& outcome) {
  ShowMessage(this, UpdateEndText(outcome));
  try {
    TextViewer::LoadTextFile(QString::fromLatin1(kResultFile), this);
  } catch (const Failure& failure) {
    ShowDescription(this, failure);
  }
}

// The batch changes the database: the window stays until it has ended.
void UpdateWindow::closeEvent(QCloseEvent* event) {
  if (Running()) {
    ShowMessage(this, QStringLiteral("A atualização está em andamento: aguarde o fim do arquivo de lote."));
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace vormeta::ui
