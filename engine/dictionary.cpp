#include "dictionary.h"

#include <algorithm>
#include <cstdio>

#include "byte_scan.h"
#include "column_clauses.h"
#include "failure.h"
#include "text_codec.h"

namespace vormeta {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::string LinePrefix(std::int64_t number) { return "Dicionário de dados, linha " + std::to_string(number) + ": "; }

const char* FieldName(std::size_t position) {
  switch (position) {
    case 0: return "tabela";
    case 1: return "coluna";
    case 3: return "tipo";
    case 7: return "nulos";
    case 8: return "default";
    default: return "campo";
  }
}

// The script holds these fields as they are, and no conversion from
// Windows-1252 takes the bytes it leaves undefined (all past 0x7F).
void CheckDefinedBytes(std::string_view field, bool ascii, std::size_t position, std::int64_t line_number) {
  if (ascii || !text::HasUndefinedWindows1252Byte(field)) return;
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X",
                static_cast<unsigned char>(field[field.find_first_of("\x81\x8D\x8F\x90\x9D")]));
  throw Failure(failure_number::kInvalidArgument, LinePrefix(line_number) + "o campo " + std::to_string(position) +
                                                      " (" + FieldName(position) + ") tem o byte " + byte +
                                                      ", que o Windows-1252 não define.");
}

// Drops the first and last character, whatever they are.
std::string_view Inside(std::string_view field, bool ascii, std::size_t position, std::int64_t line_number) {
  CheckDefinedBytes(field, ascii, position, line_number);
  if (field.size() < 2) {
    throw Failure(failure_number::kInvalidArgument,
                  LinePrefix(line_number) + "o campo " + std::to_string(position) +
                      " tem menos de dois caracteres; ele deve vir entre aspas.");
  }
  return field.substr(1, field.size() - 2);
}

bool EqualsIgnoringCase(std::string_view bytes, std::string_view upper) {
  return bytes.size() == upper.size() &&
         std::equal(bytes.begin(), bytes.end(), upper.begin(), [](char b, char u) { return text::UpperWindows1252(b) == u; });
}

bool IsMax(std::string_view field) { return field == "-1" || EqualsIgnoringCase(field, kMaxLength); }

// Text upper-cased in Windows-1252 and decoded, appended to out.
void AppendUpper(std::string_view bytes, bool ascii, std::string& out) {
  if (ascii) {
    const std::size_t start = out.size();
    out += bytes;
    text::UpperAscii(out.data() + start, bytes.size());
  } else {
    text::AppendUpperDecodedWindows1252(out, bytes);
  }
}

// Precision and scale go into statements as they are, so they are digits or nothing.
std::string_view Number(std::string_view field, std::size_t position, const char* what, std::int64_t line_number) {
  if (!std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw Failure(failure_number::kInvalidArgument,
                  LinePrefix(line_number) + "o campo " + std::to_string(position) + " (" + what +
                      ") deve ser um número sem sinal; encontrado '" + text::DecodeWindows1252(field) + "'.");
  }
  return field;
}

// The length, which may also be MAX for the types that take it (all of
// them ASCII, so the type's bytes upper-cased are the type).
std::string_view Length(std::string_view field, std::string_view type_bytes, std::int64_t line_number) {
  if (!IsMax(field)) return Number(field, 5, "precisão", line_number);
  std::string type;
  text::AppendUpperDecodedWindows1252(type, type_bytes);
  if (TakesMaxLength(type)) return kMaxLength;
  throw Failure(failure_number::kInvalidArgument,
                LinePrefix(line_number) + "o campo 5 (precisão) é MAX, que só VARCHAR, NVARCHAR e VARBINARY aceitam; " +
                    "o tipo é " + type + ".");
}

}  // namespace

DictionaryRow DictionaryRow::Of(const DictionaryColumn& column) {
  return {column.Column, column.Type, column.Precision, column.Scale, column.Nullability, column.Default};
}

