// The stand-in seen through the real client stack: our ODBC layer, unixODBC,
// FreeTDS's driver, TDS over 127.0.0.1.
#include "standin_server.h"

#include <gtest/gtest.h>
// clang-format off
#include "windows_api.h"
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cancellation.h"
#include "failure.h"
#include "failure_of.h"
#include "odbc_client.h"
#include "wait_limits.h"

namespace vormeta::testing {
namespace {

using odbc::Connection;
using odbc::ResultSet;

// One row per column of the named user table, names upper-cased and ordered by column name. The
// join on xtype alone gives one row for each type that shares a column's code.
constexpr const char* kColumnsQuery =
    "SELECT UPPER(o.name) AS Tabela, UPPER(c.name) AS Coluna, UPPER(t.name) AS Tipo, c.prec AS Precisao, "
    "c.scale AS Escala, CASE c.isnullable WHEN 1 THEN 'NULL' WHEN 0 THEN 'NOT NULL' END AS Nulo "
    "FROM SYSOBJECTS o JOIN SYSCOLUMNS c ON c.id = o.id JOIN systypes t ON t.xtype = c.xtype "
    "WHERE o.xtype = 'U' AND o.name = ? ORDER BY o.name, c.name";

// Default name and text for one table and column. The parent_obj condition leaves out defaults
// that have no parent object.
constexpr const char* kConstraintQuery =
    "SELECT UPPER(d.name) AS Constr, m.text AS Dfault FROM sysobjects o JOIN SYSCOLUMNS c ON c.id = o.id "
    "JOIN sysobjects d ON d.id = c.cdefault JOIN syscomments m ON m.id = c.cdefault "
    "WHERE o.xtype = 'U' AND o.name = ? AND c.name = ? AND d.xtype = 'D' AND d.parent_obj > 0";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }


// Only the TDS version differs from StandinOptions' defaults.
StandinOptions WithTds(const char* tds_version) {
  StandinOptions options;
  options.tds_version = tds_version;
  return options;
}

// Every test here runs under TDS 7.4 and 7.1.
class StandinTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Each test starts its own server when the fixture is constructed, with the parameter as its TDS
  // version.
  StandinServer server_{WithTds(GetParam())};
};

// Test names may not contain dots, so "7.4" becomes "Tds74".
std::string TdsName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = std::string("Tds") + info.param;
  name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
  return name;
}

INSTANTIATE_TEST_SUITE_P(TdsVersions, StandinTest, ::testing::Values("7.4", "7.1"), TdsName);

TEST_P(StandinTest, CatalogQueryTakesItsNameAsAParameter) {
  Connection db(server_.ConnectionString("Vendas"));
  // The third value holds quotes. Spliced into the text it would match every table; bound as a
  // parameter it matches none.
  const ResultSet clientes = db.Execute(kColumnsQuery, {"clientes"});
  const ResultSet pedidos = db.Execute(kColumnsQuery, {"PEDIDOS"});
  const ResultSet quoted = db.Execute(kColumnsQuery, {"X' OR 'a' = 'a"});

  // CLIENTES has three columns, ordered ATIVO, CODIGO, NOME by the query.
  ASSERT_EQ(clientes.rows.size(), 3u);
  EXPECT_EQ(clientes.Field(0, "Tabela"), "CLIENTES");
  EXPECT_EQ(clientes.Field(0, "Coluna"), "ATIVO");
  EXPECT_EQ(clientes.Field(1, "Nulo"), "NOT NULL");
  EXPECT_EQ(clientes.Field(2, "Tipo"), "VARCHAR");
  EXPECT_EQ(clientes.Field(2, "Precisao"), "40");
  // A varchar column has no scale, so Escala is NULL.
  EXPECT_EQ(clientes.Field(2, "Escala"), std::nullopt);
  // nvarchar and sysname share type code 231, so OBSERVACAO comes twice.
  const auto observacao = std::count_if(pedidos.rows.begin(), pedidos.rows.end(), [&](const auto& row) {
    return row[pedidos.ColumnIndex("Coluna")] == "OBSERVACAO";
  });
  EXPECT_EQ(pedidos.rows.size(), 5u);
  EXPECT_EQ(observacao, 2);
  EXPECT_TRUE(quoted.Empty());

  const std::string log = server_.SentLog();
  // The query reached the server through sp_executesql, not as literal text.
  EXPECT_TRUE(Contains(log, "sp_executesql: SELECT UPPER(o.name)")) << log;
  EXPECT_TRUE(Contains(log, "@P1='clientes'")) << log;
  EXPECT_TRUE(Contains(log, "@P1='PEDIDOS'")) << log;
  // In the log each quote in the bound value is doubled inside the literal.
  EXPECT_TRUE(Contains(log, "@P1='X'' OR ''a'' = ''a'")) << log;
}

// Keeps each row as its texts, and the numbers the view reads of one column.
class KeptRows : public odbc::RowSink {
 public:
  // number_column is the index that Row passes to RowView::Number for each row.
  explicit KeptRows(std::size_t number_column) : number_column_(number_column) {}
  // Only the count of names is kept; Row joins that many texts.
  void Columns(std::vector<std::string> names) override { columns = names.size(); }
  void Row(const odbc::RowView& row) override {
    std::string line;
    // Columns are joined with '|', and NULL is written as "NULL".
    for (std::size_t c = 0; c < columns; ++c) line += (c ? "|" : "") + row.Text(c).value_or("NULL");
    texts.push_back(line);
    numbers.push_back(row.Number(number_column_));
  }
  std::size_t columns = 0;
  std::vector<std::string> texts;
  std::vector<std::optional<std::int64_t>> numbers;

