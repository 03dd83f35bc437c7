#include "cancellation.h"

#include "failure.h"

namespace vormeta {

void Cancellation::Request(const std::string& reason) {
  {
    const std::lock_guard lock(mutex_);
    if (requested_) return;
    requested_ = true;
    reason_ = reason;
  }
  source_.request_stop();
}

std::string Cancellation::Reason() const {
  const std::lock_guard lock(mutex_);
  return reason_;
}

std::unique_ptr<Cancellation::Subscription> Cancellation::OnRequest(std::function<void()> action) const {
  return std::make_unique<Subscription>(source_.get_token(), std::move(action));
}

void Cancellation::ThrowIfRequested() const {
  if (Requested()) throw Failure(failure_number::kCancelled, Reason());
}

}  // namespace vormeta
