#include "dictionary.h"

#include <algorithm>
#include <cstdio>

#include "column_clauses.h"
#include "failure.h"
#include "text_codec.h"

namespace vormeta {
namespace {

constexpr std::size_t kFieldCount = 9;
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The first nine fields at most: the run reads no field past position 8.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (fields.size() < kFieldCount) {
    const auto bar = line.find('|', start);
    fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return fields;
}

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
// Windows-1252 takes the bytes it leaves undefined.
void CheckDefinedBytes(const std::string& field, std::size_t position, std::int64_t line_number) {
  if (!text::HasUndefinedWindows1252Byte(field)) return;
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X",
                static_cast<unsigned char>(field[field.find_first_of("\x81\x8D\x8F\x90\x9D")]));
  throw Failure(failure_number::kInvalidArgument, LinePrefix(line_number) + "o campo " + std::to_string(position) +
                                                      " (" + FieldName(position) + ") tem o byte " + byte +
                                                      ", que o Windows-1252 não define.");
}

// Drops the first and last character, whatever they are.
std::string_view Inside(const std::string& field, std::size_t position, std::int64_t line_number) {
  CheckDefinedBytes(field, position, line_number);
  if (field.size() < 2) {
    throw Failure(failure_number::kInvalidArgument,
                  LinePrefix(line_number) + "o campo " + std::to_string(position) +
                      " tem menos de dois caracteres; ele deve vir entre aspas.");
  }
  return std::string_view(field).substr(1, field.size() - 2);
}

// A quoted field, upper-cased.
std::string Unquoted(const std::string& field, std::size_t position, std::int64_t line_number) {
  return text::DecodeWindows1252(text::UpperWindows1252(Inside(field, position, line_number)));
}

bool IsMax(const std::string& field) { return field == "-1" || text::UpperWindows1252(field) == kMaxLength; }

// Precision and scale go into statements as they are, so they are digits or nothing.
std::string Number(const std::string& field, std::size_t position, const char* what, std::int64_t line_number) {
  if (!std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw Failure(failure_number::kInvalidArgument,
                  LinePrefix(line_number) + "o campo " + std::to_string(position) + " (" + what +
                      ") deve ser um número sem sinal; encontrado '" + text::DecodeWindows1252(field) + "'.");
  }
  return field;
}

// The length, which may also be MAX for the types that take it.
std::string Length(const std::string& field, const std::string& type, std::int64_t line_number) {
  if (!IsMax(field)) return Number(field, 5, "precisão", line_number);
  if (TakesMaxLength(type)) return kMaxLength;
  throw Failure(failure_number::kInvalidArgument,
                LinePrefix(line_number) + "o campo 5 (precisão) é MAX, que só VARCHAR, NVARCHAR e VARBINARY aceitam; " +
                    "o tipo é " + type + ".");
}

}  // namespace

DictionaryReader::DictionaryReader(const std::string& path) : file_(path) {
  if (file_.Peek(kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
    throw Failure(failure_number::kInvalidArgument,
                  LinePrefix(1) + "o arquivo " + path +
                      " começa com a marca de ordem de bytes do UTF-8; o dicionário deve estar em Windows-1252.");
  }
}

std::optional<DictionaryReader::PendingLine> DictionaryReader::ReadLine() {
  std::string raw;
  for (;;) {
    const auto read = file_.NextLine(raw, kMostLineBytes);
    if (read == text::LineReader::Line::kEnd) return std::nullopt;
    ++line_number_;
    if (read == text::LineReader::Line::kTooLong) {
      throw Failure(failure_number::kOutOfRange, LinePrefix(line_number_) + "a linha passa de " +
                                                     std::to_string(kMostLineBytes) +
                                                     " bytes, o máximo que o dicionário aceita numa linha.");
    }
    if (raw.empty()) continue;  // a line with no characters holds no column
    PendingLine line{line_number_, raw.size(), SplitFields(raw), {}};
    line.table = Table(line.fields[0], line.number);
    return line;
  }
}

DictionaryColumn DictionaryReader::ToColumn(const PendingLine& line) const {
  const auto& f = line.fields;
  if (f.size() < kFieldCount) {
    throw Failure(failure_number::kOutOfRange, LinePrefix(line.number) + "a linha tem " + std::to_string(f.size()) +
                                                   " campos separados por \"|\"; são necessários 9.");
  }
  std::string type = Unquoted(f[3], 3, line.number);
  std::string length = Length(f[5], type, line.number);
  return DictionaryColumn{line.table.Display(),
                          Name(Inside(f[1], 1, line.number)),
                          std::move(type),
                          std::move(length),
                          Number(f[6], 6, "escala", line.number),
                          Unquoted(f[7], 7, line.number),
                          Unquoted(f[8], 8, line.number)};
}

std::string DictionaryReader::Name(std::string_view bytes) const {
  return text::DecodeWindows1252(keep_name_case_ ? std::string(bytes) : text::UpperWindows1252(bytes));
}

TableName DictionaryReader::Table(const std::string& field, std::int64_t line_number) const {
  const auto parts = SplitTableField(Inside(field, 0, line_number));
  if (!parts) {
    throw Failure(failure_number::kInvalidArgument,
                  LinePrefix(line_number) + "o campo 0 (tabela) deve ser TABELA ou ESQUEMA.TABELA, com colchetes " +
                      "em volta de um nome que tenha ponto; encontrado '" + text::DecodeWindows1252(field) + "'.");
  }
  TableName name{kDefaultSchema, Name(parts->table)};
  // dbo is dbo in any letter case where the database ignores case.
  if (parts->schema) {
    name.schema = Name(*parts->schema);
    if (!keep_name_case_ && name.schema == "DBO") name.schema = kDefaultSchema;
  }
  return name;
}

std::optional<TableGroup> DictionaryReader::NextGroup() {
  // A waiting line of an empty table name is dropped; the next line starts the group.
  std::optional<PendingLine> first =
      look_ahead_ && !look_ahead_->table.table.empty() ? std::move(look_ahead_) : ReadLine();
  look_ahead_.reset();
  if (!first) return std::nullopt;

  TableGroup group{first->table, {ToColumn(*first)}, first->bytes};
  while (auto next = ReadLine()) {
    if (next->table != group.table_name) {
      look_ahead_ = std::move(next);
      break;
    }
    // What one group may hold is bounded, so that no table's lines make the run grow without end.
    if (group.rows.size() == kMostTableColumns) {
      throw Failure(failure_number::kOutOfRange, LinePrefix(next->number) + "a tabela " + group.table_name.Display() +
                                                     " passa de " + std::to_string(kMostTableColumns) +
                                                     " colunas, o máximo do SQL Server.");
    }
    group.line_bytes += next->bytes;
    if (group.line_bytes > kMostTableBytes) {
      throw Failure(failure_number::kOutOfRange,
                    LinePrefix(next->number) + "as linhas da tabela " + group.table_name.Display() + " passam de " +
                        std::to_string(kMostTableBytes) + " bytes, o máximo que o dicionário aceita numa tabela.");
    }
    group.rows.push_back(ToColumn(*next));
  }
  // A batch holds many groups: none keeps the room its growth left.
  group.rows.shrink_to_fit();
  return group;
}

}  // namespace vormeta
