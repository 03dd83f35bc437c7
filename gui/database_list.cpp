#include "database_list.h"

#include <QAbstractItemView>
#include <QKeyEvent>

namespace vormeta::ui {

namespace {
constexpr int kPauseMilliseconds = 700;
}

DatabaseList::DatabaseList(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  pause_.setSingleShot(true);
  pause_.setInterval(kPauseMilliseconds);
  connect(&pause_, &QTimer::timeout, this, &DatabaseList::ChoosePending);
  connect(this, &QComboBox::activated, this, &DatabaseList::OnActivated);
}

void DatabaseList::wheelEvent(QWheelEvent* event) {
  if (view()->isVisible()) {
    QComboBox::wheelEvent(event);
  } else {
    event->ignore();
  }
}

void DatabaseList::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && pending_) {
    ChoosePending();
    return;
  }
  browsing_ = !view()->isVisible();
  QComboBox::keyPressEvent(event);
  browsing_ = false;
}

void DatabaseList::focusOutEvent(QFocusEvent* event) {
  ChoosePending();
  QComboBox::focusOutEvent(event);
}

void DatabaseList::OnActivated(int index) {
  if (browsing_) {
    pending_ = true;
    pause_.start();
    return;
  }
  pending_ = false;
  pause_.stop();
  emit Chosen(index);
}

void DatabaseList::ChoosePending() {
  if (!pending_) return;
  pending_ = false;
  pause_.stop();
  emit Chosen(currentIndex());
}

}  // namespace vormeta::ui