 private:
  std::size_t number_column_;
};

TEST_P(StandinTest, ACallSentAheadRunsBeforeTheCallsMadeAfterIt) {
  Connection db(server_.ConnectionString("Vendas"));
  // Column 3 is Precisao, so numbers receives each row's precision.
  const auto clientes = std::make_shared<KeptRows>(3);
  // SendInto returns at once. The Execute that follows must still run after it on the same
  // connection.
  odbc::PendingCall sent = db.SendInto(kColumnsQuery, {"clientes"}, clientes);
  EXPECT_EQ(db.Execute("SELECT 2 AS dois").Field(0, "dois"), "2");
  sent.Wait();
  EXPECT_EQ(clientes->texts, (std::vector<std::string>{"CLIENTES|ATIVO|INT|10|0|NULL",
                                                       "CLIENTES|CODIGO|INT|10|0|NOT NULL",
                                                       "CLIENTES|NOME|VARCHAR|40|NULL|NULL"}));
  EXPECT_EQ(clientes->numbers, (std::vector<std::optional<std::int64_t>>{10, 10, 40}));
  const std::string log = server_.SentLog();
  // The sent-ahead query must reach the server before the later SELECT.
  EXPECT_LT(log.find("@P1='clientes'"), log.find("SELECT 2 AS dois")) << log;

  // A call sent ahead fails when waited for, as it would have at once; the connection goes on.
  odbc::PendingCall failing = db.SendInto("SELECT name FROM nada", {}, std::make_shared<KeptRows>(0));
  // 208 is the invalid-object-name error, raised at Wait rather than at SendInto.
  EXPECT_EQ(FailureOf([&] { failing.Wait(); }).Number(), 208);
  EXPECT_EQ(db.Execute("SELECT 3 AS tres").Field(0, "tres"), "3");
}

TEST_P(StandinTest, DefaultConstraintTextComesFromSyscomments) {
  Connection db(server_.ConnectionString("Vendas"));
  const ResultSet ativo = db.Execute(kConstraintQuery, {"Clientes", "ativo"});
  const ResultSet bound = db.Execute(kConstraintQuery, {"PEDIDOS", "VALOR"});  // an old-style default has no parent
  ASSERT_EQ(ativo.rows.size(), 1u);
  EXPECT_EQ(ativo.Field(0, "Constr"), "DF__CLIENTES__ATIVO__1A2B3C4D");
  // The stored default text keeps its parentheses.
  EXPECT_EQ(ativo.Field(0, "Dfault"), "(0)");
  EXPECT_TRUE(bound.Empty());
}

TEST_P(StandinTest, NullStaysApartFromEmptyText) {
  Connection db(server_.ConnectionString("master"));
  // An empty bound string, a NULL literal and arithmetic on NULL. Only the first must come back as
  // text.
  const ResultSet r = db.Execute("SELECT ? AS vazio, NULL AS nulo, 7 AS sete, CAST(NULL AS INT) + 1 AS soma", {""});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.Field(0, "vazio"), std::optional<std::string>(""));
  EXPECT_EQ(r.Field(0, "nulo"), std::nullopt);
  EXPECT_EQ(r.Field(0, "sete"), "7");
  EXPECT_EQ(r.Field(0, "soma"), std::nullopt);
  // The '?' placeholder reached the server as @P1.
  EXPECT_TRUE(Contains(server_.SentLog(), "sp_executesql: SELECT @P1 AS vazio")) << server_.SentLog();
}

TEST_P(StandinTest, ResultLongerThanAPacketArrivesWhole) {
  // An empty database name connects without naming a database.
  Connection db(server_.ConnectionString(""));
  const ResultSet r = db.Execute("SELECT name, REPLICATE(?, 1500) AS texto FROM sysdatabases WHERE dbid <= 3", {"ab"});
  std::string expected;
  // REPLICATE('ab', 1500) yields 3000 characters.
  for (int i = 0; i < 1500; ++i) expected += "ab";
  ASSERT_EQ(r.rows.size(), 3u);  // three rows of 6000 bytes each: five packets of 4096
  for (const auto& row : r.rows) EXPECT_EQ(row[1], expected);
}

// Each row as "a|b|c", NULL as "NULL".
std::vector<std::string> Rows(const ResultSet& result, std::size_t first_column = 0) {
  std::vector<std::string> rows;
  for (const auto& row : result.rows) {
    std::string line;
    for (std::size_t i = first_column; i < row.size(); ++i) {
      line += (i > first_column ? "|" : "") + row[i].value_or("NULL");
    }
    rows.push_back(line);
  }
  return rows;
}

