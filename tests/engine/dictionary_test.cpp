/*
 * Tests DictionaryReader, which reads a dictionary of "|"-separated lines one group at a time:
 * each NextGroup call returns the next run of consecutive lines for one table, or nothing at the
 * file's end, and throws a Failure naming the line when it reaches a malformed one. Each test
 * writes dicionario.txt into a fresh InstallDirFixture, opens a reader on it and calls NextGroup
 * in order, because a fault is reported only by the call that reads its line. The tests cover line
 * ends and buffer boundaries, field positions and quoting, name case, the table field's schema
 * through SplitTableField and TableField, the bounds on lines and tables, and files that fail when
 * they are opened.
 */
#include "dictionary.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>

#include "failure.h"
#include "install_dir.h"

namespace vormeta {
namespace {

using testing::DictLine;
using testing::InstallDirFixture;

// A group reduced to its table's display name and its column names, so whole reads compare with
// ==.
struct GroupShape {
  std::string table;
  std::vector<std::string> columns;
  bool operator==(const GroupShape&) const = default;
};

std::vector<GroupShape> ReadShapes(const InstallDirFixture& dir) {
  DictionaryReader reader(dir.Path() + "/dicionario.txt");
  std::vector<GroupShape> shapes;
  // At most 1000 groups are read, so a reader that keeps returning groups fails the test instead
  // of looping forever.
  for (int bound = 0; bound < 1000; ++bound) {
    auto group = reader.NextGroup();
    if (!group) return shapes;
    GroupShape shape{group->table_name.Display(), {}};
    for (const auto& row : group->rows) shape.columns.push_back(row.Column);
    shapes.push_back(shape);
  }
  ADD_FAILURE() << "reader did not end";
  return shapes;
}

// One line for a nullable INT column with precision 10, scale 0 and no default.
std::string Simple(const std::string& table, const std::string& column) {
  return DictLine(table, column, "INT", "10", "0", "NULL", "");
}

// A line with an empty table name ends the group before it and is dropped, and the line after it
// starts a new group even when its table name is empty too, as the KEPT case shows.
TEST(DictionaryReader, GroupsConsecutiveLinesAndComparesTheLastLine) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<GroupShape> expected;
  } cases[] = {
      {"empty file", "", {}},
      {"single line", Simple("A", "X"), {{"A", {"X"}}}},
      {"last line of its own table", Simple("A", "X") + Simple("A", "Y") + Simple("B", "Z"),
       {{"A", {"X", "Y"}}, {"B", {"Z"}}}},
      {"table interrupted", Simple("A", "X") + Simple("B", "Y") + Simple("A", "Z"),
       {{"A", {"X"}}, {"B", {"Y"}}, {"A", {"Z"}}}},
      {"empty table name ends a group and is dropped",
       Simple("A", "X") + Simple("", "GONE") + Simple("B", "Y") + Simple("B", "Z"),
       {{"A", {"X"}}, {"B", {"Y", "Z"}}}},
      {"empty table name at the end is dropped", Simple("A", "X") + Simple("", "GONE"), {{"A", {"X"}}}},
      {"line after a dropped one starts a group whatever its name",
       Simple("A", "X") + Simple("", "GONE") + Simple("", "KEPT"), {{"A", {"X"}}, {"", {"KEPT"}}}},
      {"lines with no characters are skipped", "\r\n" + Simple("A", "X") + "\n\r\n" + Simple("A", "Y") + "\r\n",
       {{"A", {"X", "Y"}}}},
      {"lone CR and lone LF end lines",
       "\"A\"|\"X\"|1|\"INT\"|4|10|0|\"NULL\"|\"\"\r\"A\"|\"Y\"|1|\"INT\"|4|10|0|\"NULL\"|\"\"\n\"B\"|\"Z\"|1|\"INT\"|4|10|0|"
       "\"NULL\"|\"\"",
       {{"A", {"X", "Y"}}, {"B", {"Z"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDirFixture dir;
    // A fresh directory for each case, so no case reads another's file.
    dir.WriteDictionary(c.file);
    EXPECT_EQ(ReadShapes(dir), c.expected);
  }
}

// The file is read in buffers of 64 KiB: a line, or the CR LF that ends
// it, cut by a buffer's end is read whole all the same, and counted once.
TEST(DictionaryReader, ReadsLinesCutByTheBuffersEnd) {
  // The reader's buffer size, 65536 bytes.
  constexpr std::size_t kBuffer = std::size_t{1} << 16;
  const std::string head = "\"A\"|\"", tail = "\"|1|\"INT\"|4|10|0|\"NULL\"|\"\"";
  for (const auto& [name, end] : {std::pair<std::string, std::string>{"CR LF", "\r\n"}, {"CR", "\r"}, {"LF", "\n"}}) {
    // The cut runs from three bytes before the buffer's end to two after it, so the line end falls
    // wholly inside, across and wholly after the boundary; with CR LF at 65535 the CR is the first
    // buffer's last byte and the LF the second's first.
    for (std::size_t cut = kBuffer - 3; cut <= kBuffer + 2; ++cut) {
      SCOPED_TRACE(::testing::Message() << name << " at " << cut);
      // The first line's end begins at cut; the third line is short of fields.
      const std::size_t long_name = cut - head.size() - tail.size();
      InstallDirFixture dir;
      // The third line has two fields and no line end: it ends group A and then fails on the next
      // call.
      dir.WriteDictionary(head + std::string(long_name, 'X') + tail + end + Simple("A", "Y") + "\"B\"|\"Z\"");
      DictionaryReader reader(dir.Path() + "/dicionario.txt");
      const auto group = reader.NextGroup();
      ASSERT_TRUE(group);
      ASSERT_EQ(group->rows.size(), 2u);
      EXPECT_EQ(group->rows[0].Column, std::string(long_name, 'X'));
      EXPECT_EQ(group->rows[1].Column, "Y");
      EXPECT_EQ(testing::FailureOf([&] { reader.NextGroup(); }).Description(),
                "Dicionário de dados, linha 3: a linha tem 2 campos separados por \"|\"; são necessários 9.");
    }
  }
}

TEST(DictionaryReader, TakesAnyNumberOfLinesPerTable) {
  InstallDirFixture dir;
  std::string file;
  // Two hundred lines of one table must come back as one group, followed by NEXT.
  for (int i = 0; i < 200; ++i) file += Simple("BIG", "C" + std::to_string(i));
  dir.WriteDictionary(file + Simple("NEXT", "X"));
  const auto shapes = ReadShapes(dir);
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].columns.size(), 200u);
  EXPECT_EQ(shapes[0].columns.back(), "C199");
}

TEST(DictionaryReader, TreatsEachFieldByItsPosition) {
  InstallDirFixture dir;
  // Quoted fields lose their first and last character, whatever they are, and
  // are upper-cased; precision and scale stay as written; extra fields are ignored.
  dir.WriteDictionary("'cliente ç'|[nome]|x|\"varchar\"|x|040|2|\"not null\"|\"('n')\"|extra|more\r\n"
                      "\"cliente ç\"|\"\"|x|\"ÿß\"|x||| null |\"(0)\"\r\n");
  // The first field holds the table in apostrophes and the second the column in brackets; both
  // lose their first and last characters all the same, and the blanks round " null " go the same
  // way.
  DictionaryReader reader(dir.Path() + "/dicionario.txt");
  const auto group = reader.NextGroup();
  ASSERT_TRUE(group);
  // Upper-casing turns ç into Ç; in the second line ÿ becomes Ÿ while ß, which has no single
  // capital, stays.
  EXPECT_EQ(group->table_name.Display(), "CLIENTE Ç");
  ASSERT_EQ(group->rows.size(), 2u);
  const DictionaryColumn first{"CLIENTE Ç", "NOME", "VARCHAR", "040", "2", "NOT NULL", "('N')"};
  // Empty precision and scale stay empty, and a quoted empty column reads as an empty name.
  const DictionaryColumn second{"CLIENTE Ç", "", "Ÿß", "", "", "NULL", "(0)"};
  for (const auto& [got, want] : {std::pair{group->rows[0], first}, std::pair{group->rows[1], second}}) {
    EXPECT_EQ(got.Table, want.Table);
    EXPECT_EQ(got.Column, want.Column);
    EXPECT_EQ(got.Type, want.Type);
    EXPECT_EQ(got.Precision, want.Precision);
    EXPECT_EQ(got.Scale, want.Scale);
    EXPECT_EQ(got.Nullability, want.Nullability);
    EXPECT_EQ(got.Default, want.Default);
  }
  // Both lines share one table, so one group holds them and the next call finds the end.
  EXPECT_FALSE(reader.NextGroup());
}

// The length MAX is kept as "MAX", however written, for the types that have it.
TEST(DictionaryReader, TakesMaxForTheTypesThatHaveIt) {
  InstallDirFixture dir;
  // max in lower case, the catalog's -1 and MAX all read back as MAX.
  dir.WriteDictionary("\"T\"|\"A\"|1|\"varchar\"|4|max||\"NULL\"|\"\"\r\n"
                      "\"T\"|\"B\"|1|\"NVARCHAR\"|4|-1||\"NULL\"|\"\"\r\n"
                      "\"T\"|\"C\"|1|\"VARBINARY\"|4|MAX||\"NULL\"|\"\"\r\n");
  DictionaryReader reader(dir.Path() + "/dicionario.txt");
  const auto group = reader.NextGroup();
  ASSERT_TRUE(group);
  ASSERT_EQ(group->rows.size(), 3u);
  for (const auto& row : group->rows) EXPECT_EQ(row.Precision, "MAX") << row.Column;
}

// For a database that tells names apart by case, names keep the dictionary's.
TEST(DictionaryReader, KeepsTheNamesCaseWhenAsked) {
  InstallDirFixture dir;
  dir.WriteDictionary("\"Clientes\"|\"Nome\"|1|\"varchar\"|4|40||\"null\"|\"('a')\"\r\n"
                      "\"CLIENTES\"|\"NOME\"|1|\"VARCHAR\"|4|40||\"NULL\"|\"\"\r\n");
  DictionaryReader reader(dir.Path() + "/dicionario.txt");
  // Only the names keep their case: the type and the default are still upper-cased, and Clientes
  // and CLIENTES, differing by case alone, make two groups.
  reader.KeepNameCase(true);
  const auto first = reader.NextGroup();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->table_name.Display(), "Clientes");
  EXPECT_EQ(first->rows[0].Column, "Nome");
  EXPECT_EQ(first->rows[0].Type, "VARCHAR");
  EXPECT_EQ(first->rows[0].Default, "('A')");
  const auto second = reader.NextGroup();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->table_name.Display(), "CLIENTES");
}

