#include "column_clauses.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "sql_names.h"

namespace vormeta {
namespace {

constexpr std::string_view kSizelessTypes[] = {"DATETIME", "SMALLDATETIME", "FLOAT", "TEXT", "IMAGE", "BIT"};

constexpr std::string_view kLengthTypes[] = {"CHAR", "VARCHAR", "NCHAR", "NVARCHAR", "BINARY", "VARBINARY"};
constexpr std::string_view kPrecisionScaleTypes[] = {"DECIMAL", "NUMERIC"};
constexpr std::string_view kFractionTypes[] = {"TIME", "DATETIME2", "DATETIMEOFFSET"};
constexpr std::string_view kNoSizeTypes[] = {
    "INT",      "BIGINT",        "SMALLINT", "TINYINT",          "BIT",         "MONEY",     "SMALLMONEY",
    "REAL",     "FLOAT",         "DATETIME", "SMALLDATETIME",    "DATE",        "TEXT",      "NTEXT",
    "IMAGE",    "UNIQUEIDENTIFIER", "TIMESTAMP", "ROWVERSION",    "SQL_VARIANT", "XML",       "SYSNAME",
    "HIERARCHYID", "GEOMETRY",   "GEOGRAPHY"};

constexpr std::string_view kIdentity = " IDENTITY";

template <std::size_t N>
bool OneOf(std::string_view type, const std::string_view (&types)[N]) {
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// The size T-SQL takes after a type it has; nothing for a type it has not.
std::optional<std::string> SizeInTsql(std::string_view type, const std::string& precision, const std::string& scale) {
  if (OneOf(type, kLengthTypes)) return "(" + precision + ")";
  if (OneOf(type, kPrecisionScaleTypes)) return "(" + precision + "," + scale + ")";
  if (OneOf(type, kFractionTypes)) return "(" + scale + ")";
  if (OneOf(type, kNoSizeTypes)) return std::string();
  return std::nullopt;
}

constexpr std::string_view kIdentityTypes[] = {"TINYINT", "SMALLINT", "INT", "BIGINT", "DECIMAL", "NUMERIC"};
constexpr std::string_view kMaxTypes[] = {"VARCHAR", "NVARCHAR", "VARBINARY"};

}  // namespace

std::string BaseType(const std::string& type) {
  return type.ends_with(kIdentity) ? type.substr(0, type.size() - kIdentity.size()) : type;
}

bool IsIdentityType(const std::string& type) { return type.ends_with(kIdentity) && OneOf(BaseType(type), kIdentityTypes); }

SizeKind SizeKindOf(const std::string& type) {
  const std::string base = BaseType(type);
  if (OneOf(base, kLengthTypes)) return SizeKind::kLength;
  if (OneOf(base, kPrecisionScaleTypes)) return SizeKind::kPrecisionAndScale;
  if (OneOf(base, kFractionTypes)) return SizeKind::kFraction;
  return SizeKind::kNone;
}

bool TakesMaxLength(const std::string& type) { return OneOf(type, kMaxTypes); }

std::string LengthText(const std::string& catalog_length) { return catalog_length == "-1" ? kMaxLength : catalog_length; }

bool TakesNoSize(const std::string& type, SizeVariant variant) {
  const bool is_int = variant == SizeVariant::A ? type.starts_with("INT") : type == "INT";
  return is_int || OneOf(type, kSizelessTypes);
}

std::string SizeOf(const std::string& type, const std::string& precision, const std::string& scale) {
  if (type == "CHAR" || type == "VARCHAR") return "(" + precision + ")";
  return "(" + precision + "," + scale + ")";
}

std::string SizeSuffix(const std::string& type, const std::string& precision, const std::string& scale,
                       SizeVariant variant) {
  return TakesNoSize(type, variant) ? std::string() : SizeOf(type, precision, scale);
}

std::optional<std::string> KnownTypeText(const std::string& type, const std::string& precision,
                                         const std::string& scale, bool makes_column) {
  const bool identity = type.ends_with(kIdentity);
  const std::string_view base = std::string_view(type).substr(0, type.size() - (identity ? kIdentity.size() : 0));
  const auto size = SizeInTsql(base, precision, scale);
  if (!size) return std::nullopt;
  std::string text = std::string(base) + *size;
  if (identity && makes_column) text += kIdentity;
  return text;
}

std::string UnknownTypeMessage(const std::string& type) {
  return "Tipo " + type + " não reconhecido: o script o escreve com o tamanho na forma do dicionário de dados.";
}

std::string DefaultClause(const std::string& default_text) {
  if (default_text == "(0)") return " Default 0";
  if (default_text.empty()) return {};
  return " Default " + default_text;
}

std::string ColumnDefinition(const DictionaryColumn& column, SizeVariant variant) {
  const std::string type = KnownTypeText(column.Type, column.Precision, column.Scale, true)
                               .value_or(column.Type + SizeSuffix(column.Type, column.Precision, column.Scale, variant));
  return sql::QuotedName(column.Column) + " " + type + " " + column.Nullability + DefaultClause(column.Default);
}

}  // namespace vormeta
