#include "test_environment.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vormeta::server_admin::testing {
namespace {

constexpr int kRequestWaitMilliseconds = 5000;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A socket bound to 127.0.0.1 on a port of the system's choice.
int BoundSocket(int type, std::uint16_t& port) {
  const int s = socket(AF_INET, type, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no socket on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return s;
}

}  // namespace

ScopedVariable::ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

TemporaryFile::TemporaryFile(const std::string& file_name, const std::string& text) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vormeta-server-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  folder_ = pattern;
  path_ = folder_ / file_name;
  std::ofstream(path_, std::ios::binary) << text;
}

TemporaryFile::~TemporaryFile() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

BrowserResponder::BrowserResponder(std::vector<std::string> replies)
    : socket_(BoundSocket(SOCK_DGRAM, port_)), replies_(std::move(replies)), thread_([this] { AnswerOnce(); }) {}

BrowserResponder::~BrowserResponder() {
  if (thread_.joinable()) thread_.join();
  close(socket_);
}

std::string BrowserResponder::Request() {
  if (thread_.joinable()) thread_.join();
  return request_;
}

void BrowserResponder::AnswerOnce() {
  pollfd wanted{socket_, POLLIN, 0};
  if (poll(&wanted, 1, kRequestWaitMilliseconds) <= 0) return;
  char buffer[64];
  sockaddr_in client{};
  socklen_t length = sizeof client;
  const auto received = recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &length);
  if (received <= 0) return;
  request_.assign(buffer, static_cast<std::size_t>(received));
  for (const auto& reply : replies_) {
    sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
  }
}

std::string BrowserReply(const std::string& data) {
  std::string datagram = {'\x05', static_cast<char>(data.size() & 0xFF), static_cast<char>(data.size() >> 8)};
  return datagram + data;
}

RefusingPort::RefusingPort() : socket_(BoundSocket(SOCK_STREAM, port_)) {}

RefusingPort::~RefusingPort() { close(socket_); }

}  // namespace vormeta::server_admin::testing
