#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalog.h"

namespace vormeta::testing {

// A catalog held in memory, keyed by the names the run asks for: a table
// by "SCHEMA.TABLE", or its name alone in dbo, as TableName::Display gives it.
class MemoryCatalog : public Catalog {
 public:
  std::map<std::string, CatalogColumns> tables;
  // Each column's default, by table and column.
  std::map<std::pair<std::string, std::string>, ColumnDefault> defaults;
  std::vector<std::string> schemas = {"dbo"};  // those besides dbo that exist
  DatabaseFacts facts;
  int lookups = 0;  // the statements a server would have received
  int closed = 0;
  // When set, the catalog takes lookups ahead; asked says what it was asked,
  // in order: "ahead T" and "columns T", T the first table named.
  bool asks_ahead = false;
  std::vector<std::string> asked;

  const DatabaseFacts& Facts() const override { return facts; }
  bool AsksAhead() const override { return asks_ahead; }
  void AskAhead(const std::vector<TableName>& names) override {
    if (!names.empty()) asked.push_back("ahead " + names.front().Display());
  }
  std::vector<CatalogTable> Columns(const std::vector<TableName>& names) override {
    ++lookups;
    if (!names.empty()) asked.push_back("columns " + names.front().Display());
    std::vector<CatalogTable> found;
    for (const auto& name : names) {
      const std::string table = name.Display();
      const bool schema_exists = std::find(schemas.begin(), schemas.end(), name.schema) != schemas.end();
      found.push_back({WithDefaults(table, ColumnsOf(table)), schema_exists});
    }
    return found;
  }
  std::vector<TableName> UserTables() override {
    ++lookups;
    std::vector<TableName> names;
    for (const auto& [name, columns] : tables) {
      const auto dot = name.find('.');
      names.push_back(dot == std::string::npos ? TableName{"dbo", name}
                                               : TableName{name.substr(0, dot), name.substr(dot + 1)});
    }
    return names;
  }
  void Close() override { ++closed; }

  virtual CatalogColumns ColumnsOf(const std::string& table) {
    const auto it = tables.find(table);
    return it == tables.end() ? CatalogColumns{} : it->second;
  }

 private:
  CatalogColumns WithDefaults(const std::string& table, CatalogColumns columns) const {
    for (auto& column : columns) {
      const auto found = defaults.find({table, column.Coluna.value_or("")});
      if (found != defaults.end()) column.default_object = found->second;
    }
    return columns;
  }
};

// A catalog column as the query reports it; precision and scale as text.
inline CatalogColumn Col(Field table, Field column, Field type, Field precision, Field scale, Field nullability) {
  return {std::move(table), std::move(column), std::move(type), std::move(precision), std::move(scale),
          std::move(nullability), std::nullopt, 0};
}

// A default constraint of the column's table, with its stored text.
inline ColumnDefault Constraint(std::string name, Field text) { return {std::move(name), true, std::move(text)}; }
// A default object bound to the column (CREATE DEFAULT, sp_bindefault).
inline ColumnDefault BoundDefault(std::string name) { return {std::move(name), false, std::nullopt}; }

}  // namespace vormeta::testing
