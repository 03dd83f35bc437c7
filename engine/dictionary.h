#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// One row's fields as DictionaryColumn keeps them, viewed where they are held.
struct DictionaryRow {
  std::string_view Column;
  std::string_view Type;
  std::string_view Precision;
  std::string_view Scale;
  std::string_view Nullability;
  std::string_view Default;

  static DictionaryRow Of(const DictionaryColumn& column);
  DictionaryColumn ToColumn(std::string table) const;
};

// The rows of many table groups in one buffer, one field after another: a
// run holds a thousand groups at a time, and most of their rows need no
// string of their own (only those the script changes get one).
class PackedRows {
 public:
  std::size_t size() const { return field_ends_.size() / kFields; }
  DictionaryRow operator[](std::size_t row) const;
  // Drops the rows from the given one on; their room is kept for the next.
  void Truncate(std::size_t rows);

 private:
  friend class DictionaryReader;
  static constexpr std::size_t kFields = 6;

  // A field is what was appended to text_ since the last one ended.
  void EndField() { field_ends_.push_back(static_cast<std::uint32_t>(text_.size())); }

  std::string text_;
  std::vector<std::uint32_t> field_ends_;  // kFields a row
};

// A table group whose rows lie in a PackedRows, from first_row on.
struct PackedGroup {
  TableName table_name;
  std::size_t first_row = 0;
  std::size_t row_count = 0;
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
  void KeepNameCase(bool keep);

  // The next group, or nothing at the end of the dictionary.
  std::optional<TableGroup> NextGroup();
  // The same with its rows appended to rows; nothing at the end. A failure
  // leaves rows holding what the group had read (the caller drops them).
  std::optional<PackedGroup> NextGroup(PackedRows& rows);

 private:
  static constexpr std::size_t kFieldCount = 9;

  // A line read but not yet placed: where the bars between its fields are
  // (the first nine at most; the ninth ends the last field read). Its table
  // is the reader's last_table_.
  struct PendingLine {
    std::int64_t number = 0;
    std::string_view text;
    std::array<std::uint32_t, kFieldCount> bars{};
    std::size_t bar_count = 0;
    bool ascii = true;        // no byte past 0x7F: nothing to check or decode
    bool same_table = false;  // its table field is the previous line's, byte for byte

    std::size_t FieldCount() const { return std::min(bar_count + 1, kFieldCount); }
    std::string_view Field(std::size_t i) const {
      const std::size_t begin = i == 0 ? 0 : bars[i - 1] + 1;
      return text.substr(begin, (i < bar_count ? bars[i] : text.size()) - begin);
    }
  };

  bool ReadLine(PendingLine& line);
  void KeepAside(PendingLine& line);
  void Pack(const PendingLine& line, PackedRows& rows) const;
  void AppendName(std::string_view bytes, bool ascii, std::string& out) const;
  std::string Name(std::string_view bytes, bool ascii) const;
  TableName Table(std::string_view field, bool ascii, std::int64_t line_number) const;

  text::LineReader file_;
  std::int64_t line_number_ = 0;
  bool keep_name_case_ = false;
  // The table of the last line read, and its field as the file has it.
  TableName last_table_;
  std::string last_table_field_;
  bool has_last_table_ = false;
  // The line being placed; after a group, the line read past its end, its
  // text copied out of the file's buffer.
  PendingLine line_;
  bool look_ahead_ = false;
  std::string look_ahead_text_;
};

}  // namespace vormeta
