#include "compare_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "background_work.h"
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
  reading_ = Reading{};
  reading_.index = index;
  reading_.count = count;
  reading_.table = table;
}

void ProgressBoard::FilesWritten() {
  const std::lock_guard lock(mutex_);
  reading_.files_written = true;
}

void ProgressBoard::AnalysisTableStarted(std::int64_t index, std::int64_t count, const std::string& table) {
  const std::lock_guard lock(mutex_);
  reading_.analysis_index = index;
  reading_.analysis_count = count;
  reading_.analysis_table = table;
}

ProgressBoard::Reading ProgressBoard::Read() const {
  const std::lock_guard lock(mutex_);
  return reading_;
}

CompareWindow::CompareWindow(std::shared_ptr<DesktopSession> session)
    : session_(std::move(session)),
      work_(new BackgroundWork(*this)),
      target_(new QLabel(this)),
      analyse_data_(new QCheckBox(QStringLiteral("Analisar dados (pode demorar)"), this)),
      start_(new QPushButton(QStringLiteral("Iniciar comparação de bancos de dados"), this)),
      progress_bar_(new QProgressBar(this)),
      table_label_(new QLabel(this)),
      time_label_(new QLabel(this)),
      cancel_(new QPushButton(QStringLiteral("Cancelar"), this)),
      show_analysis_(new QPushButton(QStringLiteral("Ver análise de riscos"), this)) {
  setObjectName(QStringLiteral("frmCompara"));
  setWindowTitle(QStringLiteral("Compara Bancos de Dados"));
  setAttribute(Qt::WA_DeleteOnClose);
  SetClientSizeInTwips(*this, 4680, 3240);

  target_->setObjectName(QStringLiteral("lblBanco"));
  PlaceInTwips(*target_, 480, 120, 3615, 495);
  target_->setWordWrap(true);
  target_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ShowTarget();

  analyse_data_->setObjectName(QStringLiteral("chkAnalisarDados"));
  PlaceInTwips(*analyse_data_, 480, 720, 3615, 315);
  start_->setObjectName(QStringLiteral("pbCompara"));
  PlaceInTwips(*start_, 480, 1200, 3615, 375);
  progress_bar_->setObjectName(QStringLiteral("prgTabelas"));
  PlaceInTwips(*progress_bar_, 480, 1680, 3615, 255);
  progress_bar_->setTextVisible(false);
  table_label_->setObjectName(QStringLiteral("lblTabela"));
  PlaceInTwips(*table_label_, 480, 1980, 3615, 480);
  table_label_->setWordWrap(true);
  table_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  time_label_->setObjectName(QStringLiteral("lblTempo"));
  PlaceInTwips(*time_label_, 480, 2460, 3615, 255);
  cancel_->setObjectName(QStringLiteral("pbCancelar"));
  PlaceInTwips(*cancel_, 2640, 2775, 1455, 375);
  cancel_->setEnabled(false);
  show_analysis_->setObjectName(QStringLiteral("pbAnalise"));
  PlaceInTwips(*show_analysis_, 480, 2775, 2055, 375);
  show_analysis_->setEnabled(false);
  progress_bar_->hide();
  // The window opens on its button: Enter compares, and the box above it
  // keeps what it says until the user goes to it.
  start_->setFocus();

  refresh_.setInterval(kRefreshMilliseconds);
  connect(&refresh_, &QTimer::timeout, this, &CompareWindow::ShowProgress);
  connect(start_, &QPushButton::clicked, this, &CompareWindow::OnCompareClicked);
  connect(cancel_, &QPushButton::clicked, this, &CompareWindow::OnCancelClicked);
  connect(show_analysis_, &QPushButton::clicked, this, &CompareWindow::ShowAnalysis);
  AnswerKeys(*this, start_, [this] {
    if (Running()) {
      OnCancelClicked();
    } else {
      close();
    }
  });
}

CompareWindow::~CompareWindow() = default;

bool CompareWindow::Running() const { return work_ && work_->Busy(); }

void CompareWindow::ShowTarget() {
  if (Running()) return;
  target_->setText(TargetText(session_->ServerName(), session_->SelectedDatabase()));
}

void CompareWindow::OnCompareClicked() {
  // One run at a time; the button is off meanwhile, and a click that still
  // arrives is refused here.
  if (Running()) return;
  // What this run compares, whatever is chosen in the main window meanwhile.
  target_->setText(
      QStringLiteral("Comparando o banco de dados %1 no servidor %2")
          .arg(QString::fromStdString(session_->SelectedDatabase()), QString::fromStdString(session_->ServerName())));
  cancellation_ = std::make_shared<Cancellation>();
  progress_ = std::make_shared<ProgressBoard>();
  start_->setEnabled(false);
  cancel_->setEnabled(true);
  show_analysis_->setEnabled(false);
  progress_bar_->setRange(0, 0);
  progress_bar_->show();
  table_label_->setText(QStringLiteral("Lendo o dicionário de dados..."));
  elapsed_.start();
  refresh_.start();
  ShowProgress();
  auto outcome = std::make_shared<ComparisonOutcome>();
  work_->Start([session = session_, cancellation = cancellation_, progress = progress_, outcome,
                analyse_data = analyse_data_->isChecked()] {
                 *outcome = session->Compare(*cancellation, progress.get(), analyse_data);
               },
               [this, outcome](const std::optional<Failure>& failure) { OnRunEnded(failure, *outcome); });
}

