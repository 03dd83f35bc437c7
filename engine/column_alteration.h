#pragma once

#include <string>

#include "catalog.h"
#include "dictionary.h"
#include "run_writers.h"

namespace vormeta {

// "exec sp_bindefault '<object>','<table>.<column>'" for a default text that
// one of the target database's named default objects stands for, else "".
std::string NamedDefaultBinding(const Field& default_text, const std::string& table, const std::string& column);

// True when CompareExistingColumn will return a PendingAlter for the column:
// its type, size or nullability differs.
bool AlterationNeeded(const DictionaryColumn& row, const CatalogColumn& found);

// Compares an existing column with its dictionary row: logs each difference,
// writes the fill of nulls and the named-default binding when the column is
// to become NOT NULL, and returns the PendingAlter ("" when nothing differs).
std::string CompareExistingColumn(const std::string& table, const DictionaryColumn& row, const CatalogColumn& found,
                                  ScriptWriter& script, ComparisonLog& log);

}  // namespace vormeta
