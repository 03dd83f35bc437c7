#include "default_handling.h"

#include "column_alteration.h"
#include "sql_names.h"

namespace vormeta {
namespace {

std::string TextOf(const Field& value) { return value.value_or(std::string()); }

struct DefaultSwap {
  std::string drop;    // written before the PendingAlter when not empty
  std::string rebind;  // written after it when not empty
};

// "<alter> <table> <drop> <name>" for a constraint name from the catalog. A
// name with a character that cannot stand on a script line (a line break,
// one outside Windows-1252) is spelled out at run time, so the statement
// stays on one line and names exactly that constraint.
std::string DropConstraint(const std::string& alter_table, const std::string& table,
                           const std::string& drop_constraint, const std::string& name) {
  const std::string head = alter_table + sql::QuotedName(table) + drop_constraint;
  if (sql::FitsOnScriptLine(name)) return head + sql::QuotedName(name);
  return "DECLARE @nome nvarchar(4000) SET @nome = " + sql::UnicodeLiteralExpression(sql::QuotedName(name)) +
         " EXEC (N'" + sql::InLiteral(head) + "' + @nome)";
}

// "exec sp_bindefault '<name>','<table>.<column>'" for a default object named
// by the catalog, spelled out at run time where the name does not fit a line.
std::string BindDefault(const std::string& name, const std::string& target) {
  if (sql::FitsOnScriptLine(name)) {
    return "exec sp_bindefault '" + sql::InLiteral(sql::QuotedName(name)) + "'," + target;
  }
  return "DECLARE @nome nvarchar(4000) SET @nome = " + sql::UnicodeLiteralExpression(sql::QuotedName(name)) +
         " exec sp_bindefault @nome," + target;
}

// A default constraint of a column that is to become NOT NULL is dropped and
// replaced by the named default object that stands for its text, if any.
DefaultSwap ReplaceConstraint(const std::string& table, const std::string& column, const DefaultConstraint& found) {
  return {DropConstraint("ALTER TABLE ", table, " DROP CONSTRAINT ", TextOf(found.Constr)),
          NamedDefaultBinding(found.Dfault, table, column)};
}

// Any other default: a system-named constraint is dropped for good; a bound
// default object is unbound and bound again afterwards.
DefaultSwap UnbindDefault(const std::string& table, const std::string& column, const std::string& name) {
  if (name.starts_with("DF__")) return {DropConstraint("alter table ", table, " drop constraint ", name), {}};
  const std::string target = sql::TableColumnArgument(table, column);
  return {"exec sp_unbindefault " + target, BindDefault(name, target)};
}

}  // namespace

DefaultAction WriteColumnAlteration(const std::string& table, const DictionaryColumn& row,
                                    const std::string& pending_alter, const ColumnDefaults& defaults,
                                    ScriptWriter& script) {
  DefaultSwap swap;
  DefaultAction action = DefaultAction::kNone;
  if (row.Nullability == "NOT NULL" && defaults.constraint) {
    swap = ReplaceConstraint(table, row.Column, *defaults.constraint);
    action = DefaultAction::kDropped;
  } else if (defaults.object) {
    swap = UnbindDefault(table, row.Column, TextOf(*defaults.object));
    action = TextOf(*defaults.object).starts_with("DF__") ? DefaultAction::kDropped : DefaultAction::kUnbound;
  }
  if (!swap.drop.empty()) script.WriteStatement(swap.drop);
  script.WriteStatement(pending_alter);
  if (!swap.rebind.empty()) script.WriteStatement(swap.rebind);
  return action;
}

}  // namespace vormeta
