#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"
#include "server_admin.h"
#include "ssrp_browser.h"
#include "test_environment.h"

namespace vormeta::server_admin {
namespace {

using testing::BrowserReply;

const std::string kDefaultInstance =
    "ServerName;ESTACAO;InstanceName;MSSQLSERVER;IsClustered;No;Version;15.0.2000.5;tcp;1433;;";
const std::string kNamedInstance =
    "ServerName;ESTACAO;InstanceName;SQLEXPRESS;IsClustered;No;Version;15.0.2000.5;tcp;49172;;";

std::vector<std::string> Names(const NameList& list) {
  std::vector<std::string> names;
  for (std::int16_t i = 1; i <= list.Count(); ++i) names.push_back(list.Item(i));
  return names;
}

TEST(NameListTest, ItemsRunFromOneToCount) {
  const NameList list({"A", "B"});
  EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "B"}));
  for (const std::int16_t outside : {0, 3, -1}) {
    EXPECT_EQ(testing::FailureNumber([&] { list.Item(outside); }), failure_number::kOutOfRange) << outside;
  }
}

struct ReplyCase {
  const char* what;
  std::string datagram;
  std::vector<std::string> names;
};

TEST(BrowserReplyTest, ListsInstancesAndIgnoresMalformedReplies) {
  const std::string good = BrowserReply(kDefaultInstance);
  const ReplyCase cases[] = {
      {"default instance", good, {"ESTACAO"}},
      {"named instance", BrowserReply(kNamedInstance), {"ESTACAO\\SQLEXPRESS"}},
      {"two records", BrowserReply(kDefaultInstance + kNamedInstance), {"ESTACAO", "ESTACAO\\SQLEXPRESS"}},
      {"no records", BrowserReply(""), {}},
      {"header cut short", good.substr(0, 2), {}},
      {"not a reply", "\x04" + good.substr(1), {}},
      {"length beyond the datagram", good.substr(0, good.size() - 1), {}},
      {"record without its end", BrowserReply(kDefaultInstance.substr(0, kDefaultInstance.size() - 2)), {}},
      {"record without instance", BrowserReply("ServerName;ESTACAO;tcp;1433;;"), {}},
      {"key without value", BrowserReply("ServerName;ESTACAO;InstanceName;;"), {}},
      {"a good record, then a bad one", BrowserReply(kDefaultInstance + "lixo;;"), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ssrp::ParseReply(c.datagram), c.names) << c.what;
  }
}

constexpr const char* kFreeTdsConfig = R"([global]
	tds version = auto

[Legado]
	host = sybase.example
	tds version = 5.0

[Producao]
	host = 127.0.0.1
	tds version = 7.4

[Homologacao]
	host = 127.0.0.1
)";

struct ServerListCase {
  const char* what;
  std::vector<std::string> replies;
  std::vector<std::string> browser_names;  // what follows the configured sections
};

// Sections first, leaving out [global] and Sybase's TDS 5.0 (on POSIX
// systems: Windows's drivers know nothing of FreeTDS's sections); then the
// local browser's instances; each name once, whatever its letter case.
TEST(ServerListTest, ConfiguredSectionsThenLocalBrowserInstances) {
  const testing::TemporaryFile config("freetds.conf", kFreeTdsConfig);
  const testing::ScopedVariable config_in_effect("FREETDSCONF", config.Path());
  const testing::ScopedVariable no_broadcast("VORMETA_BROWSE_NETWORK", "0");
  const std::string malformed("\x05\xff\x00lixo", 7);  // claims 255 bytes
  const ServerListCase cases[] = {
      {"default instance", {BrowserReply(kDefaultInstance)}, {"ESTACAO"}},
      {"default and named", {BrowserReply(kDefaultInstance + kNamedInstance)}, {"ESTACAO", "ESTACAO\\SQLEXPRESS"}},
      {"names already listed",
       {BrowserReply("ServerName;producao;InstanceName;MSSQLSERVER;;" + kNamedInstance +
                     "ServerName;estacao;InstanceName;sqlexpress;;")},
#ifdef _WIN32
       {"producao", "ESTACAO\\SQLEXPRESS"}},
#else
       {"ESTACAO\\SQLEXPRESS"}},
#endif
      {"malformed reply", {malformed}, {}},
      {"malformed, then a good reply", {malformed, BrowserReply(kNamedInstance)}, {"ESTACAO\\SQLEXPRESS"}},
      {"no reply", {}, {}},
  };
  for (const auto& c : cases) {
    testing::BrowserResponder browser(c.replies);
    const testing::ScopedVariable port("VORMETA_BROWSER_PORT", std::to_string(browser.Port()));
#ifdef _WIN32
    std::vector<std::string> expected;
#else
    std::vector<std::string> expected = {"Producao", "Homologacao"};
#endif
    expected.insert(expected.end(), c.browser_names.begin(), c.browser_names.end());

    EXPECT_EQ(Names(Application().ListAvailableSQLServers()), expected) << c.what;
    EXPECT_EQ(browser.Request(), "\x03") << c.what;
  }
}

}  // namespace
}  // namespace vormeta::server_admin
