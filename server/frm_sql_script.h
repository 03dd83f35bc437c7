#pragma once

#include <QWidget>
#include <optional>

#include "failure.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace vormeta {

// frmSQLScript: the main window. Lists the user databases of the
// ServerConnection; selecting one sets its compatibility level to 80. Opens
// the comparison and table update windows; "Fim" ends the program.
class FrmSQLScript : public QWidget {
  Q_OBJECT

 public:
  FrmSQLScript();

  // Loads the one window (database list, then the selection of the first
  // database) and shows it. A failure of the loading is passed on and no
  // window stays.
  static FrmSQLScript* Open();
  // The loaded window, or nullptr.
  static FrmSQLScript* Instance();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void Load();
  void OnDatabaseSelected(int index);
  void SetSelectedDatabaseLevel();
  void ReportLevelRefusalOnce(const Failure& refusal);
  void OnUpdateTablesClicked();
  void OnCompareClicked();

  QLabel* Label1_;
  QComboBox* cboDatabases_;
  QPushButton* CmdCompara_;
  QPushButton* cmdSQLScript_;
  QPushButton* Command1_;

  bool loading_ = false;
  // A failure of the selection made while loading, passed on by Load.
  std::optional<Failure> loading_failure_;
  bool level_refusal_reported_ = false;
};

}  // namespace vormeta