// A dot outside brackets separates the schema from the table; brackets
// hold blanks and dots; the dictionary's field for a table reads back as it.
TEST(TableField, SplitsAtADotOutsideBrackets) {
  // parts is std::nullopt where the field is malformed; otherwise it holds the schema,
  // std::nullopt when none was written, and the table.
  struct Case {
    std::string field;
    std::optional<std::pair<std::optional<std::string>, std::string>> parts;  // nothing: malformed
  } cases[] = {
      {"PEDIDOS", {{std::nullopt, "PEDIDOS"}}},
      {"Vendas.PEDIDOS", {{"Vendas", "PEDIDOS"}}},
      {"[Vendas 2024].[Itens Pedido]", {{"Vendas 2024", "Itens Pedido"}}},
      {"[a.b].[c]]d]", {{"a.b", "c]d"}}},
      {"[x.y]", {{std::nullopt, "x.y"}}},
      {"", {{std::nullopt, ""}}},
      {"a.b.c", std::nullopt},
      {"[a", std::nullopt},
      {"[a]b", std::nullopt},
      {"a.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const auto parts = SplitTableField(c.field);
    ASSERT_EQ(parts.has_value(), c.parts.has_value());
    if (!parts) continue;
    EXPECT_EQ(parts->schema, c.parts->first);
    EXPECT_EQ(parts->table, c.parts->second);
    // A missing schema is taken as dbo, and TableField of the result must split back to the same
    // TableName, e.g. "[x.y]" becomes a name that TableField has to bracket again because of its
    // dot.
    const TableName name{parts->schema.value_or("dbo"), parts->table};
    const auto again = SplitTableField(TableField(name));
    ASSERT_TRUE(again) << TableField(name);
    EXPECT_EQ((TableName{again->schema.value_or("dbo"), again->table}), name) << TableField(name);
  }
}

// dbo written or not is one table; a malformed table field names its line.
TEST(DictionaryReader, ReadsTheTablesSchema) {
  InstallDirFixture dir;
  // PEDIDOS and dbo.pedidos are one table once the names are upper-cased and the missing schema
  // reads as dbo, so lines A and B make one group.
  dir.WriteDictionary(Simple("PEDIDOS", "A") + Simple("dbo.pedidos", "B") + Simple("vendas.PEDIDOS", "C") +
                      Simple("X", "D") + Simple("a.b.c", "E"));
  DictionaryReader reader(dir.Path() + "/dicionario.txt");
  const auto dbo = reader.NextGroup();
  ASSERT_TRUE(dbo);
  EXPECT_EQ(dbo->table_name, (TableName{"dbo", "PEDIDOS"}));
  EXPECT_EQ(dbo->rows.size(), 2u);
  const auto vendas = reader.NextGroup();
  ASSERT_TRUE(vendas);
  EXPECT_EQ(vendas->table_name, (TableName{"VENDAS", "PEDIDOS"}));
  // Each row keeps the table field as read, schema included and upper-cased.
  EXPECT_EQ(vendas->rows[0].Table, "VENDAS.PEDIDOS");
  // The table field is read with its line, which ends the group before it.
  const Failure f = testing::FailureOf([&] { reader.NextGroup(); });
  EXPECT_EQ(f.Description(),
            "Dicionário de dados, linha 5: o campo 0 (tabela) deve ser TABELA ou ESQUEMA.TABELA, com colchetes em "
            "volta de um nome que tenha ponto; encontrado '\"a.b.c\"'.");
}

TEST(DictionaryReader, BarInsideAValueShiftsTheFieldsAfterIt) {
  InstallDirFixture dir;
  // The bar inside "AB|CD" makes ten fields out of nine, so each later field moves one place: the
  // column is "AB less its ends, CD" falls in the ignored field, and xintx, less its ends, becomes
  // the type.
  dir.WriteDictionary("\"T\"|\"AB|CD\"|xintx|\"INT\"|4|10|\"0\"|\"NULL\"|\"\"\r\n");
  DictionaryReader reader(dir.Path() + "/dicionario.txt");
  const auto group = reader.NextGroup();
  ASSERT_TRUE(group);
  const auto& row = group->rows[0];
  EXPECT_EQ(row.Column, "A");
  EXPECT_EQ(row.Type, "INT");  // from xintx
  EXPECT_EQ(row.Precision, "4");
  EXPECT_EQ(row.Scale, "10");
  EXPECT_EQ(row.Nullability, "0");
  EXPECT_EQ(row.Default, "NULL");
}

// A line whose table field is bad fails the call that reads it, taking the group before with it,
// while a line with a good table field and too few fields starts a new group and fails only on the
// next call; groups_before_failure says how many calls succeed first.
TEST(DictionaryReader, MalformedLinesFailNamingTheirLine) {
  struct Case {
    const char* name;
    std::string file;
    int groups_before_failure;
    long number;
    std::string message;
  } cases[] = {
      {"too few fields", Simple("A", "X") + "\r\n\"A\"|\"Y\"|1|\"INT\"\r\n", 0, failure_number::kOutOfRange,
       "Dicionário de dados, linha 3: a linha tem 4 campos separados por \"|\"; são necessários 9."},
      {"short quoted field", Simple("A", "X") + "\"A\"|\"Y\"|1|\"INT\"|4|10|0|N|\"\"\r\n", 0,
       failure_number::kInvalidArgument,
       "Dicionário de dados, linha 2: o campo 7 tem menos de dois caracteres; ele deve vir entre aspas."},
      {"short table field fails when read", Simple("A", "X") + "B|\"Y\"\r\n", 0, failure_number::kInvalidArgument,
       "Dicionário de dados, linha 2: o campo 0 tem menos de dois caracteres; ele deve vir entre aspas."},
      {"bad first line of the next table fails after the current group", Simple("A", "X") + "\"B\"|\"Y\"\r\n", 1,
       failure_number::kOutOfRange,
       "Dicionário de dados, linha 2: a linha tem 2 campos separados por \"|\"; são necessários 9."},
      // Precision and scale go into statements as they are.
      {"precision that is not a number", "\"A\"|\"X\"|1|\"INT\"|4|10); DROP TABLE X; --|0|\"NULL\"|\"\"\r\n", 0,
       failure_number::kInvalidArgument,
       "Dicionário de dados, linha 1: o campo 5 (precisão) deve ser um número sem sinal; encontrado "
       "'10); DROP TABLE X; --'."},
      {"scale with a blank", Simple("A", "X") + "\"A\"|\"Y\"|1|\"DECIMAL\"|4|10| 2|\"NULL\"|\"\"\r\n", 0,
       failure_number::kInvalidArgument,
       "Dicionário de dados, linha 2: o campo 6 (escala) deve ser um número sem sinal; encontrado ' 2'."},
      {"MAX of a type without it", "\"A\"|\"X\"|1|\"CHAR\"|4|max|0|\"NULL\"|\"\"\r\n", 0,
       failure_number::kInvalidArgument,
       "Dicionário de dados, linha 1: o campo 5 (precisão) é MAX, que só VARCHAR, NVARCHAR e VARBINARY aceitam; o tipo "
       "é CHAR."},
      // Bytes Windows-1252 leaves undefined (stored from U+0081 and its kin)
      // would make the update batch's conversion refuse the whole script.
      {"undefined byte in a column", Simple("A", "X\u0081Y"), 0, failure_number::kInvalidArgument,
       "Dicionário de dados, linha 1: o campo 1 (coluna) tem o byte 0x81, que o Windows-1252 não define."},
      {"undefined byte in a table", Simple("A", "X") + Simple("B\u009d", "X"), 0, failure_number::kInvalidArgument,
       "Dicionário de dados, linha 2: o campo 0 (tabela) tem o byte 0x9D, que o Windows-1252 não define."},
      {"undefined byte in a default", DictLine("A", "X", "INT", "10", "0", "NULL", "(\u008f)"), 0,
       failure_number::kInvalidArgument,
       "Dicionário de dados, linha 1: o campo 8 (default) tem o byte 0x8F, que o Windows-1252 não define."},
      {"a line past the longest", Simple("A", "X") + "\"A\"|\"" + std::string(kMostLineBytes, 'Y') + "\"\r\n", 0,
       failure_number::kOutOfRange,
       "Dicionário de dados, linha 2: a linha passa de 1048576 bytes, o máximo que o dicionário aceita numa linha."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDirFixture dir;
    dir.WriteDictionary(c.file);
    DictionaryReader reader(dir.Path() + "/dicionario.txt");
    // Calls that must return a whole group before the failing one.
    for (int i = 0; i < c.groups_before_failure; ++i) EXPECT_TRUE(reader.NextGroup());
    const Failure f = testing::FailureOf([&] { reader.NextGroup(); });
    EXPECT_EQ(f.Number(), c.number);
    EXPECT_EQ(f.Description(), c.message);
  }
}

// A table's lines are bounded in count and in bytes; within the bounds, and
// after them, the reader goes on as before.
TEST(DictionaryReader, TablesPastTheLimitsAreMalformed) {
  // A default of 602 characters makes each line wide, so fewer lines reach the table's byte bound.
  const std::string wide_default = "(" + std::string(600, '7') + ")";
  // The size of one such line less its last two bytes; kMostTableBytes / wide_line + 1 lines pass
  // the bound of 16777216 bytes.
  const std::size_t wide_line = DictLine("W", "C00000", "INT", "10", "0", "NULL", wide_default).size() - 2;
  struct Case {
    const char* name;
    std::function<std::string(int)> line;  // the n-th line of the table
    std::size_t lines;
    std::string message;  // empty: read whole
  } cases[] = {
      {"as many columns as SQL Server allows", [](int n) { return Simple("A", "C" + std::to_string(n)); },
       kMostTableColumns, ""},
      {"one column more", [](int n) { return Simple("A", "C" + std::to_string(n)); }, kMostTableColumns + 1,
       "Dicionário de dados, linha 30001: a tabela A passa de 30000 colunas, o máximo do SQL Server."},
      {"lines that hold too much",
       [&](int n) {
         char column[16];
         // Zero-padding to five digits keeps every column name, and so every line, the same width
         // while n stays under 100000.
         std::snprintf(column, sizeof column, "C%05d", n);
         return DictLine("W", column, "INT", "10", "0", "NULL", wide_default);
       },
       kMostTableBytes / wide_line + 1,
       "Dicionário de dados, linha " + std::to_string(kMostTableBytes / wide_line + 1) +
           ": as linhas da tabela W passam de 16777216 bytes, o máximo que o dicionário aceita numa tabela."},
      {"a line as long as the longest",
       [](int) { return "\"A\"|\"" + std::string(kMostLineBytes - 42, 'Y') + "\"|1|\"INT\"|4|10|0|\"NULL\"|\"\"\r\n"; },
       1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDirFixture dir;
    std::string file;
    for (std::size_t n = 1; n <= c.lines; ++n) file += c.line(static_cast<int>(n));
    // A NEXT table after each case shows where reading goes on after a table read whole.
    dir.WriteDictionary(file + Simple("NEXT", "X"));
    DictionaryReader reader(dir.Path() + "/dicionario.txt");
    if (c.message.empty()) {
      const auto group = reader.NextGroup();
      ASSERT_TRUE(group);
      EXPECT_EQ(group->rows.size(), c.lines);
      // After a table read whole, the next group is NEXT.
      EXPECT_EQ(reader.NextGroup()->table_name.table, "NEXT");
      continue;
    }
    const Failure f = testing::FailureOf([&] { reader.NextGroup(); });
    EXPECT_EQ(f.Number(), failure_number::kOutOfRange);
    EXPECT_EQ(f.Description(), c.message);
  }
}

// What cannot be a dictionary fails when it is opened, before anything is read.
TEST(DictionaryReader, FilesThatAreNoDictionaryFailWhenOpened) {
  InstallDirFixture dir;
  const std::string path = dir.Path() + "/dicionario.txt";
  struct Case {
    const char* name;
    std::function<void()> make;
    long number;
    std::string message;
  } cases[] = {
      {"missing", [] {}, failure_number::kFileNotFound, "Arquivo não encontrado: " + path},
      {"a folder", [&] { std::filesystem::create_directory(path); }, failure_number::kFileAccess,
       "Não foi possível abrir o arquivo " + path + ": não é um arquivo comum."},
#ifndef _WIN32
      // A pipe would block the open until someone writes to it (Windows has
      // no named pipes in its folders).
      {"a pipe", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, failure_number::kFileAccess,
       "Não foi possível abrir o arquivo " + path + ": não é um arquivo comum."},
#endif
      {"UTF-8 with a byte-order mark", [&] { dir.WriteBytes("dicionario.txt", "\xEF\xBB\xBF" + Simple("A", "X")); },
       failure_number::kInvalidArgument,
       "Dicionário de dados, linha 1: o arquivo " + path +
           " começa com a marca de ordem de bytes do UTF-8; o dicionário deve estar em Windows-1252."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case made, folder or pipe, before this case makes its own.
    std::filesystem::remove_all(path);
    c.make();
    // Constructing the reader alone must fail, before any NextGroup.
    const Failure f = testing::FailureOf([&] { DictionaryReader reader(path); });
    EXPECT_EQ(f.Number(), c.number);
    EXPECT_EQ(f.Description(), c.message);
  }
}

}  // namespace
}  // namespace vormeta
