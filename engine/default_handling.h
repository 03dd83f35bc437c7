#pragma once

#include <string>

#include "catalog.h"
#include "dictionary.h"
#include "run_writers.h"

namespace vormeta {

// Writes a column's PendingAlter between the drop or unbind of the column's
// existing default (as the catalog's two default lookups found it) and the
// rebind of a default to it.
void WriteColumnAlteration(const std::string& table, const DictionaryColumn& row, const std::string& pending_alter,
                           const ColumnDefaults& defaults, ScriptWriter& script);

}  // namespace vormeta
