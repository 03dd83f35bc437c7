#pragma once

#include <string>

#include "catalog.h"
#include "dictionary.h"
#include "run_writers.h"

namespace vormeta {

// What the script does with a column's existing default before altering it.
enum class DefaultAction {
  kNone,      // the column has none
  kDropped,   // its constraint is dropped (and maybe replaced by a named default object)
  kUnbound,   // it is unbound and bound again: a bound default object, or a constraint not named DF__
};

// Writes a column's PendingAlter between the drop or unbind of the column's
// existing default (as the catalog's two default lookups found it) and the
// rebind of a default to it.
DefaultAction WriteColumnAlteration(const std::string& table, const DictionaryColumn& row,
                                    const std::string& pending_alter, const ColumnDefaults& defaults,
                                    ScriptWriter& script);

}  // namespace vormeta
