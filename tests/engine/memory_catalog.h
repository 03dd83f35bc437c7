#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "catalog.h"

namespace vormeta::testing {

// A catalog held in memory, keyed by the names the run asks for.
class MemoryCatalog : public Catalog {
 public:
  std::map<std::string, CatalogColumns> tables;
  std::map<std::pair<std::string, std::string>, DefaultConstraint> constraints;
  std::map<std::pair<std::string, std::string>, Field> default_objects;
  int closed = 0;

  CatalogColumns ColumnCatalogQuery(const std::string& table) override {
    const auto it = tables.find(table);
    return it == tables.end() ? CatalogColumns{} : it->second;
  }
  std::optional<DefaultConstraint> DefaultConstraintQuery(const std::string& table,
                                                          const std::string& column) override {
    const auto it = constraints.find({table, column});
    if (it == constraints.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Field> DefaultObjectQuery(const std::string& table, const std::string& column) override {
    const auto it = default_objects.find({table, column});
    if (it == default_objects.end()) return std::nullopt;
    return it->second;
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
