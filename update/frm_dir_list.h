#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QPushButton;

namespace vormeta::update {

// The three values the batch receives, read when "Iniciar" is clicked.
struct BatchArguments {
  std::string server;
  std::string database;
  std::string password;
};
using BatchArgumentsReader = std::function<BatchArguments()>;

// frmDirList: runs Atualiza_Tabelas.bat from the current directory for the
// selected database and shows the resultado.txt it leaves behind.
class FrmDirList : public QWidget {
  Q_OBJECT

 public:
  explicit FrmDirList(BatchArgumentsReader read_arguments);

  // Shows the one window, loading it first when it is not loaded.
  static FrmDirList* Open(BatchArgumentsReader read_arguments);
  // The loaded window, or nullptr.
  static FrmDirList* Instance();

 private:
  void OnStartClicked();

  BatchArgumentsReader read_arguments_;
  QPushButton* cb_start_;
  QPushButton* cb_exit_;
};

}  // namespace vormeta::update
