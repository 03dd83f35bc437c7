#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace vormeta {

// A request to stop long work, made from any thread (a window's button, a
// signal) and seen by the work between its steps and by the connection it
// waits on.
class Cancellation {
 public:
  using Subscription = std::stop_callback<std::function<void()>>;

  // Thread-safe; the first reason given is kept.
  void Request(const std::string& reason);
  bool Requested() const { return source_.stop_requested(); }
  std::string Reason() const;

  // Runs action on the requesting thread when cancellation is requested (at
  // once when it already was), for as long as the subscription lives.
  [[nodiscard]] std::unique_ptr<Subscription> OnRequest(std::function<void()> action) const;

  // Fails with failure_number::kCancelled and the reason once requested.
  void ThrowIfRequested() const;

 private:
  std::stop_source source_;
  mutable std::mutex mutex_;
  bool requested_ = false;
  std::string reason_;
};

}  // namespace vormeta
