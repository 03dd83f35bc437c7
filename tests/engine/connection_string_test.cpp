#include "sql_server_connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "failure.h"
#include "odbc_client.h"
#include "test_system.h"

namespace vormeta {
namespace {

std::string Text(const Secret& secret) { return std::string(secret.View()); }

TEST(ConnectionString, AttributeValuesAreBracedOnlyWhereTheyMustBe) {
  struct Case {
    std::string value;
    std::string doubling;      // for a driver that undoes doubled braces
    std::string not_doubling;  // for FreeTDS before 1.4
  };
  const Case cases[] = {
      {"Senha#1", "Senha#1", "Senha#1"}, {"", "", ""},
      {"a;b", "{a;b}", "{a;b}"},         {"a}b=c", "a}b=c", "a}b=c"},
      {"{x", "{{x}", "{{x}"},            {" lead", "{ lead}", "{ lead}"},
      {"trail ", "{trail }", "{trail }"}, {"x;}y", "{x;}}y}", "{x;}y}"},
      {"Único", "Único", "Único"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(odbc::AttributeValue(c.value, true), c.doubling) << c.value;
    EXPECT_EQ(odbc::AttributeValue(c.value, false), c.not_doubling) << c.value;
  }
}

// FreeTDS before 1.4 ends a braced value at the first "}" before a ";", so a
// value holding both cannot reach it intact: the string is refused before any
// packet is sent, and names the value without showing it.
TEST(ConnectionString, ValuesTheDriverCannotCarryAreRefusedBeforeConnecting) {
  if (DriverUndoesDoubledBraces()) {
    EXPECT_EQ(Text(SqlServerConnectionString("srv", "db", "sa", Secret("a;b}c"))),
              "Driver=SQL Server;Server=srv;Database=db;uid=sa;pwd={a;b}}c};");
    return;
  }
  try {
    Text(SqlServerConnectionString("srv", "db", "sa", Secret("a;b}c")));
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), failure_number::kInvalidArgument);
    EXPECT_TRUE(failure.Description().starts_with("A senha contém")) << failure.Description();
    EXPECT_EQ(failure.Description().find("a;b}c"), std::string::npos);
  }
  EXPECT_EQ(Text(SqlServerConnectionString("srv", "db", "sa", Secret("a}b"))), "Driver=SQL Server;Server=srv;Database=db;uid=sa;pwd=a}b;");
}

TEST(ConnectionString, FreeTdsSectionsGoThroughServername) {
  const auto conf = std::filesystem::temp_directory_path() / "vormeta-freetds-test.conf";
  std::ofstream(conf) << "[global]\n\ttds version = auto\n[Loja]\n\thost = 127.0.0.1\n";
  testing::SetEnvironment("FREETDSCONF", testing::Utf8Path(conf));
#ifdef _WIN32
  // Windows's drivers know nothing of FreeTDS's sections: a name is a host.
  EXPECT_EQ(Text(SqlServerConnectionString("loja", "Vendas", "sa", Secret("p;w"))),
            "Driver=SQL Server;Server=loja;Database=Vendas;uid=sa;pwd={p;w};");
#else
  EXPECT_EQ(Text(SqlServerConnectionString("loja", "Vendas", "sa", Secret("p;w"))),
            "Driver=SQL Server;Servername=loja;Database=Vendas;uid=sa;pwd={p;w};");
#endif
  EXPECT_EQ(Text(SqlServerConnectionString("127.0.0.1,1433", "Vendas", "sa", Secret("pw"))),
            "Driver=SQL Server;Server=127.0.0.1,1433;Database=Vendas;uid=sa;pwd=pw;");
  EXPECT_EQ(Text(SqlServerConnectionString("global", "", "sa", Secret(""))),
            "Driver=SQL Server;Server=global;Database=;uid=sa;pwd=;");
  testing::SetEnvironment("FREETDSCONF", std::nullopt);
  std::filesystem::remove(conf);
}

}  // namespace
}  // namespace vormeta

namespace vormeta {
namespace {

// ODBC counts a connection string's length in a 16-bit signed number: a
// longer one fails plainly instead of wrapping round.
TEST(ConnectionString, OneTooLongForOdbcFailsBeforeConnecting) {
  const std::string password(40000, 'x');
  try {
    odbc::Connection connection(Secret("Driver=SQL Server;Server=127.0.0.1,1;pwd=" + password + ";"));
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), failure_number::kInvalidArgument);
    EXPECT_EQ(failure.Description(), "A cadeia de conexão tem 40042 caracteres; o ODBC aceita no máximo 32767.");
  }
}

}  // namespace
}  // namespace vormeta
