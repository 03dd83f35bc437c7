#include "dictionary.h"

#include "failure.h"
#include "text_codec.h"

namespace vormeta {
namespace {

constexpr std::size_t kFieldCount = 9;

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const auto bar = line.find('|', start);
    fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return fields;
    start = bar + 1;
  }
}

std::string LinePrefix(int number) { return "Dicionário de dados, linha " + std::to_string(number) + ": "; }

// Drops the first and last character, whatever they are, and upper-cases the rest.
std::string Unquoted(const std::string& field, std::size_t position, int line_number) {
  if (field.size() < 2) {
    throw Failure(failure_number::kInvalidArgument,
                  LinePrefix(line_number) + "o campo " + std::to_string(position) +
                      " tem menos de dois caracteres; ele deve vir entre aspas.");
  }
  return text::DecodeWindows1252(text::UpperWindows1252(std::string_view(field).substr(1, field.size() - 2)));
}

}  // namespace

DictionaryReader::DictionaryReader(const std::string& path) : file_(path) {}

std::optional<DictionaryReader::PendingLine> DictionaryReader::ReadLine() {
  std::string raw;
  while (file_.NextLine(raw)) {
    ++line_number_;
    if (raw.empty()) continue;  // a line with no characters holds no column
    PendingLine line{line_number_, SplitFields(raw), {}};
    line.table = Unquoted(line.fields[0], 0, line.number);
    return line;
  }
  return std::nullopt;
}

DictionaryColumn DictionaryReader::ToColumn(const PendingLine& line) const {
  const auto& f = line.fields;
  if (f.size() < kFieldCount) {
    throw Failure(failure_number::kOutOfRange, LinePrefix(line.number) + "a linha tem " + std::to_string(f.size()) +
                                                   " campos separados por \"|\"; são necessários 9.");
  }
  return DictionaryColumn{line.table,
                          Unquoted(f[1], 1, line.number),
                          Unquoted(f[3], 3, line.number),
                          text::DecodeWindows1252(f[5]),
                          text::DecodeWindows1252(f[6]),
                          Unquoted(f[7], 7, line.number),
                          Unquoted(f[8], 8, line.number)};
}

std::optional<TableGroup> DictionaryReader::NextGroup() {
  // A waiting line of an empty table name is dropped; the next line starts the group.
  std::optional<PendingLine> first = look_ahead_ && !look_ahead_->table.empty() ? std::move(look_ahead_) : ReadLine();
  look_ahead_.reset();
  if (!first) return std::nullopt;

  TableGroup group{first->table, {ToColumn(*first)}};
  while (auto next = ReadLine()) {
    if (next->table != group.table_name) {
      look_ahead_ = std::move(next);
      break;
    }
    group.rows.push_back(ToColumn(*next));
  }
  return group;
}

}  // namespace vormeta
