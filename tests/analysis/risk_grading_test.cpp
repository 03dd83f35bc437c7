// What each change of the script will do, graded from the catalog's and the
// data's facts.
#include "risk_grading.h"

#include <gtest/gtest.h>

#include <regex>

#include "risk_facts.h"

namespace vormeta::analysis {
namespace {

// Table T's plan for one dictionary row against the catalog's column (and
// the column's default), as the comparison makes it.
TablePlan Planned(DictionaryColumn row, CatalogColumn found, std::optional<ColumnDefault> existing = std::nullopt) {
  // The default goes onto the catalog column before planning, so the comparison sees it as the
  // column's existing default object.
  found.default_object = std::move(existing);
  // Plans one table, dbo.T, from a single dictionary row against a catalog table that holds just
  // the given column.
  return PlanTable(TableGroup{{"dbo", "T"}, {std::move(row)}}, {{std::move(found)}});
}

// Builds the catalog's view of column C in table T; a missing precision or scale is passed as
// std::nullopt, as a varchar's scale is in kWiderVarchar.
CatalogColumn Found(Field type, Field precision, Field scale, Field nullability) {
  return {"T", "C", std::move(type), std::move(precision), std::move(scale), std::move(nullability), std::nullopt, 1};
}

// VARCHAR(40) grows to VARCHAR(60): a change that loses nothing, graded safe even under an index
// or CHECK, and given no scan query.
const TablePlan kWiderVarchar =
    Planned({"T", "C", "VARCHAR", "60", "0", "NULL", ""}, Found("VARCHAR", "40", std::nullopt, "NULL"));
// INT becomes BIGINT (precision 10 to 19): a type change that, with no dependents, is graded
// kWarning.
const TablePlan kIntToBigint = Planned({"T", "C", "BIGINT", "19", "0", "NULL", ""}, Found("INT", "10", "0", "NULL"));

// Each plan here holds one dictionary row, so the first planned column is C.
RiskItem GradeAltered(const TablePlan& plan, const ColumnFacts& facts, const std::optional<DataFacts>& data) {
  return GradeAlteredColumn(plan, plan.columns.front(), facts, data);
}

// Matches a fragment anywhere in any reason, so cases state only the telling part of the
// Portuguese message.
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
  // column is a reference, so it must name a plan that outlives the array: the file-level
  // constants or locals of the test.
  struct Case {
    const char* name;
    ColumnFacts facts;
    const TablePlan& column;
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
    // No data facts are given, so the grade rests on the change and its dependents alone.
    const RiskItem item = GradeAltered(c.column, c.facts, std::nullopt);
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
  // VARCHAR(40) to VARCHAR(10): values longer than 10 would not fit.
  const TablePlan narrower =
      Planned({"T", "C", "VARCHAR", "10", "0", "NULL", ""}, Found("VARCHAR", "40", std::nullopt, "NULL"));
  // DECIMAL(12,2) to DECIMAL(6,1): integer digits fall from 10 to 5 and decimals from 2 to 1, so
  // both overflow and rounding are possible.
  const TablePlan smaller_decimal =
      Planned({"T", "C", "DECIMAL", "6", "1", "NULL", ""}, Found("DECIMAL", "12", "2", "NULL"));
  // NULL becomes NOT NULL with default (0), so the script's Update fills the NULLs first.
  const TablePlan filled = Planned({"T", "C", "INT", "10", "0", "NOT NULL", "(0)"}, Found("INT", "10", "0", "NULL"));
  // The same change with no default: any NULL row stops the ALTER.
  const TablePlan unfilled = Planned({"T", "C", "INT", "10", "0", "NOT NULL", ""}, Found("INT", "10", "0", "NULL"));
  // Starts every case from a table of 100 rows and lets the setter change only the fields it
  // tests; the setters use the comma operator to assign two fields in one statement.
  const auto facts = [](auto set) {
    DataFacts d;
    d.rows = 100;
    set(d);
    return d;
  };
  struct Case {
    const char* name;
    const TablePlan& column;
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
    // Empty ColumnFacts (no dependents, not computed) leave the data as the only thing that moves
    // the grade.
    const RiskItem item = GradeAltered(c.column, {}, c.data);
    EXPECT_EQ(item.grade, c.grade);
    EXPECT_TRUE(HasReason(item, c.reason)) << item.reasons.front();
  }
}

TEST(GradeAlteredColumn, ADefaultTheScriptDoesNotDropOrDoesNotRecreate) {
  // INT to BIGINT while the catalog holds the default PADRAO_C with text (0); expected to fail
  // because the script leaves that constraint in place.
  const TablePlan kept = Planned({"T", "C", "BIGINT", "19", "0", "NULL", ""}, Found("INT", "10", "0", "NULL"),
                                 ColumnDefault{"PADRAO_C", true, "(0)"});
  const RiskItem blocked = GradeAltered(kept, {}, std::nullopt);
  EXPECT_EQ(blocked.grade, Grade::kWillFail);
  EXPECT_TRUE(HasReason(blocked, "o default PADRAO_C é uma restrição que o script não remove"));

  // A default whose text the catalog does not give cannot be put back.
  const TablePlan dropped = Planned({"T", "C", "INT", "10", "0", "NULL", ""}, Found("INT", "10", "0", "NOT NULL"),
                                    ColumnDefault{"DF__T__C__1", true, std::nullopt});
  // Here only nullability changes, and the default has no text in the catalog, so it is dropped
  // and cannot be recreated: graded kWarning.
  const RiskItem lost = GradeAltered(dropped, {}, std::nullopt);
  EXPECT_EQ(lost.grade, Grade::kWarning);
  EXPECT_TRUE(HasReason(lost, "o default da coluna é removido e não é recriado"));
  // The ALTER carries no default clause, since there is no text to put back.
  EXPECT_EQ(lost.statement, "Alter table T alter column C INT NULL");

  // A default whose text reads like a statement drops nothing.
  const TablePlan worded = Planned({"T", "C", "VARCHAR", "20", "0", "NOT NULL", "('DROP CONSTRAINT')"},
                                   Found("VARCHAR", "20", std::nullopt, "NULL"));
  // The words DROP CONSTRAINT sit inside a string literal of the default, so they must not be read
  // as a dropped default.
  EXPECT_FALSE(HasReason(GradeAltered(worded, {}, std::nullopt), "removido"));
}

// The grade is of what the statements do: NOT NULL kept by the ALTER, a
// default put back, the fill Update that runs before a refused ALTER.
TEST(GradeAlteredColumn, GradesWhatTheStatementsKeep) {
  const TablePlan widened =
      Planned({"T", "C", "VARCHAR", "20", "0", "NOT NULL", ""}, Found("VARCHAR", "10", std::nullopt, "NOT NULL"));
  // Widening with NOT NULL on both sides loses nothing: kSafe.
  EXPECT_EQ(GradeAltered(widened, {}, std::nullopt).grade, Grade::kSafe);
  TablePlan widened_without_not_null = widened;
  // Clears the nullability of the plan's last step, so the ALTER no longer restates NOT NULL and
  // the column would start accepting NULL.
  widened_without_not_null.columns.front().steps.back().nullability.reset();
  const RiskItem loose = GradeAltered(widened_without_not_null, {}, std::nullopt);
  EXPECT_EQ(loose.grade, Grade::kWarning);
  EXPECT_TRUE(HasReason(loose, "a coluna NOT NULL passa a aceitar NULL"));

  // The catalog default has text ('x'), so it can be recreated and no removal is reported.
  const TablePlan put_back = Planned({"T", "C", "VARCHAR", "20", "0", "NULL", ""},
                                     Found("VARCHAR", "10", std::nullopt, "NULL"), ColumnDefault{"DF__T__C__1", true, "('x')"});
  EXPECT_FALSE(HasReason(GradeAltered(put_back, {}, std::nullopt), "removido"));

  const TablePlan filled = Planned({"T", "C", "INT", "10", "0", "NOT NULL", "(0)"}, Found("INT", "10", "0", "NULL"));
  const ColumnFacts indexed{{{Dependent::Kind::kIndex, "IX_T_C", ""}}, false};
  // The index makes the ALTER fail, but the fill Update for NOT NULL runs first, so the rows are
  // changed anyway.
  const RiskItem refused = GradeAltered(filled, indexed, std::nullopt);
  EXPECT_EQ(refused.grade, Grade::kWillFail);
  EXPECT_TRUE(HasReason(refused, "o Update que preenche os NULL roda antes e terá alterado as linhas NULL quando o "
                                 "ALTER COLUMN for recusado"));
  DataFacts data;
  data.rows = 10;
  data.nulls = 3;
  // With data facts the reason gives the number of NULL rows the Update will have changed: 3 here.
  EXPECT_TRUE(HasReason(GradeAltered(filled, indexed, data), "terá alterado 3 linhas quando"));
  // Without a dependent nothing refuses the ALTER, so there is no warning about the Update running
  // first.
  EXPECT_FALSE(HasReason(GradeAltered(filled, {}, data), "roda antes"));
}

TEST(GradeAddedColumn, ANotNullColumnWithoutDefaultOnATableWithRows) {
  const CatalogColumn other = Found("INT", "10", "0", "NULL");
  // The catalog column is renamed OUTRA, so C is missing from the catalog and the plan adds it.
  const auto added = [&](const std::string& default_text) {
    CatalogColumn existing = other;
    existing.Coluna = "OUTRA";
    return PlanTable(TableGroup{{"dbo", "T"}, {{"T", "C", "INT", "10", "0", "NOT NULL", default_text}}}, {{existing}});
  };
  const TablePlan bare = added("");
  const struct {
    std::optional<std::int64_t> rows;
    Grade grade;
  } cases[] = {{12, Grade::kWillFail}, {0, Grade::kSafe}, {std::nullopt, Grade::kWarning}};
  for (const auto& c : cases) EXPECT_EQ(GradeAddedColumn(bare, bare.columns.front(), c.rows).grade, c.grade);
  const TablePlan with_default = added("(0)");
  const RiskItem item = GradeAddedColumn(with_default, with_default.columns.front(), 12);
  EXPECT_EQ(item.grade, Grade::kSafe);
  // The default text (0) is written without its parentheses as Default 0.
  EXPECT_EQ(item.statement, "Alter table T add C INT NOT NULL Default 0");
}

TEST(MentionsColumn, FindsTheColumnAsAnIdentifierOnly) {
  // Cases cover a bracketed name, a bare name in another case, a longer name that merely begins
  // with the column's name, the name inside a string literal, a doubled ]] standing for ], and
  // non-ASCII letters in different case.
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
TEST(ScanQueries, CountOnlyWhatTheChangeMayLose) {
  // DECIMAL(6,1) keeps 5 integer digits, so the bound is 10^5 = 100000. For NUMERIC(38,0) the
  // bound would be 10^38, a 39-digit literal, so overflow is written as the constant 0. A narrowed
  // varchar compares LEN with the new length; widening and NUMERIC(18,0) to (38,0) lose nothing
  // and get no query.
  const std::pair<TablePlan, std::string> cases[] = {
      {Planned({"T", "C", "DECIMAL", "6", "1", "NULL", ""}, Found("DECIMAL", "12", "2", "NULL")),
       "SUM(CASE WHEN ABS(C) >= 100000 THEN 1 ELSE 0 END) AS c1_estouro"},
      {Planned({"T", "C", "NUMERIC", "38", "0", "NULL", ""}, Found("NUMERIC", "38", "2", "NULL")), "0 AS c1_estouro"},
      {Planned({"T", "C", "VARCHAR", "10", "0", "NULL", ""}, Found("VARCHAR", "40", std::nullopt, "NULL")),
       "SUM(CASE WHEN LEN(C) > 10 THEN 1 ELSE 0 END) AS c1_excede"},
      {kWiderVarchar, ""},
      {Planned({"T", "C", "NUMERIC", "38", "0", "NULL", ""}, Found("NUMERIC", "18", "0", "NULL")), ""},
  };
  for (const auto& [plan, expected] : cases) {
    const auto queries = ScanQueries({"dbo", "T"}, {&plan.columns.front()}, false);
    // No queries means nothing is scanned, which is compared here as an empty statement.
    const std::string statement = queries.empty() ? "" : queries.front().statement;
    if (expected.empty()) {
      EXPECT_EQ(statement, "");
    } else {
      EXPECT_NE(statement.find(expected), std::string::npos) << statement;
    }
    // No literal of 39 or more digits, the length the NUMERIC(38,0) case would produce, may appear
    // in any statement.
    EXPECT_FALSE(std::regex_search(statement, std::regex("[0-9]{39}"))) << statement;
  }
}

// A table whose many columns all narrow is read in as many SELECTs as SQL
// Server's 4,096 select items need, each column's counts in one of them.
TEST(ScanQueries, KeepEachSelectWithinSqlServersLimit) {
  TableGroup group{{"Vendas", "LARGA"}, {}};
  CatalogTable catalog;
  // 1024 columns, each narrowed from DECIMAL(12,2) to DECIMAL(6,1) and made NOT NULL, need several
  // counts apiece, too many select items for one SELECT.
  for (int i = 0; i < 1024; ++i) {
    const std::string name = "C" + std::to_string(i);
    group.rows.push_back({"VENDAS.LARGA", name, "DECIMAL", "6", "1", "NOT NULL", ""});
    catalog.columns.push_back({"LARGA", name, "DECIMAL", "12", "2", "NULL", std::nullopt, i + 1});
  }
  const TablePlan plan = PlanTable(group, catalog);
  std::vector<const ColumnPlan*> columns;
  for (const auto& column : plan.columns) columns.push_back(&column);
  const auto queries = ScanQueries(plan.name, columns, false);
  // The 1024 columns' counts must split into exactly two SELECTs.
  ASSERT_EQ(queries.size(), 2u);
  std::size_t counted = 0;
  for (const auto& query : queries) {
    // Starts at 1 for the COUNT(*) item; each " AS c" alias below adds one more.
    std::size_t items = 1;  // COUNT(*)
    for (auto at = query.statement.find(" AS c"); at != std::string::npos; at = query.statement.find(" AS c", at + 1)) {
      ++items;
    }
    EXPECT_LE(items, 4096u) << query.columns.size();
    // The FROM clause uses the group's schema and table names as given, Vendas.LARGA.
    EXPECT_TRUE(query.statement.ends_with(" FROM Vendas.LARGA"));
    // Each SELECT has a c1_nulos alias, so the alias numbering starts again in every query.
    EXPECT_NE(query.statement.find("AS c1_nulos"), std::string::npos);
    counted += query.columns.size();
  }
  // The column counts of all the queries add up to the 1024 planned columns.
  EXPECT_EQ(counted, 1024u);
}

}  // namespace
}  // namespace vormeta::analysis
