// vormeta-compare --export-dictionary against the SQL Server stand-in: a
// database compared with the dictionary exported from it matches (exit 0,
// empty script), over random catalogs; a default the dictionary cannot hold
// as it is is named on standard error, its column written without it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "child_process.h"
#include "install_dir.h"
#include "standin_server.h"

namespace vormeta {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::InstallDirFixture;
using testing::StandinOptions;
using testing::StandinServer;
using testing::TemporaryFolder;

// A column type as SQL Server's catalog stores it.
struct StoredType {
  // The catalog's type code, written into the syscolumns row as it stands, together with the
  // storage length below.
  int xtype;
  int length;
  const char* precision;  // SQL literals
  // Also a SQL literal, so a type with no scale puts NULL in the row rather than a number.
  const char* scale;
};

// A database of random tables as a stand-in fixture, and how many of its
// columns have a default the dictionary cannot hold as it is.
struct RandomCatalog {
  std::string fixture;
  // Counts the columns given a bound default or the ('abc') text; the export is expected to print
  // one "Coluna sem o seu default" line for each of them.
  int without_default = 0;
};

// The same seed always gives the same catalog, because std::mt19937 is fully specified by the
// standard; tables and defaults draw ids from one counter starting at 1001, so no id repeats.
RandomCatalog MakeRandomCatalog(unsigned seed) {
  std::mt19937 random(seed);
  // Returns a value from 0 to n-1: pick(16) chooses a type, pick(8) a default, pick(2) the
  // nullability.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const StoredType types[] = {
      {56, 4, "10", "0"},     {127, 8, "19", "0"},   {52, 2, "5", "0"},      {48, 1, "3", "0"},
      {104, 1, "1", "0"},     {106, 9, "12", "2"},   {108, 5, "9", "0"},     {167, 40, "40", "NULL"},
      {175, 1, "1", "NULL"},  {231, 120, "60", "NULL"}, {239, 4, "2", "NULL"}, {61, 8, "23", "3"},
      {58, 4, "16", "0"},     {62, 8, "53", "NULL"}, {59, 4, "24", "NULL"},  {60, 8, "19", "4"},
  };
  // Texts as the server stores them; the last two the dictionary cannot hold.
  const char* defaults[] = {"(0)", "((1))", "('N')", "(getdate())", "(1.5)", "('')", "('abc')", "BOUND"};
  // Column c takes names[c % 6] with c appended, so names within a table never repeat: column 7 is
  // "Nome7". The names include a space and non-ASCII letters.
  const char* names[] = {"CODIGO", "Nome", "Ação", "Data Emissão", "VALOR_TOTAL", "x"};
  RandomCatalog db;
  std::string objects, columns, comments;
  int next_id = 1000;
  // From 1 to 12 tables, each with 1 to 8 columns.
  const int tables = 1 + pick(12);
  for (int t = 0; t < tables; ++t) {
    const int table_id = ++next_id;
    // Every third table, starting with t = 0, has a space in its name: t = 0 gives "Tab 0", t = 1
    // gives "T1".
    const std::string table = std::string(t % 3 ? "T" : "Tab ") + std::to_string(t);
    objects += "('" + table + "', " + std::to_string(table_id) + ", 'U ', 0),\n";
    const int count = 1 + pick(8);
    for (int c = 0; c < count; ++c) {
      const StoredType& type = types[pick(16)];
      // A cdefault of 0 means the column has no default.
      int default_id = 0;
      // Roughly one column in three gets a default.
      if (pick(3) == 0) {
        const std::string text = defaults[pick(8)];
        default_id = ++next_id;
        const bool bound = text == "BOUND";
        // A bound default gets parent 0; an ordinary one gets its table's id as parent.
        objects += "('DF_" + std::to_string(default_id) + "', " + std::to_string(default_id) + ", 'D ', " +
                   (bound ? "0" : std::to_string(table_id)) + "),\n";
        // Quotes inside the text are doubled so that the SQL literal stores the text itself:
        // ('abc') is written as (''abc''). A bound default stores a CREATE DEFAULT statement
        // instead of an expression.
        comments += "(" + std::to_string(default_id) + ", '" +
                    (bound ? "CREATE DEFAULT DF_" + std::to_string(default_id) + " AS 0" : text == "('abc')" ? "(''abc'')"
                     : text == "('N')" ? "(''N'')" : text == "('')" ? "('''')" : text) + "'),\n";
        // The bool adds 1 for each default the dictionary cannot hold.
        db.without_default += bound || text == "('abc')";
      }
      // colid is c + 1, which the exported position must equal; isnullable is a random 0 or 1.
      columns += "(" + std::to_string(table_id) + ", '" + names[c % 6] + std::to_string(c) + "', " +
                 std::to_string(c + 1) + ", " + std::to_string(type.xtype) + ", " + std::to_string(type.length) +
                 ", " + type.precision + ", " + type.scale + ", " + std::to_string(pick(2)) + ", " +
                 std::to_string(default_id) + "),\n";
    }
  }
  // Drops the ",\n" after the last row and closes the statement. A list with no rows yields no
  // statement at all, since an INSERT with no VALUES rows is not valid SQL; this happens whenever
  // no column drew a default.
  const auto statement = [](const std::string& head, std::string rows) {
    if (rows.empty()) return std::string();
    rows.resize(rows.size() - 2);  // the last ",\n"
    return head + rows + ";\n";
  };
  db.fixture = statement("INSERT INTO sysobjects (name, id, xtype, parent_obj) VALUES\n", objects) +
               statement("INSERT INTO syscolumns (id, name, colid, xtype, length, prec, scale, isnullable, "
                         "cdefault) VALUES\n", columns) +
               statement("INSERT INTO syscomments (id, text) VALUES\n", comments);
  return db;
}

