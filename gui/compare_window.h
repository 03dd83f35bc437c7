#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <string>

#include "cancellation.h"
#include "comparison_run.h"
#include "desktop_session.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace vormeta::ui {

class BackgroundWork;

// Where a run off the window's thread leaves its progress for the window.
class ProgressBoard : public RunProgress {
 public:
  struct Reading {
    std::int64_t index = 0;
    std::int64_t count = 0;
    std::string table;
    bool files_written = false;  // the risk analysis is under way
    std::int64_t analysis_index = 0;  // the table the analysis is at, of analysis_count
    std::int64_t analysis_count = 0;
    std::string analysis_table;
  };
  void TableStarted(std::int64_t index, std::int64_t count, const std::string& table) override;
  void FilesWritten() override;
  void AnalysisTableStarted(std::int64_t index, std::int64_t count, const std::string& table) override;
  Reading Read() const;

 private:
  mutable std::mutex mutex_;
  Reading reading_;
};

// The comparison window (frmCompara): names the server and the database it
// compares, runs a comparison of the selected database off the window's
// thread, with its progress ("Tabela i de N: NOME", then the risk analysis's
// "tabela i de N"), the time so far and a "Cancelar" that stops it within a
// second or so; then shows the log, and offers the script's risk analysis
// (reading the data when asked), each in a viewer of its own.
class CompareWindow : public QWidget {
  Q_OBJECT

 public:
  explicit CompareWindow(std::shared_ptr<DesktopSession> session);
  ~CompareWindow() override;

  bool Running() const;
  // Names the server and the selected database, unless a run is under way.
  void ShowTarget();

 signals:
  // A run has ended, however: the update script may be another.
  void Compared();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnCompareClicked();
  void OnCancelClicked();
  void OnRunEnded(const std::optional<Failure>& failure, const ComparisonOutcome& outcome);
  void ShowAnalysis();
  void ShowProgress();

  std::shared_ptr<DesktopSession> session_;
  std::shared_ptr<Cancellation> cancellation_;
  std::shared_ptr<ProgressBoard> progress_;
  BackgroundWork* work_;
  QTimer refresh_;
  QElapsedTimer elapsed_;

  QLabel* target_;
  QCheckBox* analyse_data_;
  QPushButton* start_;
  QProgressBar* progress_bar_;
  QLabel* table_label_;
  QLabel* time_label_;
  QPushButton* cancel_;
  QPushButton* show_analysis_;
};

}  // namespace vormeta::ui
