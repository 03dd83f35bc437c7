#include "column_clauses.h"

#include <algorithm>
#include <array>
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

// The part of its size T-SQL writes after a type it has.
enum class TsqlSize { kLength, kPrecisionAndScale, kFraction, kNone, kUnknownType };

struct TsqlType {
  std::string_view name;
  TsqlSize size;
};

// Every type T-SQL has, by the length of its name: a type is compared with
// the few names of its own length.
constexpr auto kTsqlTypesByLength = [] {
  std::array<TsqlType, std::size(kLengthTypes) + std::size(kPrecisionScaleTypes) + std::size(kFractionTypes) +
                           std::size(kNoSizeTypes)>
      types{};
  std::size_t i = 0;
  for (const auto name : kLengthTypes) types[i++] = {name, TsqlSize::kLength};
  for (const auto name : kPrecisionScaleTypes) types[i++] = {name, TsqlSize::kPrecisionAndScale};
  for (const auto name : kFractionTypes) types[i++] = {name, TsqlSize::kFraction};
  for (const auto name : kNoSizeTypes) types[i++] = {name, TsqlSize::kNone};
  std::ranges::sort(types, {}, [](const TsqlType& type) { return type.name.size(); });
  return types;
}();
constexpr std::size_t kLongestTsqlType = kTsqlTypesByLength.back().name.size();

// Where the names of each length begin in kTsqlTypesByLength; the entry
// after the longest is its end.
constexpr auto kTsqlTypesOfLength = [] {
  std::array<std::size_t, kLongestTsqlType + 2> first{};
  std::size_t type = 0;
  for (std::size_t length = 0; length < first.size(); ++length) {
    while (type < kTsqlTypesByLength.size() && kTsqlTypesByLength[type].name.size() < length) ++type;
    first[length] = type;
  }
  return first;
}();

TsqlSize TsqlSizeOf(std::string_view type) {
  if (type.size() > kLongestTsqlType) return TsqlSize::kUnknownType;
  for (std::size_t i = kTsqlTypesOfLength[type.size()]; i < kTsqlTypesOfLength[type.size() + 1]; ++i) {
    if (kTsqlTypesByLength[i].name == type) return kTsqlTypesByLength[i].size;
  }
  return TsqlSize::kUnknownType;
}

// The type as T-SQL takes it, of one it has, appended to out.
void AppendTsqlType(std::string& out, std::string_view type, TsqlSize size, std::string_view precision,
                    std::string_view scale) {
  out += type;
  switch (size) {
    case TsqlSize::kLength: AppendPieces(out, {"(", precision, ")"}); break;
    case TsqlSize::kPrecisionAndScale: AppendPieces(out, {"(", precision, ",", scale, ")"}); break;
    case TsqlSize::kFraction: AppendPieces(out, {"(", scale, ")"}); break;
    case TsqlSize::kNone:
    case TsqlSize::kUnknownType: break;
  }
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
  switch (TsqlSizeOf(WithoutIdentity(type))) {
    case TsqlSize::kLength: return SizeKind::kLength;
    case TsqlSize::kPrecisionAndScale: return SizeKind::kPrecisionAndScale;
    case TsqlSize::kFraction: return SizeKind::kFraction;
    case TsqlSize::kNone:
    case TsqlSize::kUnknownType: break;
  }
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
  const std::string_view base = WithoutIdentity(type);
  const TsqlSize size = TsqlSizeOf(base);
  if (size == TsqlSize::kUnknownType) return std::nullopt;
  std::string text;
  AppendTsqlType(text, base, size, precision, scale);
  if (makes_column && type.ends_with(kIdentity)) text += kIdentity;
  return text;
}

bool IsKnownType(std::string_view type) { return TsqlSizeOf(WithoutIdentity(type)) != TsqlSize::kUnknownType; }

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
  std::string definition;
  AppendColumnDefinition(definition, column, variant);
  return definition;
}

void AppendColumnDefinition(std::string& out, const DictionaryColumn& column, SizeVariant variant) {
  sql::AppendQuotedName(out, column.Column);
  out += ' ';
  const std::string_view base = WithoutIdentity(column.Type);
  const TsqlSize size = TsqlSizeOf(base);
  if (size != TsqlSize::kUnknownType) {
    AppendTsqlType(out, base, size, column.Precision, column.Scale);
    if (column.Type.ends_with(kIdentity)) out += kIdentity;
  } else {
    AppendPieces(out, {column.Type, SizeSuffix(column.Type, column.Precision, column.Scale, variant)});
  }
  AppendPieces(out, {" ", column.Nullability, DefaultClause(column.Default)});
}

}  // namespace vormeta