// Binary mode, so the bytes are written without newline translation.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ExportDictionaryCommand, ADatabaseMatchesTheDictionaryExportedFromIt) {
  constexpr unsigned kSeeds = 8;
  TemporaryFolder fixtures("vormeta-fixtures");
  // The master row comes first, then one row per seed with dbid seed + 10: seed 1 adds ('R1', 11,
  // 0, 150).
  std::string master = "INSERT INTO sysdatabases (name, dbid, category, cmptlevel) VALUES ('master', 1, 0, 150)";
  // Indexed by seed, so slot 0 stays unused.
  int without_default[kSeeds + 1] = {};
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    const RandomCatalog db = MakeRandomCatalog(seed);
    WriteFile(fixtures.Path() / ("R" + std::to_string(seed) + ".sql"), db.fixture);
    without_default[seed] = db.without_default;
    master += ", ('R" + std::to_string(seed) + "', " + std::to_string(seed + 10) + ", 0, 150)";
  }
  WriteFile(fixtures.Path() / "master.sql", master + ";\n");
  StandinOptions options;
  options.fixtures_dir = fixtures.Utf8();
  // The server starts only after every fixture file is written.
  StandinServer server(options);

  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string database = "R" + std::to_string(seed);
    // A fresh installation folder for each seed, so one seed's dictionary and script cannot carry
    // over to the next.
    InstallDirFixture dir;
    const std::map<std::string, std::optional<std::string>> environment = {{"VORMETA_HOME", dir.Path()},
                                                                           {"VORMETA_PASSWORD", server.Password()}};
    // The export is written as dicionario.txt in the installation folder, which is where the later
    // compare reads its dictionary.
    const auto exported = ChildProcess({VORMETA_COMPARE_PROGRAM, "--server", server.SectionName(), "--database",
                                        database, "--export-dictionary", dir.Path() + "/dicionario.txt"},
                                       environment)
                              .Wait(60s);
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    int named = 0;
    // Counts every occurrence, starting each new search one byte past the previous match.
    for (std::size_t at = exported.err.find("Coluna sem o seu default: "); at != std::string::npos;
         at = exported.err.find("Coluna sem o seu default: ", at + 1)) {
      ++named;
    }
    EXPECT_EQ(named, without_default[seed]) << exported.err;
    // The random names hold no line break, so no column may be left out.
    EXPECT_EQ(exported.err.find("Coluna deixada de fora"), std::string::npos) << exported.err;
    // Each column's name ends in its index in the table, and the dictionary
    // lists the columns in the table's order, not by name.
    std::istringstream lines(dir.ReadBytes("dicionario.txt"));
    for (std::string line; std::getline(lines, line);) {
      // For a line beginning "T1"|"Nome1"|2|, name_end is the quote that closes the second field,
      // and the trailing digits of the name give 1. The position field gives 2, and the check
      // expects 2 = 1 + 1.
      const std::size_t name_end = line.find("\"|", line.find('|') + 1);
      const std::size_t digits = line.find_last_not_of("0123456789", name_end - 1) + 1;
      const std::string position = line.substr(name_end + 2, line.find('|', name_end + 2) - name_end - 2);
      EXPECT_EQ(std::stoi(position), std::stoi(line.substr(digits, name_end - digits)) + 1) << line;
    }

    // Compares the same database against the dictionary just exported from it.
    const auto compared =
        ChildProcess({VORMETA_COMPARE_PROGRAM, "--server", server.SectionName(), "--database", database}, environment)
            .Wait(60s);
    EXPECT_EQ(compared.exit_code, 0) << compared.out << compared.err << dir.ReadBytes("dicionario.txt");
    // An empty script means no change was found.
    EXPECT_EQ(dir.Script(), "");
  }
}

