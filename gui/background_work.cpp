#include "background_work.h"

#include <QThread>
#include <QWidget>
#include <memory>

namespace vormeta::ui {

BackgroundWork::BackgroundWork(QWidget& window) : QObject(&window), window_(window) {}

BackgroundWork::~BackgroundWork() {
  if (!thread_) return;
  thread_->disconnect(this);
  thread_->wait();
  delete thread_;
}

void BackgroundWork::Start(std::function<void()> work, std::function<void(const std::optional<Failure>&)> done) {
  auto failure = std::make_shared<std::optional<Failure>>();
  thread_ = QThread::create([work = std::move(work), failure] {
    try {
      work();
    } catch (const Failure& f) {
      *failure = f;
    } catch (const std::exception& e) {
      *failure = Failure(-1, e.what());
    }
  });
  window_.setCursor(Qt::BusyCursor);
  connect(thread_, &QThread::finished, this, [this, failure, done = std::move(done)] {
    QThread* finished = thread_;
    thread_ = nullptr;
    finished->deleteLater();
    window_.unsetCursor();
    done(*failure);
  });
  thread_->start();
}

}  // namespace vormeta::ui