DictionaryColumn DictionaryRow::ToColumn(std::string table) const {
  return {std::move(table),    std::string(Column),      std::string(Type),   std::string(Precision),
          std::string(Scale), std::string(Nullability), std::string(Default)};
}

DictionaryRow PackedRows::operator[](std::size_t row) const {
  const std::uint32_t* ends = field_ends_.data() + row * kFields;
  // Each field begins where the one before it ended.
  const auto field = [&](std::size_t i) {
    const std::size_t begin = i > 0 ? ends[i - 1] : row > 0 ? ends[-1] : 0;
    return std::string_view(text_.data() + begin, ends[i] - begin);
  };
  return {field(0), field(1), field(2), field(3), field(4), field(5)};
}

void PackedRows::Truncate(std::size_t rows) {
  if (rows >= size()) return;
  field_ends_.resize(rows * kFields);
  text_.resize(field_ends_.empty() ? 0 : field_ends_.back());
}

DictionaryReader::DictionaryReader(const std::string& path) : file_(path) {
  if (file_.Peek(kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
    throw Failure(failure_number::kInvalidArgument,
                  LinePrefix(1) + "o arquivo " + path +
                      " começa com a marca de ordem de bytes do UTF-8; o dicionário deve estar em Windows-1252.");
  }
}

void DictionaryReader::KeepNameCase(bool keep) {
  keep_name_case_ = keep;
  has_last_table_ = false;  // the last table's name was made the other way
}

bool DictionaryReader::ReadLine(PendingLine& line) {
  for (;;) {
    std::string_view text;
    const auto read = file_.NextLine(text, kMostLineBytes);
    if (read == text::LineReader::Line::kEnd) return false;
    ++line_number_;
    if (read == text::LineReader::Line::kTooLong) {
      throw Failure(failure_number::kOutOfRange, LinePrefix(line_number_) + "a linha passa de " +
                                                     std::to_string(kMostLineBytes) +
                                                     " bytes, o máximo que o dicionário aceita numa linha.");
    }
    if (text.empty()) continue;  // a line with no characters holds no column
    line.number = line_number_;
    line.text = text;
    line.ascii = text::IsAsciiText(text);
    line.bar_count = text::byte_scan::FindEach(text, '|', line.bars);
    // A table field as the last line's is that line's table, already read.
    const std::string_view table_field = line.Field(0);
    line.same_table = has_last_table_ && table_field == last_table_field_;
    if (!line.same_table) {
      has_last_table_ = false;
      last_table_ = Table(table_field, line.ascii, line.number);
      last_table_field_.assign(table_field);
      has_last_table_ = true;
    }
    return true;
  }
}

void DictionaryReader::KeepAside(PendingLine& line) {
  look_ahead_text_.assign(line.text);
  line.text = look_ahead_text_;
  look_ahead_ = true;
}

// The fields are checked in the order they always were, so that a line with
// more than one fault names the same one; then packed in the row's order.
void DictionaryReader::Pack(const PendingLine& line, PackedRows& rows) const {
  if (line.FieldCount() < kFieldCount) {
    throw Failure(failure_number::kOutOfRange, LinePrefix(line.number) + "a linha tem " +
                                                   std::to_string(line.FieldCount()) +
                                                   " campos separados por \"|\"; são necessários 9.");
  }
  const bool ascii = line.ascii;
  const std::string_view type = Inside(line.Field(3), ascii, 3, line.number);
  const std::string_view length = Length(line.Field(5), type, line.number);
  const std::string_view column = Inside(line.Field(1), ascii, 1, line.number);
  const std::string_view scale = Number(line.Field(6), 6, "escala", line.number);
  const std::string_view nullability = Inside(line.Field(7), ascii, 7, line.number);
  const std::string_view default_text = Inside(line.Field(8), ascii, 8, line.number);
  if (!ascii) {
    AppendName(column, ascii, rows.text_);
    rows.EndField();
    for (const std::string_view field : {type, length, scale, nullability, default_text}) {
      AppendUpper(field, ascii, rows.text_);
      rows.EndField();
    }
    return;
  }
  // ASCII needs no decoding: the row is upper-cased in one pass once it is in.
  const std::size_t row_start = rows.text_.size();
  for (const std::string_view field : {column, type, length, scale, nullability, default_text}) {
    rows.text_ += field;
    rows.EndField();
  }
  const std::size_t upper_from = keep_name_case_ ? row_start + column.size() : row_start;
  text::UpperAscii(rows.text_.data() + upper_from, rows.text_.size() - upper_from);
}

void DictionaryReader::AppendName(std::string_view bytes, bool ascii, std::string& out) const {
  if (!keep_name_case_) {
    AppendUpper(bytes, ascii, out);
  } else if (ascii) {
    out += bytes;
  } else {
    out += text::DecodeWindows1252(bytes);
  }
}

std::string DictionaryReader::Name(std::string_view bytes, bool ascii) const {
  std::string name;
  AppendName(bytes, ascii, name);
  return name;
}

TableName DictionaryReader::Table(std::string_view field, bool ascii, std::int64_t line_number) const {
  const std::string_view inside = Inside(field, ascii, 0, line_number);
  // Most table fields name a table of dbo, without brackets.
  if (inside.find_first_of(".[") == std::string_view::npos) return TableName{kDefaultSchema, Name(inside, ascii)};
  const auto parts = SplitTableField(inside);
  if (!parts) {
    throw Failure(failure_number::kInvalidArgument,
                  LinePrefix(line_number) + "o campo 0 (tabela) deve ser TABELA ou ESQUEMA.TABELA, com colchetes " +
                      "em volta de um nome que tenha ponto; encontrado '" + text::DecodeWindows1252(field) + "'.");
  }
  TableName name{kDefaultSchema, Name(parts->table, ascii)};
  // dbo is dbo in any letter case where the database ignores case.
  if (parts->schema) {
    name.schema = Name(*parts->schema, ascii);
    if (!keep_name_case_ && name.schema == "DBO") name.schema = kDefaultSchema;
  }
  return name;
}

std::optional<PackedGroup> DictionaryReader::NextGroup(PackedRows& rows) {
  // A waiting line of an empty table name is dropped; the next line starts the group.
  const bool waiting = look_ahead_ && !last_table_.table.empty();
  look_ahead_ = false;
  if (!waiting && !ReadLine(line_)) return std::nullopt;

  PackedGroup group{last_table_, rows.size(), 1, line_.text.size()};
  Pack(line_, rows);
  while (ReadLine(line_)) {
    if (!line_.same_table && last_table_ != group.table_name) {
      KeepAside(line_);
      break;
    }
    // What one group may hold is bounded, so that no table's lines make the run grow without end.
    if (group.row_count == kMostTableColumns) {
      throw Failure(failure_number::kOutOfRange, LinePrefix(line_.number) + "a tabela " + group.table_name.Display() +
                                                     " passa de " + std::to_string(kMostTableColumns) +
                                                     " colunas, o máximo do SQL Server.");
    }
    group.line_bytes += line_.text.size();
    if (group.line_bytes > kMostTableBytes) {
      throw Failure(failure_number::kOutOfRange,
                    LinePrefix(line_.number) + "as linhas da tabela " + group.table_name.Display() + " passam de " +
                        std::to_string(kMostTableBytes) + " bytes, o máximo que o dicionário aceita numa tabela.");
    }
    Pack(line_, rows);
    ++group.row_count;
  }
  return group;
}

std::optional<TableGroup> DictionaryReader::NextGroup() {
  PackedRows rows;
  auto packed = NextGroup(rows);
  if (!packed) return std::nullopt;
  TableGroup group{std::move(packed->table_name), {}, packed->line_bytes};
  const std::string table = group.table_name.Display();
  group.rows.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) group.rows.push_back(rows[i].ToColumn(table));
  return group;
}

}  // namespace vormeta
