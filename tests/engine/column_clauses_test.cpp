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
      {{"T", "ID", "INT IDENTITY", "10", "0", "NOT NULL", ""}, "ID INT IDENTITY NOT NULL", "ID INT IDENTITY NOT NULL"},
      {{"T", "X", "INT", "10", "0", "", ""}, "X INT ", "X INT "},
      {{"T", "X", "CHAR", "1", "0", "", "('N')"}, "X CHAR(1)  Default ('N')", "X CHAR(1)  Default ('N')"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColumnDefinition(c.column, SizeVariant::A), c.variant_a);
    EXPECT_EQ(ColumnDefinition(c.column, SizeVariant::B), c.variant_b);
  }
}

// Every statement writes a type the way T-SQL takes it: where a column is
// made (CREATE TABLE, add) and where it is altered. A type the rule does not
// know keeps the dictionary's form, by each statement's no-size test.
TEST(ColumnClauses, TypesAreWrittenWithTheSizeTsqlTakes) {
  struct Case {
    std::string type, precision, scale;
    std::string create, add, alter;
  } cases[] = {
      {"CHAR", "10", "0", "CHAR(10)", "CHAR(10)", "CHAR(10)"},
      {"VARCHAR", "40", "0", "VARCHAR(40)", "VARCHAR(40)", "VARCHAR(40)"},
      {"NCHAR", "10", "0", "NCHAR(10)", "NCHAR(10)", "NCHAR(10)"},
      {"NVARCHAR", "40", "0", "NVARCHAR(40)", "NVARCHAR(40)", "NVARCHAR(40)"},
      {"BINARY", "16", "0", "BINARY(16)", "BINARY(16)", "BINARY(16)"},
      {"VARBINARY", "100", "0", "VARBINARY(100)", "VARBINARY(100)", "VARBINARY(100)"},
      {"DECIMAL", "15", "2", "DECIMAL(15,2)", "DECIMAL(15,2)", "DECIMAL(15,2)"},
      {"NUMERIC", "9", "0", "NUMERIC(9,0)", "NUMERIC(9,0)", "NUMERIC(9,0)"},
      {"TIME", "16", "7", "TIME(7)", "TIME(7)", "TIME(7)"},
      {"DATETIME2", "27", "3", "DATETIME2(3)", "DATETIME2(3)", "DATETIME2(3)"},
      {"DATETIMEOFFSET", "34", "7", "DATETIMEOFFSET(7)", "DATETIMEOFFSET(7)", "DATETIMEOFFSET(7)"},
      {"INT", "10", "0", "INT", "INT", "INT"},
      {"BIGINT", "19", "0", "BIGINT", "BIGINT", "BIGINT"},
      {"SMALLINT", "5", "0", "SMALLINT", "SMALLINT", "SMALLINT"},
      {"TINYINT", "3", "0", "TINYINT", "TINYINT", "TINYINT"},
      {"BIT", "1", "0", "BIT", "BIT", "BIT"},
      {"MONEY", "19", "4", "MONEY", "MONEY", "MONEY"},
      {"SMALLMONEY", "10", "4", "SMALLMONEY", "SMALLMONEY", "SMALLMONEY"},
      {"REAL", "24", "0", "REAL", "REAL", "REAL"},
      {"FLOAT", "53", "0", "FLOAT", "FLOAT", "FLOAT"},
      {"DATETIME", "23", "3", "DATETIME", "DATETIME", "DATETIME"},
      {"SMALLDATETIME", "16", "0", "SMALLDATETIME", "SMALLDATETIME", "SMALLDATETIME"},
      {"DATE", "10", "0", "DATE", "DATE", "DATE"},
      {"TEXT", "16", "0", "TEXT", "TEXT", "TEXT"},
      {"NTEXT", "16", "0", "NTEXT", "NTEXT", "NTEXT"},
      {"IMAGE", "16", "0", "IMAGE", "IMAGE", "IMAGE"},
      {"UNIQUEIDENTIFIER", "16", "0", "UNIQUEIDENTIFIER", "UNIQUEIDENTIFIER", "UNIQUEIDENTIFIER"},
      {"TIMESTAMP", "8", "0", "TIMESTAMP", "TIMESTAMP", "TIMESTAMP"},
      {"SQL_VARIANT", "0", "0", "SQL_VARIANT", "SQL_VARIANT", "SQL_VARIANT"},
      {"XML", "0", "0", "XML", "XML", "XML"},
      // Seed and increment 1 where the column is made; ALTER COLUMN cannot change an identity.
      {"INT IDENTITY", "10", "0", "INT IDENTITY", "INT IDENTITY", "INT"},
      {"BIGINT IDENTITY", "19", "0", "BIGINT IDENTITY", "BIGINT IDENTITY", "BIGINT"},
      {"NUMERIC IDENTITY", "18", "0", "NUMERIC(18,0) IDENTITY", "NUMERIC(18,0) IDENTITY", "NUMERIC(18,0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const DictionaryColumn column{"T", "C", c.type, c.precision, c.scale, "NULL", ""};
    EXPECT_EQ(ColumnDefinition(column, SizeVariant::A), "C " + c.create + " NULL");
    EXPECT_EQ(ColumnDefinition(column, SizeVariant::B), "C " + c.add + " NULL");
    EXPECT_EQ(KnownTypeText(c.type, c.precision, c.scale, false), c.alter);
  }
  const DictionaryColumn unknown{"T", "C", "INTEIRO_LONGO", "10", "0", "NULL", ""};
  EXPECT_EQ(ColumnDefinition(unknown, SizeVariant::A), "C INTEIRO_LONGO NULL");
  EXPECT_EQ(ColumnDefinition(unknown, SizeVariant::B), "C INTEIRO_LONGO(10,0) NULL");
  EXPECT_EQ(KnownTypeText("INTEIRO_LONGO", "10", "0", false), std::nullopt);
}

}  // namespace
}  // namespace vormeta
