#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"

// Helpers of the server layer's tests: failures, process environment,
// temporary files and a SQL Server Browser of the test's own on 127.0.0.1.
namespace vormeta::server_admin::testing {

// The failure an action ends with; nothing when it ends well.
template <typename Action>
std::optional<Failure> FailureOf(Action action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The number an action fails with; 0 when it ends well.
template <typename Action>
long FailureNumber(Action action) {
  const auto failure = FailureOf(action);
  return failure ? failure->Number() : 0;
}

// Sets an environment variable for the scope, then puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value);
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A file of the given text in a fresh temporary folder, removed at the end.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& file_name, const std::string& text);
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

// Answers the first request it receives with the given datagrams, in order.
// It waits for that request a few seconds at most.
class BrowserResponder {
 public:
  explicit BrowserResponder(std::vector<std::string> replies);
  BrowserResponder(const BrowserResponder&) = delete;
  BrowserResponder& operator=(const BrowserResponder&) = delete;
  ~BrowserResponder();

  std::uint16_t Port() const { return port_; }
  // The request received; empty when none came. Waits for the responder to finish.
  std::string Request();

 private:
  void AnswerOnce();

  std::uint16_t port_ = 0;  // before socket_, which sets it
  int socket_;
  std::vector<std::string> replies_;
  std::string request_;
  std::thread thread_;
};

// An SSRP reply datagram: the 0x05 byte, the 16-bit little-endian length, the data.
std::string BrowserReply(const std::string& data);

// A TCP port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort();
  std::uint16_t Port() const { return port_; }

 private:
  std::uint16_t port_ = 0;  // before socket_, which sets it
  int socket_;
};

}  // namespace vormeta::server_admin::testing