std::string Repeated(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// 1,000 rows of every kind of value: integers of either sign and NULL,
// decimals, a float, empty and non-ASCII text, text of up to 2,000 characters.
std::string Generated(const std::string& first_columns) {
  const std::string digits =
      "(SELECT 0 AS d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 "
      "UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9)";
  return "SELECT " + first_columns +
         "i, CASE WHEN i % 5 = 0 THEN NULL ELSE -i * 1000000007 END AS grande, i * 0.25 - 3 AS dec, 1.0 / i AS fracao, "
         "1.0 / i / 1e25 AS minimo, "
         "CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN N'Otávio ç \xf0\x9f\x98\x80' "
         "ELSE REPLICATE('ab', i) END AS texto FROM (SELECT a.d * 100 + b.d * 10 + c.d + 1 AS i FROM " +
         digits + " a CROSS JOIN " + digits + " b CROSS JOIN " + digits + " c) n ORDER BY i";
}

// A leading varbinary column is too long to bind, so the second statement is
// read a row at a time with SQLGetData; both must give the same text, and the
// varbinary's hex, read in pieces, must come whole.
TEST_P(StandinTest, RowsetsAndSingleRowsGiveTheSameText) {
  Connection db(server_.ConnectionString("master"));
  const ResultSet rowsets = db.Execute(Generated(""));
  // The extra leading column holds 600 bytes.
  const ResultSet single = db.Execute(Generated("CONVERT(VARBINARY(8000), REPLICATE('ab', 300)) AS b, "));
  ASSERT_EQ(rowsets.rows.size(), 1000u);
  // The single-row result is compared with its leading varbinary left out.
  EXPECT_EQ(Rows(rowsets), Rows(single, 1));
  // 600 bytes come back as 1200 hex characters, which checks that pieces read separately were
  // joined.
  EXPECT_EQ(single.rows[0][0], Repeated("6162", 300));
  const auto rows = Rows(rowsets);
  // i = 1: grande -1 * 1000000007, dec 1 * 0.25 - 3 = -2.75, texto empty (1 % 4 = 1). i = 4 gives
  // a NULL texto and i = 5 a NULL grande.
  const std::vector<std::string> expected = {
      "1|-1000000007|-2.75|1.0000000000000000000|9.9999999999999992e-26|",
      "2|-2000000014|-2.50|0.5000000000000000000|4.9999999999999996e-26|Otávio ç \xf0\x9f\x98\x80",
      "3|-3000000021|-2.25|0.3333333333333333000|3.3333333333333331e-26|ababab",
      "4|-4000000028|-2.00|0.2500000000000000000|2.4999999999999998e-26|NULL",
      "5|NULL|-1.75|0.2000000000000000000|1.9999999999999998e-26|"};
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 5), expected);
  // i = 1000: 1000 % 5 = 0 and 1000 % 4 = 0 make both NULL, and dec is 1000 * 0.25 - 3 = 247.00.
  EXPECT_EQ(rows[999], "1000|NULL|247.00|0.0010000000000000000|9.9999999999999997e-29|NULL");
  // Index 998 is i = 999, and 999 % 4 = 3, so texto is "ab" repeated 999 times.
  EXPECT_EQ(rowsets.rows[998][5], Repeated("ab", 999));
}

TEST_P(StandinTest, BatchGivesEveryResultSetInOrder) {
  // An empty SELECT gives an empty result set, {}. An UPDATE and a lone SET NOCOUNT ON give no
  // result set at all.
  const struct {
    const char* sql;
    std::vector<std::string> parameters;
    std::vector<std::vector<std::string>> results;  // each result set's rows, as Rows() writes them
  } cases[] = {
      {"SELECT name FROM sysobjects WHERE name = ?; SELECT COUNT(*) AS n FROM syscolumns",
       {"clientes"},
       {{"CLIENTES"}, {"7"}}},
      {"SET NOCOUNT ON; SELECT 1 AS um; SELECT name FROM sysobjects WHERE 1 = 0; SELECT ? AS dois, NULL AS nada",
       {"b"},
       {{"1"}, {}, {"b|NULL"}}},
      {"UPDATE sysobjects SET uid = 1 WHERE 1 = 0; SELECT 2 AS dois", {}, {{"2"}}},
      {"SET NOCOUNT ON", {}, {}},
  };
  // One connection serves every case, so each batch must leave it ready for the next.
  Connection db(server_.ConnectionString("Vendas"));
  for (const auto& c : cases) {
    std::vector<std::vector<std::string>> results;
    for (const auto& result : db.ExecuteBatch(c.sql, c.parameters)) results.push_back(Rows(result));
    EXPECT_EQ(results, c.results) << c.sql;
  }
  // Execute gives the first result alone.
  EXPECT_EQ(Rows(db.Execute(cases[0].sql, cases[0].parameters)), cases[0].results[0]);
}

TEST_P(StandinTest, AFailingLaterStatementFailsTheBatch) {
  Connection db(server_.ConnectionString("Vendas"));
  // Only the middle statement fails.
  const std::string batch = "SELECT 1 AS um; SELECT name FROM nada; SELECT 3 AS tres";
  // Both calls fail with the middle statement's error, although the first statement succeeded.
  const Failure failures[] = {FailureOf([&] { db.ExecuteBatch(batch); }), FailureOf([&] { db.Execute(batch); })};
  for (const Failure& failure : failures) {
    EXPECT_EQ(failure.Number(), 208);
    EXPECT_EQ(failure.Description(), "[FreeTDS][SQL Server]Invalid object name 'nada'.");
  }
  EXPECT_EQ(db.ExecuteBatch("SELECT 4 AS quatro").at(0).Field(0, "quatro"), "4");  // the connection goes on
}

