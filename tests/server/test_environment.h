#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "test_system.h"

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
using ScopedVariable = vormeta::testing::ScopedEnvironment;

// A file of the given text in a fresh temporary folder, removed at the end.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& file_name, const std::string& text);
  std::string Path() const { return vormeta::testing::Utf8Path(path_); }

 private:
  vormeta::testing::TemporaryFolder folder_{"vormeta-server"};
  std::filesystem::path path_;
};

// A socket bound to 127.0.0.1 on a port of the system's choice, closed at
// the end: POSIX sockets or Winsock.
class LoopbackSocket {
 public:
  enum class Kind { kStream, kDatagram };
  explicit LoopbackSocket(Kind kind);
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket();
  std::uint16_t Port() const { return port_; }

  // A stream socket: takes connections from now on.
  void Listen();
  // A listening socket: accepts one connection within the time and closes
  // it at once; false when none came.
  bool AcceptAndClose(std::chrono::milliseconds within);
  // A datagram socket: the first datagram that comes within the time,
  // answered with the replies in order; empty when none came.
  std::string ReceiveAndAnswer(std::chrono::milliseconds within, const std::vector<std::string>& replies);

 private:
  std::uintptr_t socket_;
  std::uint16_t port_ = 0;
};

// Answers the first request it receives with the given datagrams, in order.
// It waits for that request a few seconds at most.
class BrowserResponder {
 public:
  explicit BrowserResponder(std::vector<std::string> replies);
  BrowserResponder(const BrowserResponder&) = delete;
  BrowserResponder& operator=(const BrowserResponder&) = delete;
  ~BrowserResponder();

  std::uint16_t Port() const { return socket_.Port(); }
  // The request received; empty when none came. Waits for the responder to finish.
  std::string Request();

 private:
  LoopbackSocket socket_{LoopbackSocket::Kind::kDatagram};
  std::vector<std::string> replies_;
  std::string request_;
  std::thread thread_;
};

// An SSRP reply datagram: the 0x05 byte, the 16-bit little-endian length, the data.
std::string BrowserReply(const std::string& data);

// A TCP port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
 public:
  std::uint16_t Port() const { return socket_.Port(); }

 private:
  LoopbackSocket socket_{LoopbackSocket::Kind::kStream};
};

}  // namespace vormeta::server_admin::testing
