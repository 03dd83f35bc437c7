#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "table_name.h"
#include "text_file.h"

namespace vormeta {

// One dictionary line as kept: names, type, nullability and default are
// upper-cased with their enclosing characters dropped (names keep their case
// for a database that tells names apart by case); precision and scale are the
// file's text unchanged (digits, or nothing), but for the length MAX of
// VARCHAR, NVARCHAR and VARBINARY, kept as "MAX" however it is written
// ("max", -1).
struct DictionaryColumn {
  std::string Table;
  std::string Column;
  std::string Type;
  std::string Precision;
  std::string Scale;
  std::string Nullability;
  std::string Default;
};

// What the reader holds at once is bounded by these, whatever the file: a
// line longer than kMostLineBytes, a table of more than kMostTableColumns
// columns (SQL Server's own limit, for a wide table) or whose lines hold more
// than kMostTableBytes is malformed.
inline constexpr std::size_t kMostLineBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMostTableColumns = 30000;
inline constexpr std::size_t kMostTableBytes = std::size_t{16} << 20;

// The consecutive dictionary lines of one table, in file order. The table
// field may name a schema ("Vendas.PEDIDOS"); each row's Table is the
// table as the log writes it.
struct TableGroup {
  TableName table_name;
  std::vector<DictionaryColumn> rows;
  std::size_t line_bytes = 0;  // the bytes of its lines in the file
};

// Reads the dictionary once, top to bottom, one table group at a time.
// A malformed line fails with a description that names its line number:
// among others a name, type, nullability or default holding a byte that
// Windows-1252 leaves undefined (no conversion of the script would take it).
class DictionaryReader {
 public:
  // Opens the dictionary: a regular file, readable, in Windows-1252 (a file
  // that begins with UTF-8's byte-order mark fails here, naming line 1).
  explicit DictionaryReader(const std::string& path);

  // Names keep the letter case the dictionary writes them in, for a database
  // whose collation tells "Clientes" from "CLIENTES". Set before the first group.
  void KeepNameCase(bool keep) { keep_name_case_ = keep; }

  // The next group, or nothing at the end of the dictionary.
  std::optional<TableGroup> NextGroup();

 private:
  // A line read but not yet placed: its fields (the first nine at most) and
  // its treated table name.
  struct PendingLine {
    std::int64_t number = 0;
    std::size_t bytes = 0;
    std::vector<std::string> fields;
    TableName table;
  };

  std::optional<PendingLine> ReadLine();
  DictionaryColumn ToColumn(const PendingLine& line) const;
  std::string Name(std::string_view bytes) const;
  TableName Table(const std::string& field, std::int64_t line_number) const;

  text::LineReader file_;
  std::int64_t line_number_ = 0;
  std::optional<PendingLine> look_ahead_;
  bool keep_name_case_ = false;
};

}  // namespace vormeta