// A batch waits, is cancelled and names a lost connection as a single statement does.
TEST_P(StandinTest, BatchIsBoundByTheWaitsOfAStatement) {
  // Cases: the connection dropped at its first request; the server frozen at its first request
  // until the wait ends; the same freeze ended by a cancellation.
  const struct {
    int drop_after, freeze_after;
    bool cancel;
    long number;
    const char* description;
  } cases[] = {
      {1, -1, false, failure_number::kConnectionLost, "A conexão com o servidor foi perdida."},
      {-1, 1, false, failure_number::kTimedOut, "Tempo esgotado: o servidor não respondeu em 1 s."},
      {-1, 1, true, failure_number::kCancelled, "Operação cancelada."},
  };
  for (const auto& c : cases) {
    StandinOptions options = WithTds(GetParam());
    options.drop_after = c.drop_after;
    options.freeze_after = c.freeze_after;
    StandinServer server(options);
    Cancellation cancellation;
    // With cancel the second limit is 30, so the request at 200 ms ends the frozen batch first.
    // Otherwise it is 1, the figure in the expected timeout text.
    Connection db(server.ConnectionString("Vendas"), WaitLimits{10, c.cancel ? 30 : 1}, &cancellation);
    // The thread is joined after the failure returns, so it never outlives the Cancellation it
    // uses.
    std::thread user([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (c.cancel) cancellation.Request("cancelada");
    });
    const Failure failure = FailureOf([&] { db.ExecuteBatch("SELECT 1 AS um; SELECT 2 AS dois"); });
    user.join();
    EXPECT_EQ(failure.Number(), c.number) << c.description;
    EXPECT_EQ(failure.Description(), c.description);
  }
}

TEST_P(StandinTest, DatabaseListComesFromMaster) {
  Connection db(server_.ConnectionString(""));
  const ResultSet r = db.Execute("SELECT name, category FROM master.dbo.sysdatabases ORDER BY name");
  std::vector<std::string> names;
  for (const auto& row : r.rows) names.push_back(row[0].value_or("NULL") + "/" + row[1].value_or("NULL"));
  // The order is case-insensitive, so Estoque comes between distribution and master.
  const std::vector<std::string> expected = {"distribution/16", "Estoque/0", "master/0", "model/0",
                                             "msdb/0",          "tempdb/0",  "Vendas/0"};
  EXPECT_EQ(names, expected);
}

TEST_P(StandinTest, DropAfterLosesTheConnectionAtThatRequest) {
  StandinOptions options = WithTds(GetParam());
  // The count query is the first request; the second one is dropped.
  options.drop_after = 2;
  StandinServer dropping(options);
  Connection db(dropping.ConnectionString("Vendas"));
  EXPECT_EQ(db.Execute("SELECT COUNT(*) AS n FROM sysobjects").Field(0, "n"), "5");
  const Failure lost = FailureOf([&] { db.Execute("SELECT name FROM sysobjects"); });
  EXPECT_FALSE(lost.Description().empty());
  const std::string log = dropping.SentLog();
  // The dropped request never reaches the log; only the DROPPED line does.
  EXPECT_TRUE(Contains(log, "SELECT COUNT(*) AS n FROM sysobjects\nDROPPED 2\n")) << log;
  EXPECT_FALSE(Contains(log, "SELECT name FROM sysobjects")) << log;
}

// Raw ODBC handles, for what our layer never does: preparing a statement,
// describing it before executing it, closing a result before its end.
class RawOdbc {
 public:
  // The connection string is copied because SQLDriverConnect takes a non-const buffer. A statement
  // handle exists only after a successful connect, and the destructor frees and disconnects only
  // then.
  explicit RawOdbc(const Secret& secret) {
    const std::string connection_string(secret.View());
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // ODBC requires the version attribute on the environment before a connection handle is
    // allocated from it.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::string text = connection_string;
    connected_ = SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                                nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    if (connected_) SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
  }
  ~RawOdbc() {
    if (connected_) {
      SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
      SQLDisconnect(dbc_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  bool Connected() const { return connected_; }
  // The connection's diagnostic records, in the driver's order: native number and text.
  std::vector<std::pair<long, std::string>> Diagnostics() const {
    std::vector<std::pair<long, std::string>> records;
    // Reads at most ten records and stops at the first that SQLGetDiagRec cannot return, such as
    // the one after the last.
    for (SQLSMALLINT i = 1; i <= 10; ++i) {
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLCHAR text[512] = {};
      SQLSMALLINT length = 0;
      if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, i, state, &native, text, sizeof text, &length))) break;
      records.emplace_back(native, reinterpret_cast<const char*>(text));
    }
    return records;
  }
  SQLHSTMT Stmt() const { return stmt_; }
  // The column is 1-based. "<error>" marks a failed call. Values longer than 255 bytes come back
  // truncated, because a truncated read still counts as success.
  std::optional<std::string> Text(SQLUSMALLINT column) {
    char buffer[256] = {};
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLGetData(stmt_, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator))) return "<error>";
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    return std::string(buffer);
  }

 private:
  SQLHENV env_ = SQL_NULL_HANDLE;
  SQLHDBC dbc_ = SQL_NULL_HANDLE;
  SQLHSTMT stmt_ = SQL_NULL_HANDLE;
  bool connected_ = false;
};

struct RefusedLogin {
  const char* database;
  const char* password;  // nullptr: the server's own
  const char* also;      // a further diagnostic record's text, or nullptr
};

