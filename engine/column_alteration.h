#pragma once

#include <string>

#include "catalog.h"
#include "dictionary.h"
#include "run_writers.h"

namespace vormeta {

// "exec sp_bindefault '<object>','<table>.<column>'" for a default text that
// one of the target database's named default objects stands for, else "".
std::string NamedDefaultBinding(const Field& default_text, const std::string& table, const std::string& column);

// What CompareExistingColumn finds different in a column, as it decides it:
// the size is compared only when the type is not found different.
struct ColumnDifferences {
  bool type = false;
  bool size = false;
  bool nullability = false;
  bool Any() const { return type || size || nullability; }
};
ColumnDifferences DifferencesOf(const DictionaryColumn& row, const CatalogColumn& found);

// True when CompareExistingColumn will return a PendingAlter for the column.
bool AlterationNeeded(const DictionaryColumn& row, const CatalogColumn& found);

// Compares an existing column with its dictionary row: logs each difference,
// writes the fill of nulls and the named-default binding when the column is
// to become NOT NULL, and returns the PendingAlter ("" when nothing differs).
std::string CompareExistingColumn(const std::string& table, const DictionaryColumn& row, const CatalogColumn& found,
                                  ScriptWriter& script, ComparisonLog& log);

}  // namespace vormeta
