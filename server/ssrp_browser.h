#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The client side of the SQL Server Browser protocol (SSRP, [MC-SQLR]): one
// UDP request, then the replies that list a machine's instances.
namespace vormeta::server_admin::ssrp {

// Where a browser listens and how long to wait for its replies.
struct BrowserEndpoint {
  std::uint16_t port = 1434;
  std::chrono::milliseconds timeout{1000};
};

// The defaults, overridden by the environment so that tests can talk to a
// responder of their own: VORMETA_BROWSER_PORT (a UDP port number) and
// VORMETA_BROWSER_TIMEOUT_MS (milliseconds). A malformed value is ignored.
BrowserEndpoint EndpointInEffect();

// The server names of one reply: the host alone for the default instance
// MSSQLSERVER, "host\instance" for the others. A malformed reply has none.
std::vector<std::string> ParseReply(std::string_view datagram);

// The instances the browser on 127.0.0.1 reports; none when it does not
// answer within the time-out.
std::vector<std::string> AskLocalBrowser(const BrowserEndpoint& endpoint);

// The instances of every browser on the local network that answers a
// broadcast request within the time-out.
std::vector<std::string> AskNetworkBrowsers(const BrowserEndpoint& endpoint);

}  // namespace vormeta::server_admin::ssrp