// FreeTDS ranks diagnostics by severity: 18456 (class 14) comes before 4060
// (class 11) and before its own "Unable to connect to data source".
// FreeTDS ranks 18456 first; the ODBC layer reports the record that says why.
TEST_P(StandinTest, RefusedLoginsReportLoginFailedFirstAndTheLayerTheReason) {
  // A wrong password for Vendas, then the server's own password for a database that does not
  // exist.
  const RefusedLogin cases[] = {
      {"Vendas", "errada", nullptr},
      {"Nada", nullptr, "Cannot open database \"Nada\" requested by the login. The login failed."},
  };
  for (const auto& c : cases) {
    // Built by hand so that the password can differ. None of these values holds a character that
    // would need braces.
    const std::string connection = "Driver=SQL Server;Servername=" + server_.SectionName() + ";Database=" +
                                   c.database + ";uid=sa;pwd=" + (c.password ? c.password : server_.Password()) +
                                   ";";
    const Failure failure = FailureOf([&] { Connection db{AsSecret(connection)}; });
    // For the missing database the layer reports 4060, although 18456 is the driver's first
    // record.
    EXPECT_EQ(failure.Number(), c.also ? 4060 : 18456) << c.database;
    EXPECT_EQ(failure.Description(), std::string("[FreeTDS][SQL Server]") +
                                         (c.also ? c.also : "Login failed for user 'sa'."))
        << c.database;

    // Raw handles expose the driver's full record list, which the layer reduces to one failure.
    RawOdbc odbc(AsSecret(connection));
    ASSERT_FALSE(odbc.Connected());
    const auto records = odbc.Diagnostics();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().first, 18456);
    const bool has_also = std::any_of(records.begin(), records.end(), [&](const auto& r) {
      return c.also && r.first == 4060 && Contains(r.second, c.also);
    });
    EXPECT_EQ(has_also, c.also != nullptr) << c.database;
  }
  // The wrong password must not appear in the request log.
  EXPECT_FALSE(Contains(server_.SentLog(), "errada"));
}

// A prepared statement runs again by its handle: prepared with its first
// execution, or on its own when its columns are described before that.
TEST_P(StandinTest, PreparedStatementRunsAgainByHandle) {
  const struct {
    bool describe_first;
    const char* first_request;
  } cases[] = {
      {false, "sp_prepexec #1: SELECT name FROM sysobjects WHERE name = @P1 | @P1='pedidos'\n"},
      {true, "sp_prepare #1: SELECT name FROM sysobjects WHERE name = @P1\n"},
  };
  for (const auto& c : cases) {
    StandinServer server(WithTds(GetParam()));
    RawOdbc odbc(server.ConnectionString("Vendas"));
    ASSERT_TRUE(odbc.Connected());
    SQLHSTMT stmt = odbc.Stmt();
    // The parameter is bound by address with SQL_NTS, so rewriting value before each SQLExecute
    // sends the new name.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"SELECT name FROM sysobjects WHERE name = ?", SQL_NTS)));
    char value[64] = "pedidos";
    SQLLEN length = SQL_NTS;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, value, sizeof value, &length)));
    // Describing columns before the first execution makes the driver prepare on its own
    // (sp_prepare) rather than with that execution.
    if (c.describe_first) {
      SQLSMALLINT columns = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns)));
      EXPECT_EQ(columns, 1);
    }

    std::vector<std::optional<std::string>> found;
    for (const char* name : {"pedidos", "CLIENTES"}) {
      std::snprintf(value, sizeof value, "%s", name);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt)));
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
      found.push_back(odbc.Text(1));
      EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
      // SQL_CLOSE closes the cursor and keeps the prepared statement and its binding for the next
      // SQLExecute.
      SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // The lower-case name matches and returns the table's name as stored, "Pedidos".
    EXPECT_EQ(found, (std::vector<std::optional<std::string>>{"Pedidos", "CLIENTES"}));
    const std::string log = server.SentLog();
    EXPECT_TRUE(Contains(log, c.first_request)) << log;
    // The second execution reuses handle #1 instead of preparing again.
    EXPECT_TRUE(Contains(log, "sp_execute #1: SELECT name FROM sysobjects WHERE name = @P1 | @P1='CLIENTES'\n"))
        << log;
  }
}

TEST_P(StandinTest, ClosingAResultEarlyLeavesTheConnectionUsable) {
  RawOdbc odbc(server_.ConnectionString("Vendas"));
  ASSERT_TRUE(odbc.Connected());
  SQLHSTMT stmt = odbc.Stmt();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT name FROM sysobjects ORDER BY id", SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  EXPECT_EQ(odbc.Text(1), "CLIENTES");
  // The cursor is closed after one of several rows; the log shows the driver sending ATTENTION for
  // the rest.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE)));

  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT COUNT(*) FROM syscolumns", SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  EXPECT_EQ(odbc.Text(1), "7");
  EXPECT_TRUE(Contains(server_.SentLog(), "ATTENTION\n")) << server_.SentLog();
}

// Compatibility level changes, by server version.
struct LevelCase {
  const char* version;
  const char* statement;
  std::vector<std::string> parameters;
  // The server error number; text is the description after the "[FreeTDS][SQL Server]" prefix.
  long error;  // 0: accepted
  const char* text;
};

class CompatibilityLevelTest : public ::testing::TestWithParam<LevelCase> {};

