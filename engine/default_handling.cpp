#include "default_handling.h"

#include "column_alteration.h"

namespace vormeta {
namespace {

std::string TextOf(const Field& value) { return value.value_or(std::string()); }

struct DefaultSwap {
  std::string drop;    // written before the PendingAlter when not empty
  std::string rebind;  // written after it when not empty
};

// A default constraint of a column that is to become NOT NULL is dropped and
// replaced by the named default object that stands for its text, if any.
DefaultSwap ReplaceConstraint(const std::string& table, const std::string& column, const DefaultConstraint& found) {
  return {"ALTER TABLE " + table + " DROP CONSTRAINT " + TextOf(found.Constr),
          NamedDefaultBinding(found.Dfault, table, column)};
}

// Any other default: a system-named constraint is dropped for good; a bound
// default object is unbound and bound again afterwards.
DefaultSwap UnbindDefault(const std::string& table, const std::string& column, const std::string& name) {
  if (name.starts_with("DF__")) return {"alter table " + table + " drop constraint " + name, {}};
  const std::string target = "'" + table + "." + column + "'";
  return {"exec sp_unbindefault " + target, "exec sp_bindefault '" + name + "'," + target};
}

}  // namespace

void WriteColumnAlteration(const std::string& table, const DictionaryColumn& row, const std::string& pending_alter,
                           Catalog& catalog, ScriptWriter& script) {
  DefaultSwap swap;
  const auto constraint = catalog.DefaultConstraintQuery(table, row.Column);
  if (row.Nullability == "NOT NULL" && constraint) {
    swap = ReplaceConstraint(table, row.Column, *constraint);
  } else if (const auto object = catalog.DefaultObjectQuery(table, row.Column)) {
    swap = UnbindDefault(table, row.Column, TextOf(*object));
  }
  if (!swap.drop.empty()) script.WriteStatement(swap.drop);
  script.WriteStatement(pending_alter);
  if (!swap.rebind.empty()) script.WriteStatement(swap.rebind);
}

}  // namespace vormeta
