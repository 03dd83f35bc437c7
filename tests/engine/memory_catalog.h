#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalog.h"

namespace vormeta::testing {

// A catalog held in memory, keyed by the names the run asks for.
class MemoryCatalog : public Catalog {
 public:
  std::map<std::string, CatalogColumns> tables;
  // Each column's default, by table and column.
  std::map<std::pair<std::string, std::string>, ColumnDefault> defaults;
  int lookups = 0;  // the statements a server would have received
  int closed = 0;

  std::vector<CatalogColumns> Columns(const std::vector<std::string>& names) override {
    ++lookups;
    std::vector<CatalogColumns> found;
    for (const auto& table : names) found.push_back(WithDefaults(table, ColumnsOf(table)));
    return found;
  }
  std::vector<std::string> UserTables() override {
    ++lookups;
    std::vector<std::string> names;
    for (const auto& [name, columns] : tables) names.push_back(name);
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