void CompareWindow::OnCancelClicked() {
  if (!Running()) return;
  cancellation_->Request(kCancelReason);
  cancel_->setEnabled(false);
  table_label_->setText(QStringLiteral("Cancelando..."));
}

void CompareWindow::ShowProgress() {
  time_label_->setText(Elapsed(elapsed_.elapsed()));
  if (cancellation_ && cancellation_->Requested()) return;
  const ProgressBoard::Reading now = progress_->Read();
  const auto show = [this](std::int64_t index, std::int64_t count, const QString& text) {
    progress_bar_->setRange(0, static_cast<int>(std::min<std::int64_t>(count, INT32_MAX)));
    progress_bar_->setValue(static_cast<int>(std::min<std::int64_t>(index, INT32_MAX)));
    table_label_->setText(text);
  };
  if (now.analysis_count > 0) {
    show(now.analysis_index, now.analysis_count,
         QStringLiteral("Análise de riscos: tabela %1 de %2: %3")
             .arg(now.analysis_index)
             .arg(now.analysis_count)
             .arg(QString::fromStdString(now.analysis_table)));
  } else if (now.files_written) {
    // The catalog's facts, asked before the first table: no count yet.
    show(0, 0, QStringLiteral("Analisando os riscos do script..."));
  } else if (now.count > 0) {
    show(now.index, now.count,
         QStringLiteral("Tabela %1 de %2: %3").arg(now.index).arg(now.count).arg(QString::fromStdString(now.table)));
  }
}

void CompareWindow::OnRunEnded(const std::optional<Failure>& failure, const ComparisonOutcome& outcome) {
  const RunSummary& summary = outcome.summary;
  refresh_.stop();
  ShowProgress();
  start_->setEnabled(true);
  cancel_->setEnabled(false);
  ShowTarget();
  emit Compared();
  if (failure && failure->Number() == failure_number::kCancelled) {
    table_label_->setText(QStringLiteral("Comparação cancelada."));
    ShowMessage(this, QStringLiteral("Comparação cancelada"));
    return;
  }
  if (failure) {
    table_label_->setText(QStringLiteral("A comparação falhou."));
    ShowFailure(this, *failure);
    return;
  }
  const QString whole = QStringLiteral("Tabelas: %1; instruções no script: %2.")
                            .arg(summary.tables_compared)
                            .arg(summary.statements_written);
  const std::optional<Failure>& analysis_failure = outcome.risks.failure;
  const bool analysis_cancelled = analysis_failure && analysis_failure->Number() == failure_number::kCancelled;
  // An analysis that did not end is said as such: the counts of its part would pass for the whole.
  if (analysis_cancelled) {
    table_label_->setText(QStringLiteral("Análise de riscos cancelada. ") + whole);
  } else if (analysis_failure) {
    table_label_->setText(QStringLiteral("Comparação terminada; a análise de riscos não foi concluída. ") + whole);
  } else {
    table_label_->setText(QStringLiteral("Comparação terminada. ") + whole);
    // The analysis's last request reads many tables; its end is the bar's.
    if (progress_bar_->maximum() == 0) progress_bar_->setRange(0, 1);
    progress_bar_->setValue(progress_bar_->maximum());
  }
  show_analysis_->setEnabled(true);
  show_analysis_->setToolTip(analysis_failure ? QString() : QString::fromStdString(outcome.risks.Summary()));
  try {
    TextViewer::Open(QString::fromStdString(outcome.files.log), this);
  } catch (const Failure& shown) {
    ShowFailure(this, shown);
  }
  activateWindow();
  if (analysis_cancelled) {
    ShowMessage(this, QStringLiteral("Análise de riscos cancelada.\n\nO script e o log estão completos; o arquivo da "
                                     "análise diz que ela foi cancelada."));
  } else if (analysis_failure) {
    ShowMessage(
        this, QStringLiteral("A análise de riscos do script não foi concluída.\n\n") + FailureText(*analysis_failure));
  } else if (outcome.risks.Blocks()) {
    // Changes that SQL Server will refuse, or that lose data, are said at once.
    ShowMessage(this, QStringLiteral("A análise de riscos do script encontrou mudanças que falharão ou perderão "
                                     "dados:\n\n%1\n\nVeja \"Ver análise de riscos\".")
                          .arg(QString::fromStdString(outcome.risks.Summary())));
  }
}

void CompareWindow::ShowAnalysis() {
  try {
    TextViewer::Open(QString::fromStdString(session_->Files().analysis), this);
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