// One table name in two schemas: two tables, each with its own default, the
// one outside dbo named with its schema; the database matches the export.
TEST(ExportDictionaryCommand, ATableNameInTwoSchemasIsTwoTables) {
  TemporaryFolder fixtures("vormeta-fixtures");
  WriteFile(fixtures.Path() / "master.sql",
            "INSERT INTO sysdatabases (name, dbid, category, cmptlevel) VALUES ('master', 1, 0, 150), "
            "('Dois', 11, 0, 150);\n");
  // The name T appears under uid 1 and under schema 5 ("Vendas"), and each default's parent is its
  // own table.
  WriteFile(fixtures.Path() / "Dois.sql",
            "INSERT INTO \"sys.schemas\" (name, schema_id, principal_id) VALUES ('Vendas', 5, 1);\n"
            "INSERT INTO sysobjects (name, id, xtype, parent_obj, uid) VALUES ('T', 2001, 'U ', 0, 1), "
            "('T', 2002, 'U ', 0, 5), ('DF_A', 2003, 'D ', 2001, 1), ('DF_B', 2004, 'D ', 2002, 5);\n"
            "INSERT INTO syscolumns (id, name, colid, xtype, length, prec, scale, isnullable, cdefault) VALUES "
            "(2001, 'ID', 1, 56, 4, 10, 0, 1, 2003), (2002, 'ID', 1, 56, 4, 10, 0, 1, 2004);\n"
            "INSERT INTO syscomments (id, text) VALUES (2003, '((0))'), (2004, '((1))');\n");
  StandinOptions options;
  options.fixtures_dir = fixtures.Utf8();
  StandinServer server(options);
  InstallDirFixture dir;
  const std::map<std::string, std::optional<std::string>> environment = {{"VORMETA_HOME", dir.Path()},
                                                                         {"VORMETA_PASSWORD", server.Password()}};
  const auto exported = ChildProcess({VORMETA_COMPARE_PROGRAM, "--server", server.SectionName(), "--database", "Dois",
                                      "--export-dictionary", dir.Path() + "/dicionario.txt"},
                                     environment)
                            .Wait(60s);
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  // The dbo table keeps its bare name, while the other is prefixed with its schema in upper case;
  // each row keeps its own default text.
  EXPECT_EQ(dir.ReadBytes("dicionario.txt"),
            "\"T\"|\"ID\"|1|\"INT\"|0|10|0|\"NULL\"|\"((0))\"\r\n"
            "\"VENDAS.T\"|\"ID\"|1|\"INT\"|0|10|0|\"NULL\"|\"((1))\"\r\n");
  const auto compared =
      ChildProcess({VORMETA_COMPARE_PROGRAM, "--server", server.SectionName(), "--database", "Dois"}, environment)
          .Wait(60s);
  EXPECT_EQ(compared.exit_code, 0) << compared.out << compared.err;
}

// A name that holds a line break is named on the terminal on one line of its
// own, its control characters escaped: no "GO" or statement of its own.
TEST(ExportDictionaryCommand, ANameWithALineBreakIsNamedOnOneLine) {
  TemporaryFolder fixtures("vormeta-fixtures");
  WriteFile(fixtures.Path() / "master.sql",
            "INSERT INTO sysdatabases (name, dbid, category, cmptlevel) VALUES ('master', 1, 0, 150), "
            "('Quebra', 11, 0, 150);\n");
  // The second column's name holds CR LF, a GO line and a statement.
  WriteFile(
      fixtures.Path() / "Quebra.sql",
      "INSERT INTO sysobjects (name, id, xtype, parent_obj) VALUES ('T', 2001, 'U ', 0);\n"
      "INSERT INTO syscolumns (id, name, colid, xtype, length, prec, scale, isnullable) VALUES "
      "(2001, 'ID', 1, 56, 4, 10, 0, 1), "
      "(2001, 'A' || char(13) || char(10) || 'GO' || char(13) || char(10) || 'DROP DATABASE BANCO', 2, 56, 4, 10, "
      "0, 1);\n");
  StandinOptions options;
  options.fixtures_dir = fixtures.Utf8();
  StandinServer server(options);
  InstallDirFixture dir;
  const auto exported = ChildProcess({VORMETA_COMPARE_PROGRAM, "--server", server.SectionName(), "--database", "Quebra",
                                      "--export-dictionary", dir.Path() + "/dicionario.txt"},
                                     {{"VORMETA_HOME", dir.Path()}, {"VORMETA_PASSWORD", server.Password()}})
                            .Wait(60s);
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  // The whole of standard error is this one line, with the control characters written as \r and
  // \n.
  EXPECT_EQ(
      exported.err,
      "Coluna deixada de fora: T.A\\r\\nGO\\r\\nDROP DATABASE BANCO: o nome ou o tipo contém uma quebra de linha\n");
  // Only ID is written to the dictionary, with an empty default field.
  EXPECT_EQ(dir.ReadBytes("dicionario.txt"), "\"T\"|\"ID\"|1|\"INT\"|0|10|0|\"NULL\"|\"\"\r\n");
}

}  // namespace
}  // namespace vormeta
