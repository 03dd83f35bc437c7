#include "column_clauses.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "concat.h"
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

bool IsTsqlType(std::string_view type) {
  return OneOf(type, kLengthTypes) || OneOf(type, kPrecisionScaleTypes) || OneOf(type, kFractionTypes) ||
         OneOf(type, kNoSizeTypes);
}

// The size T-SQL takes after a type it has; nothing for a type it has not.
std::optional<std::string> SizeInTsql(std::string_view type, std::string_view precision, std::string_view scale) {
  if (OneOf(type, kLengthTypes)) return Concat({"(", precision, ")"});
  if (OneOf(type, kPrecisionScaleTypes)) return Concat({"(", precision, ",", scale, ")"});
  if (OneOf(type, kFractionTypes)) return Concat({"(", scale, ")"});
  if (OneOf(type, kNoSizeTypes)) return std::string();
  return std::nullopt;
}

constexpr std::string_view kIdentityTypes[] = {"TINYINT", "SMALLINT", "INT", "BIGINT", "DECIMAL", "NUMERIC"};
constexpr std::string_view kMaxTypes[] = {"VARCHAR", "NVARCHAR", "VARBINARY"};

std::string_view WithoutIdentity(std::string_view type) {
  return type.ends_with(kIdentity) ? type.substr(0, type.size() - kIdentity.size()) : type;
}

}  // namespace

std::string BaseType(std::string_view type) { return std::string(WithoutIdentity(type)); }

bool IsIdentityType(std::string_view type) {
  return type.ends_with(kIdentity) && OneOf(WithoutIdentity(type), kIdentityTypes);
}

SizeKind SizeKindOf(std::string_view type) {
  const std::string_view base = WithoutIdentity(type);
  if (OneOf(base, kLengthTypes)) return SizeKind::kLength;
  if (OneOf(base, kPrecisionScaleTypes)) return SizeKind::kPrecisionAndScale;
  if (OneOf(base, kFractionTypes)) return SizeKind::kFraction;
  return SizeKind::kNone;
}

bool TakesMaxLength(std::string_view type) { return OneOf(type, kMaxTypes); }

std::string_view LengthView(std::string_view catalog_length) {
  return catalog_length == "-1" ? std::string_view(kMaxLength) : catalog_length;
}

std::string LengthText(std::string_view catalog_length) { return std::string(LengthView(catalog_length)); }

bool TakesNoSize(std::string_view type, SizeVariant variant) {
  const bool is_int = variant == SizeVariant::A ? type.starts_with("INT") : type == "INT";
  return is_int || OneOf(type, kSizelessTypes);
}

std::string SizeOf(std::string_view type, std::string_view precision, std::string_view scale) {
  if (type == "CHAR" || type == "VARCHAR") return Concat({"(", precision, ")"});
  return Concat({"(", precision, ",", scale, ")"});
}

std::string SizeSuffix(std::string_view type, std::string_view precision, std::string_view scale,
                       SizeVariant variant) {
  return TakesNoSize(type, variant) ? std::string() : SizeOf(type, precision, scale);
}

std::optional<std::string> KnownTypeText(std::string_view type, std::string_view precision, std::string_view scale,
                                         bool makes_column) {
  const bool identity = type.ends_with(kIdentity);
  const std::string_view base = WithoutIdentity(type);
  auto size = SizeInTsql(base, precision, scale);
  if (!size) return std::nullopt;
  size->insert(0, base);
  if (identity && makes_column) *size += kIdentity;
  return size;
}

bool IsKnownType(std::string_view type) { return IsTsqlType(WithoutIdentity(type)); }

std::string UnknownTypeMessage(std::string_view type) {
  return Concat(
      {"Tipo ", type, " não reconhecido: o script o escreve com o tamanho na forma do dicionário de dados."});
}

std::string DefaultClause(std::string_view default_text) {
  if (default_text == "(0)") return " Default 0";
  if (default_text.empty()) return {};
  return Concat({" Default ", default_text});
}

std::string ColumnDefinition(const DictionaryColumn& column, SizeVariant variant) {
  const std::string type = KnownTypeText(column.Type, column.Precision, column.Scale, true)
                               .value_or(column.Type + SizeSuffix(column.Type, column.Precision, column.Scale, variant));
  return sql::QuotedName(column.Column) + " " + type + " " + column.Nullability + DefaultClause(column.Default);
}

}  // namespace vormeta