// Version 15 refuses level 80 through ALTER DATABASE and version 11 through sp_dbcmptlevel. "]]"
// inside brackets stands for one ']', naming a database that does not exist. Versions 10.50 and
// 8.0 accept level 80, with the name in another case.
INSTANTIATE_TEST_SUITE_P(
    Versions, CompatibilityLevelTest,
    ::testing::Values(
        LevelCase{"15.0.2000.5", "ALTER DATABASE [Vendas] SET COMPATIBILITY_LEVEL = 80", {}, 15048,
                  "Valid values of the database compatibility level are 100, 110, 120, 130, 140 or 150."},
        LevelCase{"11.0.2100.60", "EXEC sp_dbcmptlevel ?, ?", {"Vendas", "80"}, 15048,
                  "Valid values of the database compatibility level are 90, 100, or 110."},
        LevelCase{"15.0.2000.5", "ALTER DATABASE [Ven]]das] SET COMPATIBILITY_LEVEL = 150", {}, 911,
                  "Database 'Ven]das' does not exist. Make sure that the name is entered correctly."},
        LevelCase{"10.50.1600.1", "ALTER DATABASE [vendas] SET COMPATIBILITY_LEVEL = 80", {}, 0, ""},
        LevelCase{"8.0.2039", "EXEC sp_dbcmptlevel ?, ?", {"VENDAS", "80"}, 0, ""}));

TEST_P(CompatibilityLevelTest, LevelIsSetOrRefusedAsTheVersionDecides) {
  const LevelCase& c = GetParam();
  StandinOptions options;
  options.version = c.version;
  StandinServer server(options);
  Connection db(server.ConnectionString("master"));
  // First confirms that the server reports the configured version.
  EXPECT_EQ(db.Execute("SELECT CONVERT(nvarchar(128), SERVERPROPERTY('ProductVersion')) AS ProductVersion")
                .Field(0, "ProductVersion"),
            c.version);

  if (c.error != 0) {
    const Failure failure = FailureOf([&] { db.Execute(c.statement, c.parameters); });
    EXPECT_EQ(failure.Number(), c.error);
    EXPECT_EQ(failure.Description(), std::string("[FreeTDS][SQL Server]") + c.text);
  } else {
    db.Execute(c.statement, c.parameters);
  }
  const std::string level =
      db.Execute("SELECT cmptlevel FROM master.dbo.sysdatabases WHERE name = ?", {"Vendas"}).Field(0, "cmptlevel")
          .value_or("NULL");
  // An accepted change leaves 80. A refused one leaves 150, whatever version the server reports.
  EXPECT_EQ(level, c.error == 0 ? "80" : "150");
  EXPECT_EQ(Contains(server.SentLog(), "COMPATIBILITY_LEVEL Vendas 80\n"), c.error == 0) << server.SentLog();
}

// The risk-analysis fixture (tests/tds_standin/fixtures-riscos, described in
// its README): a folder of its own, so the default fixtures keep their databases.
StandinOptions RiscosOptions(const char* tds_version, const char* version = "15.0.2000.5") {
  StandinOptions options = WithTds(tds_version);
  // Found from this source file's compile-time path: tests/support up to tests, then
  // tds_standin/fixtures-riscos.
  options.fixtures_dir =
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "tds_standin" / "fixtures-riscos").string();
  options.version = version;
  return options;
}

// The names asked about, as the program binds them: a derived table of constant rows.
std::string Asked(int count, bool with_column) {
  std::string rows;
  for (int k = 1; k <= count; ++k) {
    rows += k == 1 ? std::string("SELECT 1 AS k, ? AS tabela") + (with_column ? ", ? AS coluna" : "")
                   : " UNION ALL SELECT " + std::to_string(k) + ", ?" + (with_column ? ", ?" : "");
  }
  return "(" + rows + ") p JOIN sysobjects o ON o.name = p.tabela AND o.xtype = 'U' " +
         (with_column ? "JOIN syscolumns c ON c.id = o.id AND c.name = p.coluna " : "");
}

// One row of counts over CLIENTES. It uses TRY_CONVERT, so servers without it refuse the whole
// query.
const std::string kScan =
    "SELECT COUNT(*) AS linhas, SUM(CASE WHEN [NOME] IS NULL THEN 1 ELSE 0 END) AS c1_nulos, "
    "SUM(CASE WHEN LEN([NOME]) > 40 THEN 1 ELSE 0 END) AS c2_excede, MAX(LEN([NOME])) AS c2_maior, "
    "SUM(CASE WHEN DATALENGTH([FOTO]) > 100 THEN 1 ELSE 0 END) AS c3_excede, "
    "SUM(CASE WHEN ABS([VALOR]) >= 1000000 THEN 1 ELSE 0 END) AS c4_estouro, "
    "SUM(CASE WHEN [VALOR] <> ROUND([VALOR], 1) THEN 1 ELSE 0 END) AS c4_arredonda, MAX(ABS([VALOR])) AS c4_maior, "
    "SUM(CASE WHEN [CODIGO] IS NOT NULL AND TRY_CONVERT(INT, [CODIGO]) IS NULL THEN 1 ELSE 0 END) AS c5_invalidas, "
    "SUM(CASE WHEN LEN(CONVERT(NVARCHAR(4000), [CODIGO])) > 10 THEN 1 ELSE 0 END) AS c5_excede FROM [CLIENTES]";

class RiscosTest : public ::testing::TestWithParam<const char*> {
 protected:
  StandinServer server_{RiscosOptions(GetParam())};
};

INSTANTIATE_TEST_SUITE_P(TdsVersions, RiscosTest, ::testing::Values("7.4", "7.1"), TdsName);

struct CatalogCase {
  const char* what;
  std::string sql;
  std::vector<std::string> parameters;
  std::vector<std::string> rows;
};

