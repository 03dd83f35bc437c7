#include "column_clauses.h"

#include <array>
#include <string_view>

#include "sql_names.h"

namespace vormeta {
namespace {

constexpr std::array<std::string_view, 6> kSizelessTypes = {"DATETIME", "SMALLDATETIME", "FLOAT",
                                                            "TEXT",     "IMAGE",         "BIT"};

bool IsSizeless(const std::string& type) {
  for (auto t : kSizelessTypes) {
    if (type == t) return true;
  }
  return false;
}

}  // namespace

bool TakesNoSize(const std::string& type, SizeVariant variant) {
  const bool is_int = variant == SizeVariant::A ? type.starts_with("INT") : type == "INT";
  return is_int || IsSizeless(type);
}

std::string SizeOf(const std::string& type, const std::string& precision, const std::string& scale) {
  if (type == "CHAR" || type == "VARCHAR") return "(" + precision + ")";
  return "(" + precision + "," + scale + ")";
}

std::string SizeSuffix(const std::string& type, const std::string& precision, const std::string& scale,
                       SizeVariant variant) {
  return TakesNoSize(type, variant) ? std::string() : SizeOf(type, precision, scale);
}

std::string DefaultClause(const std::string& default_text) {
  if (default_text == "(0)") return " Default 0";
  if (default_text.empty()) return {};
  return " Default " + default_text;
}

std::string ColumnDefinition(const DictionaryColumn& column, SizeVariant variant) {
  return sql::QuotedName(column.Column) + " " + column.Type + SizeSuffix(column.Type, column.Precision, column.Scale, variant) + " " +
         column.Nullability + DefaultClause(column.Default);
}

}  // namespace vormeta
