#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace vormeta {

inline constexpr const char* kDefaultSchema = "dbo";

// A table as the dictionary and the catalog name it: its schema and its
// name. A name the dictionary gives without a schema is dbo's.
struct TableName {
  std::string schema = kDefaultSchema;
  std::string table;

  bool InDefaultSchema() const { return schema == kDefaultSchema; }
  // "TABLE" for a table of dbo, else "SCHEMA.TABLE", as the log and the report write it.
  std::string Display() const;
  auto operator<=>(const TableName&) const = default;
};

// The parts of a dictionary's table field: a dot outside brackets separates
// the schema from the table ("Vendas.PEDIDOS", "[Vendas 2024].[Itens
// Pedido]"); a bracketed part loses its brackets, "]]" inside standing for
// "]". Nothing when the field has more than one such dot or a bracket that
// does not close its part.
struct TableFieldParts {
  std::optional<std::string> schema;
  std::string table;
};
std::optional<TableFieldParts> SplitTableField(std::string_view field);

// The dictionary's table field that reads back as the table: a part is
// bracketed where it holds a dot or begins with a bracket.
std::string TableField(const TableName& name);

}  // namespace vormeta
