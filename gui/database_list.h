#pragma once

#include <QComboBox>
#include <QTimer>

namespace vormeta::ui {

// The main window's list of databases, where a choice has a side effect on
// the server: only a deliberate choice counts. The wheel over the closed
// list changes nothing; browsing the closed list with the keys chooses the
// entry where the user stops (a moment's pause, Enter, or leaving the list),
// not each entry passed; a pick from the open list counts at once.
class DatabaseList : public QComboBox {
  Q_OBJECT

 public:
  explicit DatabaseList(QWidget* parent);

 signals:
  void Chosen(int index);

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void OnActivated(int index);
  void ChoosePending();

  QTimer pause_;
  bool browsing_ = false;
  bool pending_ = false;
};

}  // namespace vormeta::ui
