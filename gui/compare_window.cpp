#include "compare_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "background_work.h"
#include "risk_analysis.h"
#include "text_viewer.h"
#include "window_support.h"

namespace vormeta::ui {

namespace {

constexpr int kRefreshMilliseconds = 200;
const char kCancelReason[] = "Comparação cancelada pelo usuário.";

QString Elapsed(qint64 milliseconds) {
  const qint64 seconds = milliseconds / 1000;
  return QStringLiteral("Tempo: %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

void ProgressBoard::TableStarted(std::int64_t index, std::int64_t count, const std::string& table) {
  const std::lock_guard lock(mutex_);
  reading_ = {index, count, table};
}

void ProgressBoard::FilesWritten() {
  const std::lock_guard lock(mutex_);
  reading_.files_written = true;
}

ProgressBoard::Reading ProgressBoard::Read() const {
  const std::lock_guard lock(mutex_);
  return reading_;
}

CompareWindow::CompareWindow(std::shared_ptr<DesktopSession> session)
    : session_(std::move(session)),
      work_(new BackgroundWork(*this)),
      chkAnalisarDados_(new QCheckBox(QStringLiteral("Analisar dados (pode demorar)"), this)),
      pbCompara_(new QPushButton(QStringLiteral("Iniciar comparação de bancos de dados"), this)),
      prgTabelas_(new QProgressBar(this)),
      lblTabela_(new QLabel(this)),
      lblTempo_(new QLabel(this)),
      pbCancelar_(new QPushButton(QStringLiteral("Cancelar"), this)),
      pbAnalise_(new QPushButton(QStringLiteral("Ver análise de riscos"), this)) {
  setObjectName(QStringLiteral("frmCompara"));
  setWindowTitle(QStringLiteral("Compara Bancos de Dados"));
  setAttribute(Qt::WA_DeleteOnClose);
  SetClientSizeInTwips(*this, 4680, 3240);

  chkAnalisarDados_->setObjectName(QStringLiteral("chkAnalisarDados"));
  PlaceInTwips(*chkAnalisarDados_, 480, 720, 3615, 315);
  pbCompara_->setObjectName(QStringLiteral("pbCompara"));
  PlaceInTwips(*pbCompara_, 480, 1200, 3615, 375);
  prgTabelas_->setObjectName(QStringLiteral("prgTabelas"));
  PlaceInTwips(*prgTabelas_, 480, 1680, 3615, 255);
  prgTabelas_->setTextVisible(false);
  lblTabela_->setObjectName(QStringLiteral("lblTabela"));
  PlaceInTwips(*lblTabela_, 480, 1980, 3615, 480);
  lblTabela_->setWordWrap(true);
  lblTabela_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblTempo_->setObjectName(QStringLiteral("lblTempo"));
  PlaceInTwips(*lblTempo_, 480, 2460, 3615, 255);
  pbCancelar_->setObjectName(QStringLiteral("pbCancelar"));
  PlaceInTwips(*pbCancelar_, 2640, 2775, 1455, 375);
  pbCancelar_->setEnabled(false);
  pbAnalise_->setObjectName(QStringLiteral("pbAnalise"));
  PlaceInTwips(*pbAnalise_, 480, 2775, 2055, 375);
  pbAnalise_->setEnabled(false);
  prgTabelas_->hide();

  refresh_.setInterval(kRefreshMilliseconds);
  connect(&refresh_, &QTimer::timeout, this, &CompareWindow::ShowProgress);
  connect(pbCompara_, &QPushButton::clicked, this, &CompareWindow::OnCompareClicked);
  connect(pbCancelar_, &QPushButton::clicked, this, &CompareWindow::OnCancelClicked);
  connect(pbAnalise_, &QPushButton::clicked, this, &CompareWindow::ShowAnalysis);
  OnEnter(*this, [this] {
    if (!Running()) pbCompara_->click();
  });
  OnEscape(*this, [this] {
    if (Running()) {
      OnCancelClicked();
    } else {
      close();
    }
  });
}

CompareWindow::~CompareWindow() = default;

bool CompareWindow::Running() const { return work_ && work_->Busy(); }

void CompareWindow::OnCompareClicked() {
  // One run at a time; the button is off meanwhile, and a click that still
  // arrives (while the run or its log is shown) is refused here.
  if (Running() || showing_log_) return;
  cancellation_ = std::make_shared<Cancellation>();
  progress_ = std::make_shared<ProgressBoard>();
  pbCompara_->setEnabled(false);
  pbCancelar_->setEnabled(true);
  pbAnalise_->setEnabled(false);
  prgTabelas_->setRange(0, 0);
  prgTabelas_->show();
  lblTabela_->setText(QStringLiteral("Lendo o dicionário de dados..."));
  elapsed_.start();
  refresh_.start();
  ShowProgress();
  auto comparison = std::make_shared<DesktopSession::Comparison>();
  work_->Start([session = session_, cancellation = cancellation_, progress = progress_, comparison,
                analyse_data = chkAnalisarDados_->isChecked()] {
                 *comparison = session->Compare(*cancellation, progress.get(), analyse_data);
               },
               [this, comparison](const std::optional<Failure>& failure) { OnRunEnded(failure, *comparison); });
}

void CompareWindow::OnCancelClicked() {
  if (!Running()) return;
  cancellation_->Request(kCancelReason);
  pbCancelar_->setEnabled(false);
  lblTabela_->setText(QStringLiteral("Cancelando..."));
}

void CompareWindow::ShowProgress() {
  lblTempo_->setText(Elapsed(elapsed_.elapsed()));
  if (cancellation_ && cancellation_->Requested()) return;
  const ProgressBoard::Reading now = progress_->Read();
  if (now.count == 0) return;
  prgTabelas_->setRange(0, static_cast<int>(std::min<std::int64_t>(now.count, INT32_MAX)));
  prgTabelas_->setValue(static_cast<int>(std::min<std::int64_t>(now.index, INT32_MAX)));
  lblTabela_->setText(now.files_written ? QStringLiteral("Analisando os riscos do script...")
                                        : QStringLiteral("Tabela %1 de %2: %3")
                                              .arg(now.index)
                                              .arg(now.count)
                                              .arg(QString::fromStdString(now.table)));
}

void CompareWindow::OnRunEnded(const std::optional<Failure>& failure, const DesktopSession::Comparison& comparison) {
  const RunSummary& summary = comparison.summary;
  refresh_.stop();
  ShowProgress();
  pbCompara_->setEnabled(true);
  pbCancelar_->setEnabled(false);
  if (failure && failure->Number() == failure_number::kCancelled) {
    lblTabela_->setText(QStringLiteral("Comparação cancelada."));
    ShowMessage(this, QStringLiteral("Comparação cancelada"));
    return;
  }
  if (failure) {
    lblTabela_->setText(QStringLiteral("A comparação falhou."));
    ShowFailure(this, *failure);
    return;
  }
  lblTabela_->setText(QStringLiteral("Comparação terminada. Tabelas: %1; instruções no script: %2.")
                          .arg(summary.tables_compared)
                          .arg(summary.statements_written));
  pbAnalise_->setEnabled(true);
  pbAnalise_->setToolTip(QString::fromStdString(comparison.risks.Summary()));
  showing_log_ = true;
  try {
    TextViewer::LoadTextFile(QString::fromStdString(LogPath(InstallDir())), this);
  } catch (const Failure& shown) {
    ShowFailure(this, shown);
  }
  // Changes that SQL Server will refuse, or that lose data, are said at once.
  if (comparison.risks.Blocks()) {
    ShowMessage(this, QStringLiteral("A análise de riscos do script encontrou mudanças que falharão ou perderão "
                                     "dados:\n\n%1\n\nVeja \"Ver análise de riscos\".")
                          .arg(QString::fromStdString(comparison.risks.Summary())));
  }
  showing_log_ = false;
}

void CompareWindow::ShowAnalysis() {
  try {
    TextViewer::LoadTextFile(QString::fromStdString(analysis::AnalysisPath(InstallDir())), this);
  } catch (const Failure& failure) {
    ShowFailure(this, failure);
  }
}

// A run still going is cancelled and waited for (a second or so).
void CompareWindow::closeEvent(QCloseEvent* event) {
  if (Running()) cancellation_->Request(kCancelReason);
  delete work_;
  work_ = nullptr;
  refresh_.stop();
  event->accept();
}

}  // namespace vormeta::ui
