#pragma once

#include <string>

#include "dictionary.h"

namespace vormeta {

// The two no-size tests: A counts every type beginning with "INT" as
// sizeless, B only the exact type "INT".
enum class SizeVariant { A, B };

// True when the type is written without a size under the variant.
bool TakesNoSize(const std::string& type, SizeVariant variant);

// "" for a sizeless type, "(P)" for CHAR and VARCHAR, "(P,S)" for the rest.
std::string SizeSuffix(const std::string& type, const std::string& precision, const std::string& scale,
                       SizeVariant variant);

// The size in the form chosen by a type: "(P)" for CHAR and VARCHAR, else "(P,S)".
std::string SizeOf(const std::string& type, const std::string& precision, const std::string& scale);

// " Default 0" for "(0)", nothing for no default, " Default <text>" otherwise.
std::string DefaultClause(const std::string& default_text);

// Column name, type, size suffix, " " + nullability, default clause.
std::string ColumnDefinition(const DictionaryColumn& column, SizeVariant variant);

}  // namespace vormeta
