#include "main_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>

#include "background_work.h"
#include "compare_window.h"
#include "database_list.h"
#include "login_window.h"
#include "update_window.h"
#include "window_support.h"

namespace vormeta::ui {

namespace {

QPushButton* Button(const QString& caption, const char* name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

// dicionario_<database>.txt in the user's documents: never the reference
// dictionary of the installation folder (the current one, where the program
// starts), which a hurried Enter would replace.
QString SuggestedExportPath(const QString& database) {
  QString name = QStringLiteral("dicionario_") + database + QStringLiteral(".txt");
  for (QChar& c : name) {
    if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c)) c = QLatin1Char('_');
  }
  QDir folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  if (!folder.exists()) folder = QDir::home();
  return folder.filePath(name);
}

// A heading and the first few entries of a list.
QString NamedList(const QString& heading, const std::vector<std::string>& entries) {
  constexpr std::size_t kMostNamed = 15;
  if (entries.empty()) return {};
  QString text = QStringLiteral("\n\n") + heading.arg(entries.size());
  for (std::size_t i = 0; i < std::min(kMostNamed, entries.size()); ++i) {
    text += QStringLiteral("\n") + QString::fromStdString(entries[i]);
  }
  if (entries.size() > kMostNamed) text += QStringLiteral("\n... e mais %1.").arg(entries.size() - kMostNamed);
  return text;
}

// What an export wrote, what it could not say, and where all of that is listed.
QString ExportMessage(const QString& path, const QString& database, const DesktopSession::DictionaryExport& written) {
  const ExportResult& result = written.result;
  QString text =
      QStringLiteral("O dicionário do banco de dados %1 foi gravado em %2.\n\nTabelas: %3; colunas: %4.")
          .arg(database, QDir::toNativeSeparators(path))
          .arg(result.tables)
          .arg(result.columns) +
      NamedList(QStringLiteral("Colunas deixadas de fora, que o dicionário não sabe dizer (%1):"), result.left_out) +
      NamedList(QStringLiteral("Colunas escritas sem o seu default (%1):"), result.without_default);
  if (!written.left_out_file.empty()) {
    text += QStringLiteral("\n\nA lista completa está em %1.")
                .arg(QDir::toNativeSeparators(QString::fromStdString(written.left_out_file)));
  }
  return text;
}

template <typename Window>
void CloseIfOpen(const QPointer<Window>& window) {
  if (window) window->close();
}

}  // namespace

MainWindow::MainWindow(std::shared_ptr<DesktopSession> session, LoginWindow* login_window,
                       const DesktopSession::Login& login)
    : session_(std::move(session)), login_window_(login_window), work_(new BackgroundWork(*this)) {
  setObjectName(QStringLiteral("frmSQLScript"));
  setWindowTitle(QStringLiteral("Vormeta v3.5 - Quintarra"));
  setAttribute(Qt::WA_DeleteOnClose);
  SetClientSizeInTwips(*this, 8055, 2085);
  BuildControls();
  for (const std::string& name : login.databases) databases_->addItem(QString::fromStdString(name));
  // The login already made the first entry's selection.
  databases_->setCurrentIndex(0);
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
  auto* databases_label = new QLabel(QStringLiteral("Bancos de dados"), this);
  databases_label->setObjectName(QStringLiteral("Label1"));
  databases_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  PlaceInTwips(*databases_label, 120, 60, 2655, 255);

  databases_ = new DatabaseList(this);
  databases_->setObjectName(QStringLiteral("cboDatabases"));
  PlaceInTwips(*databases_, 120, 300, 3375, 315);

  export_ = Button(QStringLiteral("Exportar dicionário..."), "cmdExportar", this);
  PlaceInTwips(*export_, 3720, 270, 2295, 375);

  compare_ = Button(QStringLiteral("Comparar Bancos"), "CmdCompara", this);
  PlaceInTwips(*compare_, 240, 960, 2055, 375);
  update_tables_ = Button(QStringLiteral(" Atualizar tabelas"), "cmdSQLScript", this);
  PlaceInTwips(*update_tables_, 2880, 960, 2055, 375);
  end_ = Button(QStringLiteral("Fim"), "Command1", this);
  PlaceInTwips(*end_, 5520, 960, 2055, 375);

  // What the buttons act on: the server and the database selected.
  target_ = new QLabel(this);
  target_->setObjectName(QStringLiteral("lblConexao"));
  PlaceInTwips(*target_, 240, 1560, 7335, 255);
  ShowTarget();

  connect(databases_, &DatabaseList::Chosen, this, &MainWindow::OnDatabaseChosen);
  connect(export_, &QPushButton::clicked, this, &MainWindow::OnExportClicked);
  connect(compare_, &QPushButton::clicked, this, &MainWindow::OnCompareClicked);
  connect(update_tables_, &QPushButton::clicked, this, &MainWindow::OnUpdateTablesClicked);
  connect(end_, &QPushButton::clicked, this, &QWidget::close);
  connect(this, &MainWindow::TargetChanged, this, &MainWindow::ShowTarget);
  // Enter presses the focused button; there is no default one. Escape is left alone: "Fim" ends the program.
  AnswerKeys(*this, nullptr, {});
}

void MainWindow::ShowTarget() {
  target_->setText(TargetText(session_->ServerName(), session_->SelectedDatabase()) +
                   QStringLiteral(" (login %1)").arg(QString::fromStdString(session_->LoginName())));
}

