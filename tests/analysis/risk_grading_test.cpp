// What each change of the script will do, graded from the catalog's and the
// data's facts.
#include "risk_grading.h"

#include <gtest/gtest.h>

#include <regex>

#include "risk_facts.h"

namespace vormeta::analysis {
namespace {

// A column of table T altered from the catalog's definition to the dictionary's.
ColumnRecord Altered(DictionaryColumn row, CatalogColumn found, std::vector<Difference> differences,
                     std::vector<std::string> statements = {}) {
  ColumnRecord column;
  column.change = ColumnRecord::Change::kAltered;
  column.row = std::move(row);
  column.found = std::move(found);
  column.differences = std::move(differences);
  column.statements = statements.empty() ? std::vector<std::string>{"Alter table T alter column C X"} : statements;
  return column;
}

const ColumnRecord kWiderVarchar = Altered({"T", "C", "VARCHAR", "60", "0", "NULL", ""},
                                           {"T", "C", "VARCHAR", "40", std::nullopt, "NULL"},
                                           {{"tamanho", "60,0", "40,"}});
const ColumnRecord kIntToBigint = Altered({"T", "C", "BIGINT", "19", "0", "NULL", ""},
                                          {"T", "C", "INT", "10", "0", "NULL"}, {{"tipo", "BIGINT", "INT"}});

bool HasReason(const RiskItem& item, const std::string& part) {
  for (const auto& reason : item.reasons) {
    if (reason.find(part) != std::string::npos) return true;
  }
  return false;
}

// The objects that make ALTER COLUMN fail, each named; growing a varchar is
// allowed under an index, a UNIQUE constraint and a CHECK.
TEST(GradeAlteredColumn, DependentObjectsThatMakeTheServerRefuse) {
  using Kind = Dependent::Kind;
  struct Case {
    const char* name;
    ColumnFacts facts;
    const ColumnRecord& column;
    Grade grade;
    std::string reason;
  } cases[] = {
      {"none", {}, kIntToBigint, Grade::kWarning, "o tipo muda de INT para BIGINT"},
      {"in an index", {{{Kind::kIndex, "IX_T_C", ""}}, false}, kIntToBigint, Grade::kWillFail,
       "o índice IX_T_C depende da coluna"},
      {"in the primary key", {{{Kind::kPrimaryKey, "PK_T", ""}}, false}, kIntToBigint, Grade::kWillFail,
       "a chave primária PK_T depende da coluna"},
      {"referenced by a foreign key", {{{Kind::kForeignKey, "FK_P_T", "de P para T"}}, false}, kIntToBigint,
       Grade::kWillFail, "a chave estrangeira FK_P_T (de P para T) depende da coluna"},
      {"under a CHECK", {{{Kind::kCheck, "CK_T_C", ""}}, false}, kIntToBigint, Grade::kWillFail,
       "a restrição CHECK CK_T_C depende da coluna"},
      {"in a computed column", {{{Kind::kComputed, "D", ""}}, false}, kIntToBigint, Grade::kWillFail,
       "a coluna calculada D depende da coluna"},
      {"in a schema-bound view", {{{Kind::kSchemaBound, "V_T", "visão"}}, false}, kIntToBigint, Grade::kWillFail,
       "o objeto V_T (visão, com SCHEMABINDING) depende da coluna"},
      {"user statistics", {{{Kind::kStatistics, "ST_C", ""}}, false}, kIntToBigint, Grade::kWillFail,
       "as estatísticas ST_C dependem da coluna"},
      {"itself computed", {{}, true}, kIntToBigint, Grade::kWillFail, "a coluna é calculada"},
      {"a wider varchar in an index", {{{Kind::kIndex, "IX_T_C", ""}}, false}, kWiderVarchar, Grade::kSafe,
       "o tamanho aumenta de 40 para 60"},
      {"a wider varchar under a CHECK", {{{Kind::kCheck, "CK_T_C", ""}}, false}, kWiderVarchar, Grade::kSafe,
       "o tamanho aumenta"},
      {"a wider varchar in the primary key", {{{Kind::kPrimaryKey, "PK_T", ""}}, false}, kWiderVarchar,
       Grade::kWillFail, "a chave primária PK_T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RiskItem item = GradeAlteredColumn("T", c.column, c.facts, std::nullopt);
    EXPECT_EQ(item.grade, c.grade);
    EXPECT_TRUE(HasReason(item, c.reason)) << item.reasons.front();
    EXPECT_EQ(item.table, "T");
    EXPECT_EQ(item.column, "C");
  }
}

// What the data say: values too long, numbers too large or losing digits,
// values that do not convert, NULLs the Update fills or that would stop the
// statement.
TEST(GradeAlteredColumn, WhatTheDataSay) {
  const ColumnRecord narrower = Altered({"T", "C", "VARCHAR", "10", "0", "NULL", ""},
                                        {"T", "C", "VARCHAR", "40", std::nullopt, "NULL"}, {{"tamanho", "10,0", "40,"}});
  const ColumnRecord smaller_decimal = Altered({"T", "C", "DECIMAL", "6", "1", "NULL", ""},
                                               {"T", "C", "DECIMAL", "12", "2", "NULL"}, {{"tamanho", "6,1", "12,2"}});
  const ColumnRecord filled = Altered({"T", "C", "INT", "10", "0", "NOT NULL", "(0)"}, {"T", "C", "INT", "10", "0", "NULL"},
                                      {{"nulos", "NOT NULL", "NULL"}});
  const ColumnRecord unfilled = Altered({"T", "C", "INT", "10", "0", "NOT NULL", ""}, {"T", "C", "INT", "10", "0", "NULL"},
                                        {{"nulos", "NOT NULL", "NULL"}});
  const auto facts = [](auto set) {
    DataFacts d;
    d.rows = 100;
    set(d);
    return d;
  };
  struct Case {
    const char* name;
    const ColumnRecord& column;
    std::optional<DataFacts> data;
    Grade grade;
    std::string reason;
  } cases[] = {
      {"narrower, not scanned", narrower, std::nullopt, Grade::kWarning, "o tamanho diminui de 40 para 10; dados não analisados"},
      {"narrower, values too long", narrower, facts([](DataFacts& d) { d.too_long = 3, d.longest = 25; }),
       Grade::kWillFail, "3 linhas têm valor maior (o maior tem 25)"},
      {"narrower, every value fits", narrower, facts([](DataFacts& d) { d.too_long = 0, d.longest = 8; }), Grade::kSafe,
       "nenhuma linha excede (a maior tem 8)"},
      {"decimal overflow", smaller_decimal,
       facts([](DataFacts& d) { d.overflowing = 2, d.rounded = 0, d.largest = "123456.78"; }), Grade::kWillFail,
       "2 linhas excedem a nova precisão (o maior valor é 123456.78)"},
      {"decimal rounding", smaller_decimal, facts([](DataFacts& d) { d.overflowing = 0, d.rounded = 5; }),
       Grade::kDataLoss, "5 linhas perdem casas decimais"},
      {"failed conversion", kIntToBigint,
       facts([](DataFacts& d) { d.unconvertible = 4, d.conversion_checked = true; }), Grade::kWillFail,
       "4 linhas não convertem"},
      {"conversion not checked before SQL Server 2012", kIntToBigint, facts([](DataFacts&) {}), Grade::kWarning,
       "conversão não verificada"},
      {"NULLs filled with the default", filled, facts([](DataFacts& d) { d.nulls = 7; }), Grade::kWarning,
       "7 linhas NULL serão preenchidas com (0) pelo Update do script"},
      {"NULLs and no default", unfilled, facts([](DataFacts& d) { d.nulls = 1; }), Grade::kWillFail,
       "1 linha NULL e nenhum default"},
      {"no NULL", unfilled, facts([](DataFacts& d) { d.nulls = 0; }), Grade::kSafe, "nenhuma linha NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RiskItem item = GradeAlteredColumn("T", c.column, {}, c.data);
    EXPECT_EQ(item.grade, c.grade);
    EXPECT_TRUE(HasReason(item, c.reason)) << item.reasons.front();
  }
}

TEST(GradeAlteredColumn, ADefaultTheScriptDoesNotDropOrDoesNotRecreate) {
  ColumnRecord kept = kIntToBigint;
  kept.default_kept = true;
  kept.defaults.constraint = DefaultConstraint{"PADRAO_C", "(0)"};
  const RiskItem blocked = GradeAlteredColumn("T", kept, {}, std::nullopt);
  EXPECT_EQ(blocked.grade, Grade::kWillFail);
  EXPECT_TRUE(HasReason(blocked, "o default PADRAO_C é uma restrição que o script não remove"));

  const ColumnRecord dropped = Altered({"T", "C", "INT", "10", "0", "NULL", ""}, {"T", "C", "INT", "10", "0", "NOT NULL"},
                                       {{"nulos", "NULL", "NOT NULL"}},
                                       {"alter table T drop constraint DF__T__C__1", "Alter table T alter column C INT NULL"});
  const RiskItem lost = GradeAlteredColumn("T", dropped, {}, std::nullopt);
  EXPECT_EQ(lost.grade, Grade::kWarning);
  EXPECT_TRUE(HasReason(lost, "o default da coluna é removido e não é recriado"));
  EXPECT_EQ(lost.statement, "Alter table T alter column C INT NULL");
}

TEST(GradeAddedColumn, ANotNullColumnWithoutDefaultOnATableWithRows) {
  ColumnRecord column;
  column.row = {"T", "C", "INT", "10", "0", "NOT NULL", ""};
  column.statements = {"Alter table T add C INT NOT NULL"};
  const struct {
    std::optional<std::int64_t> rows;
    Grade grade;
  } cases[] = {{12, Grade::kWillFail}, {0, Grade::kSafe}, {std::nullopt, Grade::kWarning}};
  for (const auto& c : cases) EXPECT_EQ(GradeAddedColumn("T", column, c.rows).grade, c.grade);
  column.row.Default = "(0)";
  EXPECT_EQ(GradeAddedColumn("T", column, 12).grade, Grade::kSafe);
  EXPECT_EQ(GradeAddedColumn("T", column, 12).statement, "Alter table T add C INT NOT NULL");
}

TEST(MentionsColumn, FindsTheColumnAsAnIdentifierOnly) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"([VALOR]>(0))", "VALOR", true},
      {"(valor > 0)", "VALOR", true},
      {"([VALOR_TOTAL]>(0))", "VALOR", false},
      {"([PRECO]*[QTD])", "QTD", true},
      {"(status = 'VALOR')", "VALOR", false},
      {"([A]]B] = 1)", "A]B", true},
      {"(ação > 0)", "AÇÃO", true},
  };
  for (const auto& [text, column, mentioned] : cases) EXPECT_EQ(MentionsColumn(text, column), mentioned) << text;
}

// The scan counts only what a change may lose: the bound for a narrowed
// precision is 10^(integer digits), a literal SQL Server takes up to 38
// digits (at 38 nothing overflows); a change that loses nothing scans nothing.
TEST(ScanStatement, CountsOnlyWhatTheChangeMayLose) {
  const std::pair<ColumnRecord, std::string> cases[] = {
      {Altered({"T", "C", "DECIMAL", "6", "1", "NULL", ""}, {"T", "C", "DECIMAL", "12", "2", "NULL"},
               {{"tamanho", "6,1", "12,2"}}),
       "SUM(CASE WHEN ABS(C) >= 100000 THEN 1 ELSE 0 END) AS c1_estouro"},
      {Altered({"T", "C", "NUMERIC", "38", "0", "NULL", ""}, {"T", "C", "NUMERIC", "38", "2", "NULL"},
               {{"tamanho", "38,0", "38,2"}}),
       "0 AS c1_estouro"},
      {Altered({"T", "C", "VARCHAR", "10", "0", "NULL", ""}, {"T", "C", "VARCHAR", "40", std::nullopt, "NULL"},
               {{"tamanho", "10,0", "40,"}}),
       "SUM(CASE WHEN LEN(C) > 10 THEN 1 ELSE 0 END) AS c1_excede"},
      {kWiderVarchar, ""},
      {Altered({"T", "C", "NUMERIC", "38", "0", "NULL", ""}, {"T", "C", "NUMERIC", "18", "0", "NULL"},
               {{"tamanho", "38,0", "18,0"}}),
       ""},
  };
  for (const auto& [column, expected] : cases) {
    const std::string statement = ScanStatement("T", {&column}, false);
    if (expected.empty()) {
      EXPECT_EQ(statement, "");
    } else {
      EXPECT_NE(statement.find(expected), std::string::npos) << statement;
    }
    EXPECT_FALSE(std::regex_search(statement, std::regex("[0-9]{39}"))) << statement;
  }
}

}  // namespace
}  // namespace vormeta::analysis
