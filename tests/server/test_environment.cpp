#include "test_environment.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <fstream>
#include <stdexcept>

namespace vormeta::server_admin::testing {
namespace {

constexpr auto kRequestWait = std::chrono::milliseconds(5000);

#ifdef _WIN32
using NativeSocket = SOCKET;
using AddressLength = int;
void CloseNative(NativeSocket s) { closesocket(s); }
int PollOne(pollfd& p, int milliseconds) { return WSAPoll(&p, 1, milliseconds); }
// Winsock is started once for the test program and left running.
void StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("Winsock did not start");
}
#else
using NativeSocket = int;
using AddressLength = socklen_t;
void CloseNative(NativeSocket s) { close(s); }
int PollOne(pollfd& p, int milliseconds) { return poll(&p, 1, milliseconds); }
void StartSockets() {}
#endif

NativeSocket Native(std::uintptr_t s) { return static_cast<NativeSocket>(s); }

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Whether the socket has something to read within the time.
bool Readable(std::uintptr_t s, std::chrono::milliseconds within) {
  pollfd wanted{};
  wanted.fd = Native(s);
  wanted.events = POLLIN;
  return PollOne(wanted, static_cast<int>(within.count())) > 0;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& file_name, const std::string& text)
    : path_(folder_.Path() / vormeta::testing::PathFromUtf8(file_name)) {
  std::ofstream(path_, std::ios::binary) << text;
}

LoopbackSocket::LoopbackSocket(Kind kind) {
  StartSockets();
  const NativeSocket s = socket(AF_INET, kind == Kind::kStream ? SOCK_STREAM : SOCK_DGRAM, 0);
  socket_ = static_cast<std::uintptr_t>(s);
  sockaddr_in address = Loopback(0);
  AddressLength length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseNative(s);
    throw std::runtime_error("no socket on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

LoopbackSocket::~LoopbackSocket() { CloseNative(Native(socket_)); }

void LoopbackSocket::Listen() {
  if (listen(Native(socket_), 1) != 0) throw std::runtime_error("cannot listen on 127.0.0.1");
}

bool LoopbackSocket::AcceptAndClose(std::chrono::milliseconds within) {
  if (!Readable(socket_, within)) return false;
  const NativeSocket client = accept(Native(socket_), nullptr, nullptr);
#ifdef _WIN32
  if (client == INVALID_SOCKET) return false;
#else
  if (client < 0) return false;
#endif
  CloseNative(client);
  return true;
}

std::string LoopbackSocket::ReceiveAndAnswer(std::chrono::milliseconds within,
                                             const std::vector<std::string>& replies) {
  if (!Readable(socket_, within)) return {};
  char buffer[64];
  sockaddr_in client{};
  AddressLength length = sizeof client;
  const auto received =
      recvfrom(Native(socket_), buffer, static_cast<int>(sizeof buffer), 0, reinterpret_cast<sockaddr*>(&client), &length);
  if (received <= 0) return {};
  for (const auto& reply : replies) {
    sendto(Native(socket_), reply.data(), static_cast<int>(reply.size()), 0, reinterpret_cast<sockaddr*>(&client),
           length);
  }
  return std::string(buffer, static_cast<std::size_t>(received));
}

BrowserResponder::BrowserResponder(std::vector<std::string> replies)
    : replies_(std::move(replies)), thread_([this] { request_ = socket_.ReceiveAndAnswer(kRequestWait, replies_); }) {}

BrowserResponder::~BrowserResponder() {
  if (thread_.joinable()) thread_.join();
}

std::string BrowserResponder::Request() {
  if (thread_.joinable()) thread_.join();
  return request_;
}

std::string BrowserReply(const std::string& data) {
  std::string datagram = {'\x05', static_cast<char>(data.size() & 0xFF), static_cast<char>(data.size() >> 8)};
  return datagram + data;
}

}  // namespace vormeta::server_admin::testing
