#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "catalog.h"

namespace vormeta::testing {

// A catalog held in memory, keyed by the names the run asks for.
class MemoryCatalog : public Catalog {
 public:
  std::map<std::string, CatalogColumns> tables;
  std::map<std::pair<std::string, std::string>, DefaultConstraint> constraints;
  std::map<std::pair<std::string, std::string>, Field> default_objects;
  int closed = 0;

  int lookups = 0;  // the statements a server would have received

  std::vector<CatalogColumns> ColumnCatalogQuery(const std::vector<std::string>& names) override {
    ++lookups;
    std::vector<CatalogColumns> found;
    for (const auto& table : names) found.push_back(ColumnsOf(table));
    return found;
  }
  std::vector<ColumnDefaults> DefaultQueries(const std::vector<ColumnName>& columns) override {
    lookups += 2;
    std::vector<ColumnDefaults> found;
    for (const auto& c : columns) found.push_back(DefaultsOf(c.table, c.column));
    return found;
  }
  virtual CatalogColumns ColumnsOf(const std::string& table) {
    const auto it = tables.find(table);
    return it == tables.end() ? CatalogColumns{} : it->second;
  }
  ColumnDefaults DefaultsOf(const std::string& table, const std::string& column) const {
    ColumnDefaults defaults;
    if (const auto it = constraints.find({table, column}); it != constraints.end()) defaults.constraint = it->second;
    if (const auto it = default_objects.find({table, column}); it != default_objects.end()) defaults.object = it->second;
    return defaults;
  }
  void Close() override { ++closed; }
};

// A catalog column as the query reports it; precision and scale as text.
inline CatalogColumn Col(Field table, Field column, Field type, Field precision, Field scale,
                         Field nullability) {
  return {std::move(table), std::move(column), std::move(type), std::move(precision), std::move(scale),
          std::move(nullability)};
}

}  // namespace vormeta::testing
