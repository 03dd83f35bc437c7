// A dictionary made from a database, compared with that database, finds
// nothing to change; what it cannot say is left out and named.
#include "dictionary_export.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "comparison_run.h"
#include "install_dir.h"
#include "memory_catalog.h"

namespace vormeta {
namespace {

using testing::BoundDefault;
using testing::Col;
using testing::Constraint;
using testing::InstallDirFixture;
using testing::MemoryCatalog;

// Random tables of the types the comparison knows, with and without
// defaults, nullable or not.
MemoryCatalog RandomDatabase(unsigned seed) {
  // Seeding with the loop's seed gives the same database for the same seed, so a failure that
  // SCOPED_TRACE names can be run again.
  std::mt19937 random(seed);
  // pick(n) takes the generator's output modulo n, giving 0 to n-1; pick(2) decides nullability
  // and pick(3) == 0 gives a default about one time in three.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  struct Type {
    const char* name;
    // The scale is std::nullopt for the character types and FLOAT, which carry none.
    Field precision, scale;
  };
  const Type types[] = {{"INT", "10", "0"},       {"VARCHAR", "40", std::nullopt}, {"DECIMAL", "12", "2"},
                        {"DATETIME", "23", "3"},  {"CHAR", "1", std::nullopt},     {"BIGINT", "19", "0"},
                        {"NVARCHAR", "60", std::nullopt}, {"BIT", "1", "0"},        {"FLOAT", "53", std::nullopt}};
  const char* default_texts[] = {"(0)", "('N')", "(getdate())", "(1.5)"};
  MemoryCatalog db;
  // One to thirty tables, each with one to eight columns named C0, C1 and so on.
  const int tables = 1 + pick(30);
  for (int t = 0; t < tables; ++t) {
    // The seed and the index go into the name, so no two tables of one database share it, e.g.
    // seed 7 gives T7_0, T7_1.
    const std::string table = "T" + std::to_string(seed) + "_" + std::to_string(t);
    auto& columns = db.tables[table];
    const int count = 1 + pick(8);
    for (int c = 0; c < count; ++c) {
      const Type& type = types[pick(9)];
      const std::string column = "C" + std::to_string(c);
      columns.push_back(Col(table, column, type.name, type.precision, type.scale, pick(2) ? "NULL" : "NOT NULL"));
      // A named default constraint, DF_ followed by table and column, holding one of the four
      // default texts.
      if (pick(3) == 0) db.defaults[{table, column}] = Constraint("DF_" + table + "_" + column, default_texts[pick(4)]);
    }
  }
  return db;
}

TEST(ExportDictionary, ComparingADatabaseWithItsOwnDictionaryFindsNothing) {
  // For each of 25 seeds the export must leave nothing out and count every table, and comparing
  // the database with that dictionary must write no statement, find no table missing and leave the
  // script empty.
  for (unsigned seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    MemoryCatalog db = RandomDatabase(seed);
    // A fresh install directory for each seed, so no dictionary or script carries over from the
    // seed before.
    InstallDirFixture dir;
    const ExportResult result = ExportDictionary(db, dir.Path() + "/dicionario.txt");
    EXPECT_TRUE(result.left_out.empty());
    EXPECT_EQ(result.tables, static_cast<std::int64_t>(db.tables.size()));
    const RunSummary summary =
        ComparisonRun(InstallFiles(dir.Path()), "SRV", "DB", [&] { return std::make_unique<MemoryCatalog>(db); });
    EXPECT_EQ(summary.statements_written, 0);
    EXPECT_EQ(summary.tables_missing, 0);
    EXPECT_EQ(dir.Script(), "");
  }
}

// Every column is said as the catalog gives it, but for a name the
// dictionary cannot hold; a default it cannot hold as it is is named and left
// out of the line.
TEST(ExportDictionary, EveryColumnIsSaidButWhatTheDictionaryCannotHold) {
  MemoryCatalog db;
  CatalogColumn id = Col("T", "ID", "BIGINT", "19", "0", "NOT NULL");
  // The identity flag appears in the written type as "BIGINT IDENTITY", as the expected first line
  // shows.
  id.identity = true;
  db.tables["T"] = {id,
                    Col("T", "FONE", "TELEFONE", "15", std::nullopt, "NULL"),
                    Col("T", "A|B", "INT", "10", "0", "NULL"),
                    Col("T", "TEXTO", "VARCHAR", "-1", std::nullopt, "NULL"),
                    Col("T", "DOC", "XML", "0", std::nullopt, "NULL"),
                    Col("T", "SIGLA", "CHAR", "2", std::nullopt, "NULL"),
                    Col("T", "VALOR", "DECIMAL", "12", "2", "NULL")};
  // Positions follow the vector's order, 1 to 7; A|B keeps its position 3, so the written
  // positions go from 2 straight to 4.
  for (int i = 0; i < 7; ++i) db.tables["T"][static_cast<std::size_t>(i)].position = i + 1;
  // A lower-case letter inside quotes cannot survive the reader's upper-casing, so this default is
  // left out of the line and named in without_default.
  db.defaults[{"T", "SIGLA"}] = Constraint("DF_T_SIGLA", "('sp')");
  // A default bound as an object has no text the dictionary can give, so it too goes to
  // without_default.
  db.defaults[{"T", "VALOR"}] = BoundDefault("V");
  InstallDirFixture dir;
  const ExportResult result = ExportDictionary(db, dir.Path() + "/dicionario.txt");
  // Seven columns less A|B, whose bar would split its line, gives six.
  EXPECT_EQ(result.columns, 6);
  EXPECT_EQ(result.left_out, (std::vector<std::string>{"T.A|B: o nome ou o tipo contém \"|\""}));
  EXPECT_EQ(result.without_default,
            (std::vector<std::string>{
                "T.SIGLA: o default tem letras minúsculas num texto entre aspas, que o dicionário passaria a maiúsculas",
                "T.VALOR: o default é o objeto V, ligado à coluna, que o dicionário não descreve"}));
  // Each line holds nine fields ended by CR LF; FONE keeps its unknown type as given, TEXTO's
  // length -1 is written as MAX, and SIGLA and VALOR have an empty default field.
  EXPECT_EQ(dir.ReadBytes("dicionario.txt"), "\"T\"|\"ID\"|1|\"BIGINT IDENTITY\"|0|19|0|\"NOT NULL\"|\"\"\r\n"
                                             "\"T\"|\"FONE\"|2|\"TELEFONE\"|0|15||\"NULL\"|\"\"\r\n"
                                             "\"T\"|\"TEXTO\"|4|\"VARCHAR\"|0|MAX||\"NULL\"|\"\"\r\n"
                                             "\"T\"|\"DOC\"|5|\"XML\"|0|0||\"NULL\"|\"\"\r\n"
                                             "\"T\"|\"SIGLA\"|6|\"CHAR\"|0|2||\"NULL\"|\"\"\r\n"
                                             "\"T\"|\"VALOR\"|7|\"DECIMAL\"|0|12|2|\"NULL\"|\"\"\r\n");
  // And the database matches what was written.
  EXPECT_EQ(ComparisonRun(InstallFiles(dir.Path()), "SRV", "DB", [&] { return std::make_unique<MemoryCatalog>(db); })
                .statements_written,
            0);
}

// An export that fails half way leaves the dictionary there was, and no partial file.
TEST(ExportDictionary, AFailureHalfWayLeavesTheFileThatWasThere) {
  // Columns throws a lost connection, so the export fails when it asks for the tables' columns.
  struct Failing : MemoryCatalog {
    std::vector<CatalogTable> Columns(const std::vector<TableName>&) override {
      throw Failure(failure_number::kConnectionLost, "perdida");
    }
  } db;
  db.tables["T"] = {Col("T", "A", "INT", "10", "0", "NULL")};
  InstallDirFixture dir;
  // The dictionary that was there before must survive the failed export byte for byte.
  dir.WriteBytes("dicionario.txt", "antes");
  EXPECT_THROW(ExportDictionary(db, dir.Path() + "/dicionario.txt"), Failure);
  EXPECT_EQ(dir.ReadBytes("dicionario.txt"), "antes");
  // No file with the .parcial suffix may be left beside it.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.Path()) / "dicionario.txt.parcial"));
}

}  // namespace
}  // namespace vormeta
