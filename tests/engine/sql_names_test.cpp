#include "sql_names.h"

#include <gtest/gtest.h>

namespace vormeta::sql {
namespace {

TEST(QuotedName, BracketsEveryNameThatIsNotARegularIdentifier) {
  const std::pair<std::string, std::string> cases[] = {
      // Regular identifiers stay as they are, so ordinary scripts do not change.
      {"CLIENTES", "CLIENTES"},
      {"AÇÃO_2", "AÇÃO_2"},
      {"_X$1", "_X$1"},
      {"A#1@", "A#1@"},
      {"ŒUVRE", "ŒUVRE"},
      // Reserved words, in any case, and names no identifier may be.
      {"ORDER", "[ORDER]"},
      {"key", "[key]"},
      {"add", "[add]"},
      {"WriteText", "[WriteText]"},
      {"IDENTITY_INSERT", "[IDENTITY_INSERT]"},
      {"identitycol", "[identitycol]"},
      {"A", "A"},
      {"ZZZ", "ZZZ"},
      {"IDENTITY_", "IDENTITY_"},
      {"ORDER1", "ORDER1"},
      {"Çorder", "Çorder"},
      {"WRITETEXTS", "WRITETEXTS"},
      {"SEMANTICSIMILARITYDETAILSTABLEX", "SEMANTICSIMILARITYDETAILSTABLEX"},
      {"MEU CAMPO", "[MEU CAMPO]"},
      {"1A", "[1A]"},
      {"$A", "[$A]"},
      // SQL Server reads a bare #T as a temporary table and @T as a variable.
      {"#TEMP", "[#TEMP]"},
      {"##G", "[##G]"},
      {"@V", "[@V]"},
      {"A-B", "[A-B]"},
      {"A;B", "[A;B]"},
      {"O'X", "[O'X]"},
      {"A]B", "[A]]B]"},
      {"Ω", "[Ω]"},
      {"", "[]"},
  };
  for (const auto& [name, quoted] : cases) EXPECT_EQ(QuotedName(name), quoted) << name;
}

// A table of dbo is named alone; one of another schema with its schema.
TEST(TableColumnArgument, QuotesEachPartThenTheLiteral) {
  EXPECT_EQ(TableColumnArgument({"dbo", "CLIENTES"}, "ATIVO"), "'CLIENTES.ATIVO'");
  EXPECT_EQ(TableColumnArgument({"dbo", "O'BRIEN"}, "A.B"), "'[O''BRIEN].[A.B]'");
  EXPECT_EQ(TableColumnArgument({"Vendas 2024", "Itens"}, "C"), "'[Vendas 2024].Itens.C'");
  EXPECT_EQ(QualifiedName({"Vendas", "PEDIDOS"}), "Vendas.PEDIDOS");
}

TEST(UnicodeLiteralExpression, SplicesInWhatCannotStandOnAScriptLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"ABC", "N'ABC'"},
      {"O'X", "N'O''X'"},
      {"", "N''"},
      {"A\r\nGO", "N'A' + NCHAR(13) + NCHAR(10) + N'GO'"},
      {"\tA", "N'' + NCHAR(9) + N'A'"},
      {"AΩ", "N'A' + NCHAR(937)"},
      {"😀", "N'' + NCHAR(55357) + NCHAR(56832)"},
      // The C1 controls stand for the bytes Windows-1252 leaves undefined,
      // which the update batch's conversion refuses.
      {"A\u0081B\u009d", "N'A' + NCHAR(129) + N'B' + NCHAR(157)"},
  };
  for (const auto& [text, expression] : cases) EXPECT_EQ(UnicodeLiteralExpression(text), expression) << text;
  EXPECT_TRUE(FitsOnScriptLine("Ação €"));
  EXPECT_FALSE(FitsOnScriptLine("A\nB"));
  EXPECT_FALSE(FitsOnScriptLine("Ω"));
  EXPECT_FALSE(FitsOnScriptLine("A\x7F"));
  EXPECT_TRUE(FitsOnScriptLine(" ~Aÿ"));
}

}  // namespace
}  // namespace vormeta::sql
