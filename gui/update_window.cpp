/*
 * Builds the table update window and runs one batch at a time. The labels are refilled from the
 * session's current update target when the window is shown or activated, and when the watched
 * script or its folder settles after a change. Start creates a new cancellation and a shared
 * executed counter and passes both, with the script, to the session's update run through
 * BackgroundWork. A 200 ms timer copies that counter into the progress text until the completion
 * callback restores the buttons and reports how the batch ended.
 */
#include "update_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "background_work.h"
#include "text_viewer.h"
#include "window_support.h"

namespace vormeta::ui {

namespace {

// A relative name, so the viewer opens it against the process's current directory.
const char kResultFile[] = "resultado.txt";
constexpr int kRefreshMilliseconds = 200;
constexpr int kScriptSettleMilliseconds = 300;

void UseMenuBackground(QWidget& window) {
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QApplication::palette("QMenu").color(QPalette::Window));
  window.setPalette(palette);
  window.setAutoFillBackground(true);
}

QLabel* Label(const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QPushButton* Button(const QString& caption, const char* name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

// Minutes have no upper bound and seconds are zero-padded: 125000 ms is 125 s, shown as "Tempo:
// 2:05", and 3725000 ms is shown as "Tempo: 62:05".
QString Elapsed(qint64 milliseconds) {
  const qint64 seconds = milliseconds / 1000;
  return QStringLiteral("Tempo: %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString Statements(std::int64_t count) { return QString::fromStdString(StatementCount(count)); }

}  // namespace

// A stop takes precedence over the exit code, so a stopped batch is never called finished. Zero
// server errors adds nothing, one uses the singular sentence and more use the plural.
QString UpdateEndText(const DesktopSession::UpdateOutcome& outcome) {
  QString text = outcome.stopped ? QStringLiteral(
                                       "Atualização interrompida: o banco de dados pode ter ficado "
                                       "atualizado pela metade")
                 : outcome.exit_code == 0
                     ? QStringLiteral("Atualização terminada")
                     : QStringLiteral("Atualização terminada com erro (código %1)").arg(outcome.exit_code);
  if (outcome.server_errors == 1) {
    text += QStringLiteral("\n\nO servidor informou 1 erro em %1.").arg(QLatin1String(kResultFile));
  } else if (outcome.server_errors > 1) {
    text += QStringLiteral("\n\nO servidor informou %1 erros em %2.").arg(outcome.server_errors).arg(QLatin1String(kResultFile));
  }
  return text;
}

UpdateWindow::UpdateWindow(std::shared_ptr<DesktopSession> session)
    : session_(std::move(session)), work_(new BackgroundWork(*this)) {
  setObjectName(QStringLiteral("frmDirList"));
  setWindowTitle(QStringLiteral("Atualizar Tabelas"));
  setAttribute(Qt::WA_DeleteOnClose);
  // Wider than the two buttons alone, for what the update acts on.
  SetClientSizeInTwips(*this, 7200, 3345);
  UseMenuBackground(*this);
  BuildControls();
  const QString script = QString::fromStdString(session_->Files().script);
  // The folder is watched as well as the file. A script that does not exist yet, or is deleted and
  // written again, shows up only as a folder change, because QFileSystemWatcher stops watching a
  // file once it is removed.
  script_watch_.addPath(QFileInfo(script).absolutePath());
  if (QFileInfo::exists(script)) script_watch_.addPath(script);
  // A rewrite comes as several changes: the window reads the script once they settle.
  script_changed_.setSingleShot(true);
  script_changed_.setInterval(kScriptSettleMilliseconds);
  // Puts a script that has since appeared back on the watch list, so that later rewrites arrive as
  // file changes too.
  connect(&script_changed_, &QTimer::timeout, this, [this, script] {
    if (QFileInfo::exists(script) && !script_watch_.files().contains(script)) script_watch_.addPath(script);
    ShowTarget();
  });
  // Both signals only restart the single-shot timer, so a burst of changes ends in one ShowTarget,
  // 300 ms after the last change.
  connect(&script_watch_, &QFileSystemWatcher::fileChanged, &script_changed_, qOverload<>(&QTimer::start));
  connect(&script_watch_, &QFileSystemWatcher::directoryChanged, &script_changed_, qOverload<>(&QTimer::start));
  ShowTarget();
}

UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::BuildControls() {
  server_ = Label("lblServidor", this);
  PlaceInTwips(*server_, 720, 120, 6240, 255);
  database_ = Label("lblBanco", this);
  PlaceInTwips(*database_, 720, 420, 6240, 255);

  start_ = Button(QStringLiteral("Iniciar"), "cb_start", this);
  PlaceInTwips(*start_, 720, 840, 1335, 375);
  script_ = Label("lblScript", this);
  PlaceInTwips(*script_, 2400, 840, 4560, 495);
  script_->setWordWrap(true);
  statements_label_ = Label("lblInstrucoes", this);
  PlaceInTwips(*statements_label_, 2400, 1380, 4560, 495);
  statements_label_->setWordWrap(true);

  exit_ = Button(QStringLiteral("Sair"), "cb_exit", this);
  PlaceInTwips(*exit_, 720, 1920, 1335, 375);
  show_script_ = Button(QStringLiteral("Ver script"), "cmdVerScript", this);
  PlaceInTwips(*show_script_, 2400, 1920, 1335, 375);

  progress_bar_ = new QProgressBar(this);
  progress_bar_->setObjectName(QStringLiteral("prgAtualizacao"));
  PlaceInTwips(*progress_bar_, 720, 2460, 6240, 255);
  progress_bar_->setTextVisible(false);
  progress_bar_->hide();
  progress_ = Label("lblProgresso", this);
  PlaceInTwips(*progress_, 720, 2790, 4800, 495);
  progress_->setWordWrap(true);
  stop_button_ = Button(QStringLiteral("Parar"), "cmdParar", this);
  PlaceInTwips(*stop_button_, 5625, 2820, 1335, 375);
  stop_button_->setEnabled(false);

  setTabOrder(start_, show_script_);
  setTabOrder(show_script_, exit_);
  setTabOrder(exit_, stop_button_);
  // Reading the script is the safe first step: Enter there runs nothing.
  show_script_->setFocus();

  refresh_.setInterval(kRefreshMilliseconds);
  connect(&refresh_, &QTimer::timeout, this, &UpdateWindow::ShowProgress);
  connect(start_, &QPushButton::clicked, this, &UpdateWindow::OnStartClicked);
  connect(exit_, &QPushButton::clicked, this, &QWidget::close);
  connect(show_script_, &QPushButton::clicked, this, &UpdateWindow::OnShowScriptClicked);
  connect(stop_button_, &QPushButton::clicked, this, &UpdateWindow::OnStopClicked);
  // Every control is a button: Enter presses the focused one, and only that.
  AnswerKeys(*this, nullptr, [this] { exit_->click(); });
}

bool UpdateWindow::Running() const { return work_->Busy(); }

void UpdateWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ShowTarget();
}

// Back to the window: another session may have rewritten the script meanwhile.
void UpdateWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) ShowTarget();
}

void UpdateWindow::ShowTarget() {
  if (Running()) return;
  const DesktopSession::UpdateTarget target = session_->UpdateTargetNow();
  server_->setText(QStringLiteral("Servidor: ") + QString::fromStdString(target.server));
  database_->setText(QStringLiteral("Banco de dados: ") + QString::fromStdString(target.database));
  script_->setText(QStringLiteral("Script: ") + QDir::toNativeSeparators(QString::fromStdString(target.script_path)));
  script_->setToolTip(script_->text());
  if (!target.script.found) {
    statements_label_->setText(QStringLiteral("O script não existe."));
  } else if (target.compared_here) {
    statements_label_->setText(Statements(target.script.statements) +
                               QStringLiteral(", gravadas pela comparação deste banco nesta sessão."));
  } else {
    statements_label_->setText(Statements(target.script.statements) +
                               QStringLiteral(": não é o script da comparação deste banco nesta sessão."));
  }
  // Ver script is offered only while the script exists; OnShowScriptClicked still catches the
  // failure if the file goes away in between.
  show_script_->setEnabled(target.script.found);
}

void UpdateWindow::OnShowScriptClicked() {
  try {
    TextViewer::Open(QString::fromStdString(session_->Files().script), this);
  } catch (const Failure& failure) {
    ShowDescription(this, failure);
  }
}

// The labels are refilled and the target is read again here, so the question and the statement
// total belong to the script that is about to run.
void UpdateWindow::OnStartClicked() {
  if (Running()) return;
  if (session_->ComparisonRunning()) {
    ShowMessage(this, QStringLiteral("Uma comparação está em andamento: a atualização espera que ela termine."));
    return;
  }
  ShowTarget();
  const DesktopSession::UpdateTarget target = session_->UpdateTargetNow();
  // Não is the default and Escape button of the question, so a stray Enter or Escape cancels the
  // run.
  if (target.question && !AskYesNo(this, QString::fromStdString(*target.question))) return;

  // Each run gets fresh objects, so nothing left from an earlier batch is reused; -1 means the
  // batch has not reported a count yet.
  stop_ = std::make_shared<Cancellation>();
  executed_ = std::make_shared<std::atomic<std::int64_t>>(-1);
  statements_ = target.script.statements;
  running_on_ = TargetText(target.server, target.database);
  start_->setEnabled(false);
  exit_->setEnabled(false);
  stop_button_->setEnabled(true);
  // A 0..0 range makes QProgressBar show a busy indicator until ShowProgress has a count to set a
  // real range.
  progress_bar_->setRange(0, 0);
  progress_bar_->show();
  elapsed_.start();
  refresh_.start();
  ShowProgress();
  auto outcome = std::make_shared<DesktopSession::UpdateOutcome>();
  // The control holds only a raw pointer to the cancellation. The work lambda keeps its own copy
  // of the shared pointer, so the object lives as long as the run, whatever becomes of stop_.
  DesktopSession::UpdateControl control{
      target.script, [executed = executed_](std::int64_t count) { executed->store(count); }, stop_.get()};
  work_->Start(
      [session = session_, outcome, control, stop = stop_] { *outcome = session->RunUpdate(control); },
      [this, outcome](const std::optional<Failure>& failure) {
        // stopping_ is cleared before the last ShowProgress, so the final text gives the count
        // rather than "Parando". The prefix is then put in front of that text.
        refresh_.stop();
        stopping_ = false;
        ShowProgress();
        progress_->setText((outcome->stopped ? QStringLiteral("Interrompida. ") : QStringLiteral("Terminada. ")) +
                           progress_->text());
        start_->setEnabled(true);
        exit_->setEnabled(true);
        stop_button_->setEnabled(false);
        progress_bar_->hide();
        ShowTarget();
        // On a failure, its description replaces the progress text and OnBatchEnded is skipped, so
        // neither the end message nor resultado.txt is shown.
        if (failure) {
          progress_->setText(QString::fromStdString(failure->Description()));
          ShowDescription(this, *failure);
          return;
        }
        OnBatchEnded(*outcome);
      });
}

// Does nothing before the first run, because executed_ is null until then. For example, 12
// executed of a 10-statement script shows "10 de 10" with a full bar.
void UpdateWindow::ShowProgress() {
  if (!executed_) return;
  const std::int64_t executed = executed_->load();
  QString text;
  if (stopping_) {
    text = QStringLiteral("Parando a atualização... ");
  } else if (executed >= 0) {
    const std::int64_t shown = std::min(executed, statements_);
    // QProgressBar takes int, so the bar is clamped at INT32_MAX while the text keeps the full
    // numbers.
    progress_bar_->setRange(0, static_cast<int>(std::min<std::int64_t>(statements_, INT32_MAX)));
    progress_bar_->setValue(static_cast<int>(std::min<std::int64_t>(shown, INT32_MAX)));
    text = QStringLiteral("Instruções executadas: %1 de %2. ").arg(shown).arg(statements_);
  } else if (Running()) {
    // A batch that does not say how far it has got: the time alone.
    text = QStringLiteral("Em andamento. ");
  }
  progress_->setText(text + Elapsed(elapsed_.elapsed()));
}

void UpdateWindow::OnStopClicked() {
  if (!Running() || stop_->Requested()) return;
  // running_on_ comes from TargetText and starts with a capital letter. Only that letter is
  // lowered, so "Banco de dados X no servidor Y" reads "banco de dados X no servidor Y" inside the
  // sentence.
  const QString question =
      QStringLiteral(
          "Parar a atualização do %1?\n\nO banco de dados pode ficar atualizado pela metade: as instruções já "
          "executadas ficam, a que estiver em andamento é desfeita pelo servidor e as demais não são "
          "executadas.")
          .arg(running_on_.left(1).toLower() + running_on_.mid(1));
  // The modal question runs the event loop, so the batch may have ended, and its completion
  // handler run, while the question was open.
  if (!AskYesNo(this, question) || !Running()) return;
  stop_->Request("Atualização interrompida pelo usuário.");
  stopping_ = true;
  stop_button_->setEnabled(false);
  ShowProgress();
}

// The message comes first and the viewer after it. A resultado.txt that cannot be opened reports
// its failure instead of opening a window.
void UpdateWindow::OnBatchEnded(const DesktopSession::UpdateOutcome& outcome) {
  ShowMessage(this, UpdateEndText(outcome));
  try {
    TextViewer::Open(QString::fromLatin1(kResultFile), this);
  } catch (const Failure& failure) {
    ShowDescription(this, failure);
  }
}

// The batch changes the database: the window stays until it has ended.
void UpdateWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the close keeps the window, and the state its completion handler uses, alive until
  // the batch ends.
  if (Running()) {
    ShowMessage(this, QStringLiteral("A atualização está em andamento: aguarde o fim do arquivo de lote, ou use "
                                     "\"Parar\"."));
    event->ignore();
    return;
  }
  refresh_.stop();
  event->accept();
}

}  // namespace vormeta::ui
