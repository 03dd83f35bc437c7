#include "table_name.h"

#include <vector>

namespace vormeta {
namespace {

// One part, from pos: bracketed to its closing "]", or up to the next dot.
std::optional<std::string> NextPart(std::string_view field, std::size_t& pos) {
  std::string part;
  if (pos < field.size() && field[pos] == '[') {
    for (++pos; pos < field.size(); ++pos) {
      if (field[pos] != ']') {
        part += field[pos];
      } else if (pos + 1 < field.size() && field[pos + 1] == ']') {
        part += ']';
        ++pos;
      } else {
        ++pos;
        if (pos < field.size() && field[pos] != '.') return std::nullopt;
        return part;
      }
    }
    return std::nullopt;  // the bracket never closes
  }
  const std::size_t dot = field.find('.', pos);
  part = std::string(field.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
  pos = dot == std::string_view::npos ? field.size() : dot;
  return part;
}

std::string Bracketed(const std::string& part) {
  if (part.find('.') == std::string::npos && !part.starts_with('[')) return part;
  std::string quoted = "[";
  for (char c : part) {
    quoted += c;
    if (c == ']') quoted += ']';
  }
  return quoted + "]";
}

}  // namespace

std::string TableName::Display() const { return InDefaultSchema() ? table : schema + "." + table; }

std::optional<TableFieldParts> SplitTableField(std::string_view field) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  do {
    if (!parts.empty()) ++pos;  // the dot between two parts
    auto part = NextPart(field, pos);
    if (!part) return std::nullopt;
    parts.push_back(std::move(*part));
  } while (pos < field.size() && parts.size() <= 2);
  if (parts.size() == 1) return TableFieldParts{std::nullopt, parts[0]};
  if (parts.size() > 2 || parts[0].empty() || parts[1].empty()) return std::nullopt;
  return TableFieldParts{parts[0], parts[1]};
}

std::string TableField(const TableName& name) {
  return name.InDefaultSchema() ? Bracketed(name.table) : Bracketed(name.schema) + "." + Bracketed(name.table);
}

}  // namespace vormeta
