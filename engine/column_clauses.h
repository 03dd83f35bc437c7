#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dictionary.h"

namespace vormeta {

// The two no-size tests: A counts every type beginning with "INT" as
// sizeless, B only the exact type "INT". There are two because the scripts
// this one replaces wrote them so (A in CREATE TABLE and after a type change,
// B in ALTER TABLE ... add and after a nullability change); they still decide
// the size written for a type the size rule below does not know.
enum class SizeVariant { A, B };

// True when the type is written without a size under the variant.
bool TakesNoSize(std::string_view type, SizeVariant variant);

// The type without a trailing " IDENTITY".
std::string BaseType(std::string_view type);

// "<type> IDENTITY" of a type SQL Server numbers rows with: TINYINT,
// SMALLINT, INT, BIGINT, DECIMAL, NUMERIC.
bool IsIdentityType(std::string_view type);

// Which part of its size a type has, by its name without IDENTITY: the
// length of CHAR, VARCHAR, NCHAR, NVARCHAR, BINARY and VARBINARY; the
// precision and scale of DECIMAL and NUMERIC; the fraction of a second of
// TIME, DATETIME2 and DATETIMEOFFSET; none for every other type.
enum class SizeKind { kNone, kLength, kPrecisionAndScale, kFraction };
SizeKind SizeKindOf(std::string_view type);

// The length MAX of VARCHAR, NVARCHAR and VARBINARY, which the catalog
// gives as -1.
inline constexpr const char* kMaxLength = "MAX";
bool TakesMaxLength(std::string_view type);
// A catalog length as the dictionary and the log write it: MAX for -1.
std::string LengthText(std::string_view catalog_length);
// The same without a copy: a view of catalog_length, or of kMaxLength.
std::string_view LengthView(std::string_view catalog_length);

// "" for a sizeless type, "(P)" for CHAR and VARCHAR, "(P,S)" for the rest.
std::string SizeSuffix(std::string_view type, std::string_view precision, std::string_view scale,
                       SizeVariant variant);

// The size in the form chosen by a type: "(P)" for CHAR and VARCHAR, else "(P,S)".
std::string SizeOf(std::string_view type, std::string_view precision, std::string_view scale);

// The size rule of every statement that writes a type, for the types T-SQL
// has: CHAR, VARCHAR, NCHAR, NVARCHAR, BINARY and VARBINARY take "(P)";
// DECIMAL and NUMERIC "(P,S)"; TIME, DATETIME2 and DATETIMEOFFSET "(S)";
// every other one none. "<type> IDENTITY" is written "<type with size>
// IDENTITY" where a column is made (seed and increment 1), and without the
// word where it is altered, since ALTER COLUMN cannot change it. Nothing for
// a type the rule does not know.
std::optional<std::string> KnownTypeText(std::string_view type, std::string_view precision, std::string_view scale,
                                         bool makes_column);

// True when the size rule above knows the type (KnownTypeText gives it a text).
bool IsKnownType(std::string_view type);

// What the log says, once a run, of a type that the size rule does not know.
std::string UnknownTypeMessage(std::string_view type);

// " Default 0" for "(0)", nothing for no default, " Default <text>" otherwise.
std::string DefaultClause(std::string_view default_text);

// Column name, type with its size, " " + nullability, default clause; as
// CREATE TABLE (variant A) or ALTER TABLE ... add (variant B) writes it.
std::string ColumnDefinition(const DictionaryColumn& column, SizeVariant variant);
void AppendColumnDefinition(std::string& out, const DictionaryColumn& column, SizeVariant variant);

}  // namespace vormeta
