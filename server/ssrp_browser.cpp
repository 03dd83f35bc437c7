#include "ssrp_browser.h"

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

#include <charconv>
#include <cstdlib>
#include <optional>

#include "text_codec.h"

namespace vormeta::server_admin::ssrp {
namespace {

constexpr unsigned char kBroadcastRequest = 0x02;  // CLNT_BCAST_EX
constexpr unsigned char kUnicastRequest = 0x03;    // CLNT_UCAST_EX
constexpr unsigned char kReply = 0x05;             // SVR_RESP
constexpr std::size_t kReplyHeader = 3;            // the SVR_RESP byte and a 16-bit length
constexpr std::size_t kLargestDatagram = 65535;
constexpr int kMostDatagrams = 256;  // a bound on the wait loop, however busy the network

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
void CloseNative(NativeSocket s) { closesocket(s); }
int PollOne(pollfd& p, int milliseconds) { return WSAPoll(&p, 1, milliseconds); }
// Winsock is started for each socket and ended after it.
struct SocketLibrary {
  SocketLibrary() {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~SocketLibrary() {
    if (ok) WSACleanup();
  }
  bool ok;
};
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
void CloseNative(NativeSocket s) { close(s); }
int PollOne(pollfd& p, int milliseconds) { return poll(&p, 1, milliseconds); }
struct SocketLibrary {
  bool ok = true;
};
#endif

class UdpSocket {
 public:
  UdpSocket() : socket_(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket() {
    if (socket_ != kNoSocket) CloseNative(socket_);
  }

  bool Open() const { return library_.ok && socket_ != kNoSocket; }

  // Only the peer's datagrams come in, and a closed port ends the wait at once.
  bool ConnectTo(const sockaddr_in& peer) {
    return connect(socket_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  }

  bool AllowBroadcast() {
    const int on = 1;
    return setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == 0;
  }

  bool SendByte(const sockaddr_in& peer, unsigned char byte) {
    return sendto(socket_, reinterpret_cast<const char*>(&byte), 1, 0, reinterpret_cast<const sockaddr*>(&peer),
                  sizeof peer) == 1;
  }

  // The next datagram; nothing once the deadline has passed or the socket fails.
  std::optional<std::string> Receive(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd wanted{socket_, POLLIN, 0};
    if (left <= 0 || PollOne(wanted, static_cast<int>(left)) <= 0) return std::nullopt;
    std::string datagram(kLargestDatagram, '\0');
    const auto length = recv(socket_, datagram.data(), static_cast<int>(datagram.size()), 0);
    if (length < 0) return std::nullopt;
    datagram.resize(static_cast<std::size_t>(length));
    return datagram;
  }

 private:
  SocketLibrary library_;  // declared first: started before the socket, ended after it
  NativeSocket socket_;
};

sockaddr_in Address(std::uint32_t host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host);
  address.sin_port = htons(port);
  return address;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// One record: "key;value" pairs joined by ";". Replies are in the server's
// ANSI code page.
std::optional<std::string> InstanceName(std::string_view record) {
  const auto fields = Split(record, ';');
  if (fields.size() % 2 != 0) return std::nullopt;
  std::string_view host, instance;
  for (std::size_t i = 0; i < fields.size(); i += 2) {
    if (SameText(fields[i], "ServerName")) host = fields[i + 1];
    if (SameText(fields[i], "InstanceName")) instance = fields[i + 1];
  }
  if (host.empty() || instance.empty()) return std::nullopt;
  std::string name = text::DecodeWindows1252(host);
  if (!SameText(instance, "MSSQLSERVER")) name += "\\" + text::DecodeWindows1252(instance);
  return name;
}

// Records, each ended by ";;". One bad record spoils the whole reply.
std::vector<std::string> InstanceNames(std::string_view data) {
  std::vector<std::string> names;
  while (!data.empty()) {
    const auto end = data.find(";;");
    if (end == std::string_view::npos) return {};
    auto name = InstanceName(data.substr(0, end));
    if (!name) return {};
    names.push_back(std::move(*name));
    data.remove_prefix(end + 2);
  }
  return names;
}

std::vector<std::string> CollectReplies(UdpSocket& socket, std::chrono::milliseconds timeout, bool first_reply_only) {
  std::vector<std::string> names;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (int i = 0; i < kMostDatagrams; ++i) {
    const auto datagram = socket.Receive(deadline);
    if (!datagram) break;
    const auto found = ParseReply(*datagram);
    names.insert(names.end(), found.begin(), found.end());
    if (first_reply_only && !found.empty()) break;
  }
  return names;
}

template <typename Number>
void OverrideFromEnvironment(const char* variable, Number lowest, Number highest, Number& value) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return;
  const std::string_view digits(text);
  Number parsed{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (error == std::errc() && end == digits.data() + digits.size() && parsed >= lowest && parsed <= highest) {
    value = parsed;
  }
}

}  // namespace

BrowserEndpoint EndpointInEffect() {
  BrowserEndpoint endpoint;
  OverrideFromEnvironment<std::uint16_t>("VORMETA_BROWSER_PORT", 1, 65535, endpoint.port);
  std::chrono::milliseconds::rep milliseconds = endpoint.timeout.count();
  OverrideFromEnvironment<std::chrono::milliseconds::rep>("VORMETA_BROWSER_TIMEOUT_MS", 0, 60000, milliseconds);
  endpoint.timeout = std::chrono::milliseconds(milliseconds);
  return endpoint;
}

std::vector<std::string> ParseReply(std::string_view datagram) {
  if (datagram.size() < kReplyHeader || static_cast<unsigned char>(datagram[0]) != kReply) return {};
  const std::size_t length =
      static_cast<unsigned char>(datagram[1]) | static_cast<std::size_t>(static_cast<unsigned char>(datagram[2])) << 8;
  if (length > datagram.size() - kReplyHeader) return {};
  return InstanceNames(datagram.substr(kReplyHeader, length));
}

std::vector<std::string> AskLocalBrowser(const BrowserEndpoint& endpoint) {
  UdpSocket socket;
  const sockaddr_in browser = Address(INADDR_LOOPBACK, endpoint.port);
  if (!socket.Open() || !socket.ConnectTo(browser) || !socket.SendByte(browser, kUnicastRequest)) return {};
  return CollectReplies(socket, endpoint.timeout, true);
}

std::vector<std::string> AskNetworkBrowsers(const BrowserEndpoint& endpoint) {
  UdpSocket socket;
  const sockaddr_in everyone = Address(INADDR_BROADCAST, endpoint.port);
  if (!socket.Open() || !socket.AllowBroadcast() || !socket.SendByte(everyone, kBroadcastRequest)) return {};
  return CollectReplies(socket, endpoint.timeout, false);
}

}  // namespace vormeta::server_admin::ssrp