// columns holds four table and column pairs, and tables three names, each in mixed case to show
// that matching ignores case.
TEST_P(RiscosTest, WhatDependsOnAColumnComesFromTheCompatibilityViews) {
  const std::vector<std::string> columns = {"clientes", "ID",     "CLIENTES", "cidade",
                                            "Clientes", "VALOR",  "CLIENTES", "codigo"};
  const std::vector<std::string> tables = {"pedidos", "clientes", "CIDADES"};
  // Each case's rows appear as Rows() writes them, with p.k first naming which asked entry the row
  // belongs to.
  const CatalogCase cases[] = {
      {"indexes, keys and statistics",
       "SELECT p.k AS k, i.name AS nome, x.xtype AS restricao, INDEXPROPERTY(i.id, i.name, 'IsStatistics') AS "
       "estatistica, INDEXPROPERTY(i.id, i.name, 'IsAutoStatistics') AS automatica FROM " + Asked(4, true) +
           "JOIN sysindexkeys ik ON ik.id = o.id AND ik.colid = c.colid JOIN sysindexes i ON i.id = ik.id AND "
           "i.indid = ik.indid LEFT JOIN sysobjects x ON x.parent_obj = o.id AND x.name = i.name AND x.xtype IN "
           "('PK', 'UQ') WHERE i.indid BETWEEN 1 AND 254 ORDER BY p.k, i.name",
       columns,
       {"1|PK_CLIENTES|PK|0|0", "2|_WA_Sys_00000006_00000065|NULL|1|1", "2|IX_CLIENTES_NOME|NULL|0|0",
        "3|ST_CLIENTES_VALOR|NULL|1|0", "4|UQ_CLIENTES_CODIGO|UQ|0|0"}},
      {"foreign keys both ways",
       "SELECT p.k AS k, f.name AS nome, OBJECT_NAME(fk.fkeyid) AS origem, OBJECT_NAME(fk.rkeyid) AS destino FROM " +
           Asked(4, true) +
           "JOIN sysforeignkeys fk ON (fk.fkeyid = o.id AND fk.fkey = c.colid) OR (fk.rkeyid = o.id AND fk.rkey = "
           "c.colid) JOIN sysobjects f ON f.id = fk.constid ORDER BY p.k, f.name",
       columns,
       {"1|FK_PEDIDOS_CLIENTES|PEDIDOS|CLIENTES", "2|FK_CLIENTES_CIDADES|CLIENTES|CIDADES"}},
      {"schema-bound views and functions only",
       "SELECT DISTINCT p.k AS k, v.name AS nome, v.xtype AS tipo FROM " + Asked(4, true) +
           "JOIN sysdepends d ON d.depid = o.id AND d.depnumber = c.colid JOIN sysobjects v ON v.id = d.id "
           "WHERE OBJECTPROPERTY(v.id, 'IsSchemaBound') = 1 ORDER BY p.k, v.name",
       columns,
       {"1|VW_CLIENTES_VALOR|V ", "3|FN_MAIOR_VALOR|FN", "3|VW_CLIENTES_VALOR|V "}},
      {"CHECK constraints",
       "SELECT p.k AS k, x.name AS nome, m.text AS texto FROM " + Asked(3, false) +
           "JOIN sysobjects x ON x.parent_obj = o.id AND x.xtype = 'C' JOIN syscomments m ON m.id = x.id "
           "ORDER BY p.k, x.name, m.colid",
       tables,
       {"2|CK_CLIENTES_VALOR|(abs([VALOR])<(10000000))"}},
      {"computed columns",
       "SELECT p.k AS k, c.name AS nome, m.text AS texto FROM " + Asked(3, false) +
           "JOIN syscolumns c ON c.id = o.id AND c.iscomputed = 1 JOIN syscomments m ON m.id = o.id AND "
           "m.number = c.colid ORDER BY p.k, c.name, m.colid",
       tables,
       {"2|DESCONTO|([VALOR]*(0.9))"}},
      {"row counts, a heap's too, names compared either way round",
       "SELECT p.k AS k, i.rows AS linhas FROM (SELECT 1 AS k, ? AS tabela UNION ALL SELECT 2, ? UNION ALL "
       "SELECT 3, ?) p JOIN sysobjects o ON p.tabela = o.name AND o.xtype = 'U' JOIN sysindexes i ON i.id = o.id "
       "AND i.indid < 2 ORDER BY p.k",
       tables,
       {"1|3", "2|8", "3|2"}},
  };
  Connection db(server_.ConnectionString("Riscos"));
  // Every case runs on one connection; a failing case does not stop the rest.
  for (const auto& c : cases) EXPECT_EQ(Rows(db.Execute(c.sql, c.parameters)), c.rows) << c.what;
}

struct FunctionCase {
  const char* sql;
  odbc::Value value;  // when error is 0
  long error;
};

