#include "column_clauses.h"

#include <gtest/gtest.h>

namespace vormeta {
namespace {

TEST(ColumnClauses, SizeSuffixUnderBothVariants) {
  struct Case {
    std::string type, precision, scale, variant_a, variant_b;
  } cases[] = {
      {"INT", "10", "0", "", ""},
      {"INT IDENTITY", "10", "0", "", "(10,0)"},
      {"INTEGER", "10", "0", "", "(10,0)"},
      {"SMALLINT", "5", "0", "(5,0)", "(5,0)"},
      {"TINYINT", "3", "0", "(3,0)", "(3,0)"},
      {"BIGINT", "19", "0", "(19,0)", "(19,0)"},
      {"DATETIME", "23", "3", "", ""},
      {"SMALLDATETIME", "16", "0", "", ""},
      {"FLOAT", "53", "", "", ""},
      {"TEXT", "16", "", "", ""},
      {"IMAGE", "16", "", "", ""},
      {"BIT", "1", "0", "", ""},
      {"CHAR", "10", "0", "(10)", "(10)"},
      {"VARCHAR", "40", "", "(40)", "(40)"},
      {"DECIMAL", "15", "2", "(15,2)", "(15,2)"},
      {"NUMERIC", "9", "0", "(9,0)", "(9,0)"},
      {"NCHAR", "10", "0", "(10,0)", "(10,0)"},
      {"NVARCHAR", "50", "", "(50,)", "(50,)"},
      {"CHAR", "", "0", "()", "()"},
      {"DECIMAL", "", "2", "(,2)", "(,2)"},
      {"", "1", "2", "(1,2)", "(1,2)"},
      {"IN", "1", "2", "(1,2)", "(1,2)"},
      {"int", "10", "0", "(10,0)", "(10,0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(SizeSuffix(c.type, c.precision, c.scale, SizeVariant::A), c.variant_a);
    EXPECT_EQ(SizeSuffix(c.type, c.precision, c.scale, SizeVariant::B), c.variant_b);
  }
}

TEST(ColumnClauses, DefaultClause) {
  const std::pair<std::string, std::string> cases[] = {
      {"(0)", " Default 0"},        {"(0.0)", " Default (0.0)"}, {"0", " Default 0"},
      {"", ""},                     {"('N')", " Default ('N')"}, {"((0))", " Default ((0))"},
      {"GETDATE()", " Default GETDATE()"},
  };
  for (const auto& [text, clause] : cases) EXPECT_EQ(DefaultClause(text), clause) << text;
}

TEST(ColumnClauses, ColumnDefinition) {
  struct Case {
    DictionaryColumn column;
    std::string variant_a, variant_b;
  } cases[] = {
      {{"T", "CODIGO", "INT", "10", "0", "NOT NULL", "(0)"}, "CODIGO INT NOT NULL Default 0",
       "CODIGO INT NOT NULL Default 0"},
      {{"T", "NOME", "VARCHAR", "40", "0", "NULL", ""}, "NOME VARCHAR(40) NULL", "NOME VARCHAR(40) NULL"},
      {{"T", "VALOR", "DECIMAL", "15", "2", "NULL", "(0)"}, "VALOR DECIMAL(15,2) NULL Default 0",
       "VALOR DECIMAL(15,2) NULL Default 0"},
      {{"T", "ID", "INT IDENTITY", "10", "0", "NOT NULL", ""}, "ID INT IDENTITY NOT NULL",
       "ID INT IDENTITY(10,0) NOT NULL"},
      {{"T", "X", "INT", "10", "0", "", ""}, "X INT ", "X INT "},
      {{"T", "X", "CHAR", "1", "0", "", "('N')"}, "X CHAR(1)  Default ('N')", "X CHAR(1)  Default ('N')"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColumnDefinition(c.column, SizeVariant::A), c.variant_a);
    EXPECT_EQ(ColumnDefinition(c.column, SizeVariant::B), c.variant_b);
  }
}

}  // namespace
}  // namespace vormeta