void MainWindow::SayLevelRefusal(const std::optional<Failure>& refusal) {
  if (!refusal) return;
  ShowMessage(this, QStringLiteral("O servidor recusou o nível de compatibilidade 80 para o banco de dados %1 "
                                   "(erro %2: %3).\n\nO Vormeta continua; este aviso não se repete até o "
                                   "próximo login.")
                        .arg(QString::fromStdString(session_->SelectedDatabase()))
                        .arg(refusal->Number())
                        .arg(QString::fromStdString(refusal->Description())));
}

bool MainWindow::Busy() const { return work_ && work_->Busy(); }

void MainWindow::RunServerWork(std::function<void()> work, std::function<void()> done) {
  work_->Start(std::move(work), [this, done = std::move(done)](const std::optional<Failure>& failure) {
    if (failure && DesktopSession::IsConnectionLost(*failure)) {
      OfferReconnection();
    } else if (failure) {
      ShowDescription(this, *failure);
    } else {
      done();
    }
    // A choice is the session's even when the server then failed it.
    emit TargetChanged();
    if (waiting_choice_ && !work_->Busy()) {
      const int index = *waiting_choice_;
      waiting_choice_.reset();
      OnDatabaseChosen(index);
    }
  });
}

// Every choice counts, the entry already selected included.
void MainWindow::OnDatabaseChosen(int index) {
  if (index < 0) return;
  if (work_->Busy()) {
    waiting_choice_ = index;
    return;
  }
  const std::string name = databases_->itemText(index).toStdString();
  auto refusal = std::make_shared<std::optional<Failure>>();
  RunServerWork([session = session_, name, refusal] { *refusal = session->SelectDatabase(name); },
                [this, refusal] { SayLevelRefusal(*refusal); });
}

void MainWindow::OnUpdateTablesClicked() {
  if (work_->Busy()) return;
  RunServerWork([session = session_] { session->LookUpSelectedDatabase(); },
                [this] {
                  if (!update_window_) {
                    update_window_ = new UpdateWindow(session_);
                    PlaceBelow(*update_window_, *this);
                    connect(this, &MainWindow::TargetChanged, update_window_, &UpdateWindow::ShowTarget);
                    if (compare_window_) {
                      connect(compare_window_, &CompareWindow::Compared, update_window_, &UpdateWindow::ShowTarget);
                    }
                  }
                  update_window_->show();
                  update_window_->raise();
                  update_window_->activateWindow();
                });
}

void MainWindow::OnCompareClicked() {
  if (!compare_window_) {
    compare_window_ = new CompareWindow(session_);
    PlaceBelow(*compare_window_, *this);
    connect(this, &MainWindow::TargetChanged, compare_window_, &CompareWindow::ShowTarget);
    if (update_window_) connect(compare_window_, &CompareWindow::Compared, update_window_, &UpdateWindow::ShowTarget);
  }
  compare_window_->show();
  compare_window_->raise();
  compare_window_->activateWindow();
}

void MainWindow::OnExportClicked() {
  if (work_->Busy()) return;
  const QString database = QString::fromStdString(session_->SelectedDatabase());
  QFileDialog dialog(this, QStringLiteral("Exportar o dicionário de %1").arg(database), SuggestedExportPath(database),
                     QStringLiteral("Dicionário de dados (*.txt);;Todos os arquivos (*)"));
  dialog.setObjectName(QStringLiteral("dlgExportarDicionario"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();
  auto result = std::make_shared<DesktopSession::DictionaryExport>();
  RunServerWork([session = session_, path, result] { *result = session->ExportDictionary(path.toStdString()); },
                [this, path, database, result] { ShowMessage(this, ExportMessage(path, database, *result)); });
}

void MainWindow::OfferReconnection() {
  QMessageBox box(this);
  box.setWindowTitle(windowTitle());
  box.setIcon(QMessageBox::NoIcon);
  box.setText(QStringLiteral("A conexão com o servidor %1 foi perdida.\n\nReconectar com o mesmo login, ou voltar à "
                             "janela de login?")
                  .arg(QString::fromStdString(session_->ServerName())));
  QPushButton* reconnect = box.addButton(QStringLiteral("Reconectar"), QMessageBox::AcceptRole);
  QPushButton* login = box.addButton(QStringLiteral("Voltar ao login"), QMessageBox::DestructiveRole);
  box.addButton(QStringLiteral("Fechar"), QMessageBox::RejectRole);
  box.setDefaultButton(reconnect);
  box.exec();
  if (box.clickedButton() == reconnect) {
    // Once made again, the database in the list is chosen afresh: its level set on the new connection.
    RunServerWork([session = session_] { session->Reconnect(); },
                  [this] {
                    ShowTarget();
                    OnDatabaseChosen(databases_->currentIndex());
                  });
  } else if (box.clickedButton() == login) {
    BackToLogin();
  }
}

void MainWindow::BackToLogin() {
  back_to_login_ = true;
  close();
}

// By "Fim" or by the title bar: the other windows close with this one, and
// the login window's closing ends the session; unless the user goes back to
// the login window, which is shown again.
void MainWindow::closeEvent(QCloseEvent* event) {
  CloseIfOpen(update_window_);
  if (update_window_ && update_window_->isVisible()) {
    event->ignore();  // the update batch is still running
    back_to_login_ = false;
    return;
  }
  CloseIfOpen(compare_window_);
  // Server work still waiting on the server is given up within a second.
  if (work_->Busy()) session_->CancelPending();
  delete work_;
  work_ = nullptr;
  if (back_to_login_) {
    session_->Disconnect();
    if (login_window_) login_window_->ShowAgain();
  } else if (login_window_) {
    login_window_->close();
  }
  event->accept();
}

}  // namespace vormeta::ui
