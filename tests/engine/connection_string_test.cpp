#include "sql_server_connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "odbc_client.h"

namespace vormeta {
namespace {

TEST(ConnectionString, AttributeValuesAreBracedOnlyWhereTheyMustBe) {
  const std::pair<std::string, std::string> cases[] = {
      {"Senha#1", "Senha#1"},       {"", ""},
      {"a;b", "{a;b}"},             {"a}b=c", "a}b=c"},
      {"{x", "{{x}"},               {" lead", "{ lead}"},
      {"trail ", "{trail }"},       {"x;}y", "{x;}}y}"},
      {"Único", "Único"},
  };
  for (const auto& [value, written] : cases) EXPECT_EQ(odbc::AttributeValue(value), written) << value;
}

TEST(ConnectionString, FreeTdsSectionsGoThroughServername) {
  const auto conf = std::filesystem::temp_directory_path() / "vormeta-freetds-test.conf";
  std::ofstream(conf) << "[global]\n\ttds version = auto\n[Loja]\n\thost = 127.0.0.1\n";
  setenv("FREETDSCONF", conf.c_str(), 1);
  EXPECT_EQ(SqlServerConnectionString("loja", "Vendas", "sa", "p;w"),
            "Driver=SQL Server;Servername=loja;Database=Vendas;uid=sa;pwd={p;w};");
  EXPECT_EQ(SqlServerConnectionString("127.0.0.1,1433", "Vendas", "sa", "pw"),
            "Driver=SQL Server;Server=127.0.0.1,1433;Database=Vendas;uid=sa;pwd=pw;");
  EXPECT_EQ(SqlServerConnectionString("global", "", "sa", ""),
            "Driver=SQL Server;Server=global;Database=;uid=sa;pwd=;");
  unsetenv("FREETDSCONF");
  std::filesystem::remove(conf);
}

}  // namespace
}  // namespace vormeta
