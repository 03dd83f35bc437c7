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
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  struct Type {
    const char* name;
    Field precision, scale;
  };
  const Type types[] = {{"INT", "10", "0"},       {"VARCHAR", "40", std::nullopt}, {"DECIMAL", "12", "2"},
                        {"DATETIME", "23", "3"},  {"CHAR", "1", std::nullopt},     {"BIGINT", "19", "0"},
                        {"NVARCHAR", "60", std::nullopt}, {"BIT", "1", "0"},        {"FLOAT", "53", std::nullopt}};
  const char* default_texts[] = {"(0)", "('N')", "(getdate())", "(1.5)"};
  MemoryCatalog db;
  const int tables = 1 + pick(30);
  for (int t = 0; t < tables; ++t) {
    const std::string table = "T" + std::to_string(seed) + "_" + std::to_string(t);
    auto& columns = db.tables[table];
    const int count = 1 + pick(8);
    for (int c = 0; c < count; ++c) {
      const Type& type = types[pick(9)];
      const std::string column = "C" + std::to_string(c);
      columns.push_back(Col(table, column, type.name, type.precision, type.scale, pick(2) ? "NULL" : "NOT NULL"));
      if (pick(3) == 0) db.defaults[{table, column}] = Constraint("DF_" + table + "_" + column, default_texts[pick(4)]);
    }
  }
  return db;
}

TEST(ExportDictionary, ComparingADatabaseWithItsOwnDictionaryFindsNothing) {
  for (unsigned seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    MemoryCatalog db = RandomDatabase(seed);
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

// What the dictionary cannot say is left out, named with the reason.
TEST(ExportDictionary, WhatTheDictionaryCannotSayIsLeftOutAndNamed) {
  MemoryCatalog db;
  db.tables["T"] = {Col("T", "BOM", "INT", "10", "0", "NULL"),
                            Col("T", "FONE", "TELEFONE", "15", std::nullopt, "NULL"),
                            Col("T", "A|B", "INT", "10", "0", "NULL"),
                            Col("T", "TEXTO", "VARCHAR", "-1", std::nullopt, "NULL"),
                            Col("T", "SIGLA", "CHAR", "2", std::nullopt, "NULL"),
                            Col("T", "VALOR", "DECIMAL", "12", "2", "NULL")};
  db.defaults[{"T", "SIGLA"}] = Constraint("DF_T_SIGLA", "('sp')");
  db.defaults[{"T", "VALOR"}] = BoundDefault("V");
  InstallDirFixture dir;
  const ExportResult result = ExportDictionary(db, dir.Path() + "/dicionario.txt");
  EXPECT_EQ(result.columns, 1);
  EXPECT_EQ(result.left_out, (std::vector<std::string>{
                                 "T.FONE: o tipo TELEFONE não é conhecido",
                                 "T.A|B: o nome ou o tipo contém \"|\"",
                                 "T.TEXTO: o tamanho (-1) não cabe no dicionário",
                                 "T.SIGLA: o default tem letras minúsculas num texto entre aspas",
                                 "T.VALOR: o default é um objeto ligado à coluna, que o dicionário não descreve",
                             }));
  EXPECT_EQ(dir.ReadBytes("dicionario.txt"), "\"T\"|\"BOM\"|1|\"INT\"|0|10|0|\"NULL\"|\"\"\r\n");
}

// An export that fails half way leaves the dictionary there was, and no partial file.
TEST(ExportDictionary, AFailureHalfWayLeavesTheFileThatWasThere) {
  struct Failing : MemoryCatalog {
    std::vector<CatalogColumns> Columns(const std::vector<std::string>&) override {
      throw Failure(failure_number::kConnectionLost, "perdida");
    }
  } db;
  db.tables["T"] = {Col("T", "A", "INT", "10", "0", "NULL")};
  InstallDirFixture dir;
  dir.WriteBytes("dicionario.txt", "antes");
  EXPECT_THROW(ExportDictionary(db, dir.Path() + "/dicionario.txt"), Failure);
  EXPECT_EQ(dir.ReadBytes("dicionario.txt"), "antes");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.Path()) / "dicionario.txt.parcial"));
}

}  // namespace
}  // namespace vormeta