TEST_P(RiscosTest, FunctionsAnswerAsSqlServerDoes) {
  // Only error numbers are checked for error cases. TRY_CONVERT gives NULL for values it cannot
  // convert but fails for a conversion that is not allowed (529).
  const FunctionCase cases[] = {
      {"SELECT TRY_CONVERT(INT, ' 42 ')", "42", 0},
      {"SELECT TRY_CONVERT(INT, '')", "0", 0},
      {"SELECT TRY_CONVERT(INT, '12.5')", std::nullopt, 0},
      {"SELECT TRY_CONVERT(TINYINT, '256')", std::nullopt, 0},
      {"SELECT TRY_CONVERT(BIGINT, '-9223372036854775808')", "-9223372036854775808", 0},
      {"SELECT TRY_CONVERT(DECIMAL(5,2), '123.456')", "123.46", 0},
      {"SELECT TRY_CONVERT(DECIMAL(5,2), '1234.5')", std::nullopt, 0},
      {"SELECT TRY_CONVERT(VARCHAR(3), 'abcdef')", "abc", 0},
      {"SELECT TRY_CONVERT(DATE, '2023-02-29')", std::nullopt, 0},
      {"SELECT TRY_CONVERT(DATETIME2(3), '2024-02-29T10:20:30.1234')", "2024-02-29 10:20:30.123", 0},
      {"SELECT TRY_CONVERT(DATETIME, '2024-02-29 23:59:59.999')", "2024-03-01 00:00:00.000", 0},
      {"SELECT TRY_CONVERT(UNIQUEIDENTIFIER, '{6f9619ff-8b86-d011-b42d-00c04fc964ff}')",
       "6F9619FF-8B86-D011-B42D-00C04FC964FF", 0},
      {"SELECT TRY_CONVERT(DATE, 1)", std::nullopt, 529},  // not allowed at all: an error even here
      {"SELECT CONVERT(INT, 'ABC')", std::nullopt, 245},
      {"SELECT CONVERT(NUMERIC(10,2), 'x')", std::nullopt, 8114},
      {"SELECT CONVERT(SOMETYPE, 1)", std::nullopt, 243},
      {"SELECT ROUND(1250, -2)", "1300", 0},
      {"SELECT LEN(NOME) FROM CLIENTES WHERE ID = 4", "5", 0},  // trailing blanks do not count
      {"SELECT DATALENGTH(NOME) FROM CLIENTES WHERE ID = 4", "90", 0},  // nvarchar: 2 bytes a character
      {"SELECT DATALENGTH(c.CODIGO) FROM CLIENTES c WHERE ID = 8", "14", 0},
      {"SELECT DATALENGTH(VALOR) FROM CLIENTES WHERE ID = 1", "9", 0},  // decimal(12,2)'s size
      {"SELECT COUNT(*) FROM CLIENTES WHERE CIDADE = 'RECIFE  '", "4", 0},
      {"SELECT INDEXPROPERTY(101, 'pk_clientes', 'IsClustered')", "1", 0},
      {"SELECT INDEXPROPERTY(102, 'PK_PEDIDOS', 'IsClustered')", "0", 0},
      {"SELECT INDEXPROPERTY(101, 'NADA', 'IsUnique')", std::nullopt, 0},
      {"SELECT OBJECTPROPERTY(104, 'IsView')", "1", 0},
      {"SELECT OBJECTPROPERTY(105, 'IsSchemaBound')", "0", 0},
      {"SELECT OBJECTPROPERTY(101, 'IsSchemaBound')", std::nullopt, 0},  // not a view or function
      {"SELECT OBJECT_NAME(999)", std::nullopt, 0},
  };
  Connection db(server_.ConnectionString("Riscos"));
  for (const auto& c : cases) {
    if (c.error != 0) {
      EXPECT_EQ(FailureOf([&] { db.Execute(c.sql); }).Number(), c.error) << c.sql;
    } else {
      const ResultSet r = db.Execute(c.sql);
      ASSERT_EQ(r.rows.size(), 1u) << c.sql;
      // Compared as optional text, so a NULL expects std::nullopt.
      EXPECT_EQ(r.rows[0][0], c.value) << c.sql;
    }
  }
}

struct ScanCase {
  const char* version;
  const char* before;  // a statement run first, or nullptr
  bool refused;
};

// No fixture server here, because each case needs its own product version.
class RiscosVersionTest : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(TdsVersions, RiscosVersionTest, ::testing::Values("7.4", "7.1"), TdsName);

// TRY_CONVERT came with SQL Server 2012 (11) and needs compatibility level 110.
TEST_P(RiscosVersionTest, ScanCountsTheDataOrIsRefusedWithoutTryConvert) {
  // Version 15 at its default level runs the scan. Version 10.50, and version 15 lowered to level
  // 100, refuse it.
  const ScanCase cases[] = {
      {"15.0.2000.5", nullptr, false},
      {"10.50.1600.1", nullptr, true},
      {"15.0.2000.5", "ALTER DATABASE [Riscos] SET COMPATIBILITY_LEVEL = 100", true},
  };
  for (const auto& c : cases) {
    // A fresh server per case, so the ALTER in the last case changes nothing for the others.
    StandinServer server(RiscosOptions(GetParam(), c.version));
    Connection db(server.ConnectionString("Riscos"));
    if (c.before) db.Execute(c.before);
    if (!c.refused) {
      EXPECT_EQ(Rows(db.Execute(kScan)), std::vector<std::string>{"8|1|2|46|2|2|3|2500000.5|4|2"}) << c.version;
      continue;
    }
    const Failure refused = FailureOf([&] { db.Execute(kScan); });
    // 195: a name that is not a recognized built-in function.
    EXPECT_EQ(refused.Number(), 195) << c.version;
    EXPECT_EQ(refused.Description(),
              "[FreeTDS][SQL Server]'TRY_CONVERT' is not a recognized built-in function name.")
        << c.version;
  }
}

}  // namespace
}  // namespace vormeta::testing
