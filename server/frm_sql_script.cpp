#include "frm_sql_script.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <memory>

#include "frm_compara.h"
#include "frm_dir_list.h"
#include "frm_sql_servers_login.h"
#include "mod_global.h"
#include "window_support.h"

namespace vormeta {

namespace {

constexpr int kCompatibilityLevel = 80;

QPointer<FrmSQLScript> loaded_window;

QPushButton* Button(const QString& caption, const char* name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

server_admin::SQLServer& Connection() {
  if (!mod_global::ServerConnection) throw Failure(failure_number::kInvalidArgument, "Nenhum servidor conectado.");
  return *mod_global::ServerConnection;
}

// The comparison takes the server name from the login window's object.
const server_admin::SQLServer& LoginWindowServer() {
  const FrmSQLServersLogin* login = FrmSQLServersLogin::Instance();
  if (!login || !login->oSQLServer()) throw Failure(failure_number::kInvalidArgument, "Nenhum servidor conectado.");
  return *login->oSQLServer();
}

template <typename WindowType>
void CloseIfLoaded(WindowType* window) {
  if (window) window->close();
}

}  // namespace

FrmSQLScript::FrmSQLScript() {
  setObjectName(QStringLiteral("frmSQLScript"));
  setWindowTitle(QStringLiteral("Vormeta v3.5 - Quintarra"));
  setAttribute(Qt::WA_DeleteOnClose);
  ui::SetClientSizeInTwips(*this, 8055, 2085);
  BuildControls();
}

FrmSQLScript* FrmSQLScript::Open() {
  if (!loaded_window) {
    auto window = std::make_unique<FrmSQLScript>();
    window->Load();
    loaded_window = window.release();
  }
  loaded_window->show();
  return loaded_window;
}

FrmSQLScript* FrmSQLScript::Instance() { return loaded_window; }

void FrmSQLScript::BuildControls() {
  Label1_ = new QLabel(QStringLiteral("Bancos de dados"), this);
  Label1_->setObjectName(QStringLiteral("Label1"));
  Label1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ui::PlaceInTwips(*Label1_, 120, 60, 2655, 255);

  cboDatabases_ = new QComboBox(this);
  cboDatabases_->setObjectName(QStringLiteral("cboDatabases"));
  cboDatabases_->setEditable(false);
  ui::PlaceInTwips(*cboDatabases_, 120, 300, 3375, 315);

  CmdCompara_ = Button(QStringLiteral("Comparar Bancos"), "CmdCompara", this);
  ui::PlaceInTwips(*CmdCompara_, 240, 960, 2055, 375);
  cmdSQLScript_ = Button(QStringLiteral(" Atualizar tabelas"), "cmdSQLScript", this);
  ui::PlaceInTwips(*cmdSQLScript_, 2880, 960, 2055, 375);
  Command1_ = Button(QStringLiteral("Fim"), "Command1", this);
  ui::PlaceInTwips(*Command1_, 5520, 960, 2055, 375);

  // Every choice counts, the entry already selected included; a selection
  // made from code runs the same step (see Load).
  connect(cboDatabases_, &QComboBox::activated, this, &FrmSQLScript::OnDatabaseSelected);
  connect(CmdCompara_, &QPushButton::clicked, this, &FrmSQLScript::OnCompareClicked);
  connect(cmdSQLScript_, &QPushButton::clicked, this, &FrmSQLScript::OnUpdateTablesClicked);
  connect(Command1_, &QPushButton::clicked, this, &QWidget::close);
}

void FrmSQLScript::Load() {
  cboDatabases_->clear();
  for (const server_admin::Database& database : Connection().Databases()) {
    if (!database.SystemObject()) cboDatabases_->addItem(QString::fromStdString(database.Name()));
  }
  loading_ = true;
  cboDatabases_->setCurrentIndex(0);
  OnDatabaseSelected(cboDatabases_->currentIndex());
  loading_ = false;
  if (loading_failure_) throw *loading_failure_;
}

void FrmSQLScript::OnDatabaseSelected(int index) {
  if (index < 0) return;
  try {
    SetSelectedDatabaseLevel();
  } catch (const Failure& failure) {
    if (failure.Number() == failure_number::kLevelRefused) {
      ReportLevelRefusalOnce(failure);
    } else if (loading_) {
      loading_failure_ = failure;  // reported by the login as its own failure
    } else {
      ui::ShowMessage(this, QString::fromStdString(failure.Description()));
    }
  }
}

void FrmSQLScript::SetSelectedDatabaseLevel() {
  server_admin::Database database = Connection().Databases().Item(cboDatabases_->currentText().toStdString());
  database.SetCompatibilityLevel(kCompatibilityLevel);
}

// A server that refuses level 80 would refuse every selection alike; the
// user learns it once and goes on working.
void FrmSQLScript::ReportLevelRefusalOnce(const Failure& refusal) {
  if (level_refusal_reported_) return;
  level_refusal_reported_ = true;
  // While loading, this window is not shown yet: the box centres on the screen.
  ui::ShowMessage(isVisible() ? this : nullptr, ui::FailureText(refusal));
}

void FrmSQLScript::OnUpdateTablesClicked() {
  try {
    Connection().Databases().Item(cboDatabases_->currentText().toStdString());
    update::FrmDirList::Open([this] {
      return update::BatchArguments{Connection().Name(), cboDatabases_->currentText().toStdString(),
                                    Connection().Password()};
    });
  } catch (const Failure& failure) {
    ui::ShowMessage(this, QString::fromStdString(failure.Description()));
  }
}

void FrmSQLScript::OnCompareClicked() {
  FrmCompara::Open([this] {
    return ComparisonArguments{LoginWindowServer().Name(), cboDatabases_->currentText().toStdString(),
                               Connection().Password()};
  });
}

// By "Fim" or by the title bar: the other windows close with this one, and
// the login window's unloading disconnects the server and ends the layer.
void FrmSQLScript::closeEvent(QCloseEvent* event) {
  CloseIfLoaded(FrmCompara::Instance());
  CloseIfLoaded(update::FrmDirList::Instance());
  CloseIfLoaded(FrmSQLServersLogin::Instance());
  event->accept();
}

}  // namespace vormeta
