#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QPushButton;

namespace vormeta {

// What a comparison run is given, read when the button is clicked.
struct ComparisonArguments {
  std::string server;
  std::string database;
  std::string password;
};
using ComparisonArgumentsReader = std::function<ComparisonArguments()>;

// frmCompara: one button that runs a whole comparison and shows its log.
class FrmCompara : public QWidget {
  Q_OBJECT

 public:
  explicit FrmCompara(ComparisonArgumentsReader read_arguments);

  // Shows the one window, loading it first when it is not loaded.
  static FrmCompara* Open(ComparisonArgumentsReader read_arguments);
  // The loaded window, or nullptr.
  static FrmCompara* Instance();

 private:
  void OnCompareClicked();
  void RunAndShowLog();

  ComparisonArgumentsReader read_arguments_;
  QPushButton* pbCompara_;
  bool running_ = false;
};

}  // namespace vormeta
