#include "script_statements.h"

#include <stdexcept>

#include "column_clauses.h"
#include "sql_names.h"

namespace vormeta {
namespace {

// "<alter> <table> <drop> <name>" for a constraint name from the catalog. A
// name with a character that cannot stand on a script line (a line break,
// one outside Windows-1252) is spelled out at run time, so the statement
// stays on one line and names exactly that constraint.
std::string DropConstraint(const std::string& alter_table, const TableName& table,
                           const std::string& drop_constraint, const std::string& name) {
  const std::string head = alter_table + sql::QualifiedName(table) + drop_constraint;
  if (sql::FitsOnScriptLine(name)) return head + sql::QuotedName(name);
  return "DECLARE @nome nvarchar(4000) SET @nome = " + sql::UnicodeLiteralExpression(sql::QuotedName(name)) +
         " EXEC (N'" + sql::InLiteral(head) + "' + @nome)";
}

// "exec sp_bindefault '<name>','<table>.<column>'", the name spelled out at
// run time where it does not fit a line.
std::string BindDefault(const std::string& name, const std::string& target) {
  if (sql::FitsOnScriptLine(name)) {
    return "exec sp_bindefault '" + sql::InLiteral(sql::QuotedName(name)) + "'," + target;
  }
  return "DECLARE @nome nvarchar(4000) SET @nome = " + sql::UnicodeLiteralExpression(sql::QuotedName(name)) +
         " exec sp_bindefault @nome," + target;
}

std::string CreateTable(const TablePlan& table) {
  std::string statement = "Create table " + sql::QualifiedName(table.name) + "(";
  for (const auto& row : table.rows) statement += ColumnDefinition(row, SizeVariant::A) + ", ";
  if (statement.ends_with(", ")) statement.replace(statement.size() - 2, 2, ")");
  return statement;
}

// "ALTER TABLE T ADD CONSTRAINT <name> DEFAULT <text> FOR C"; a name or a
// text that cannot stand on a script line makes it run from a literal that
// spells it out, so that the statement stays on one line.
std::string AddDefault(const std::string& table, const Step& step, const std::string& column) {
  const std::string statement = "ALTER TABLE " + table + " ADD CONSTRAINT " + sql::QuotedName(step.object) +
                                " DEFAULT " + step.text + " FOR " + column;
  if (sql::FitsOnScriptLine(statement)) return statement;
  return "EXEC (" + sql::UnicodeLiteralExpression(statement) + ")";
}

const ColumnPlan& ColumnOf(const ColumnPlan* column) {
  if (column == nullptr) throw std::logic_error("A column's statement without its column.");
  return *column;
}

}  // namespace

std::string StatementText(const TablePlan& table, const ColumnPlan* column, const Step& step) {
  if (step.kind == StepKind::kCreate) return CreateTable(table);
  const DictionaryColumn& row = ColumnOf(column).row;
  const std::string name = sql::QualifiedName(table.name);
  const std::string quoted = sql::QuotedName(row.Column);
  switch (step.kind) {
    case StepKind::kAdd:
      return "Alter table " + name + " add " + ColumnDefinition(row, SizeVariant::B);
    case StepKind::kFill:
      return "Update " + name + " set " + quoted + "=" + row.Default + " where " + quoted + " is null";
    case StepKind::kBind:
    case StepKind::kRebind:
      return BindDefault(step.object, sql::TableColumnArgument(table.name, row.Column));
    case StepKind::kDropConstraint:
      return DropConstraint("ALTER TABLE ", table.name, " DROP CONSTRAINT ", step.object);
    case StepKind::kDropSystemDefault:
      return DropConstraint("alter table ", table.name, " drop constraint ", step.object);
    case StepKind::kUnbind:
      return "exec sp_unbindefault " + sql::TableColumnArgument(table.name, row.Column);
    case StepKind::kAlter:
      return "Alter table " + name + " alter column " + quoted + " " + step.text +
             (step.nullability ? " " + *step.nullability : std::string());
    case StepKind::kAddDefault:
      return AddDefault(name, step, quoted);
    case StepKind::kCreate:
      break;
  }
  throw std::logic_error("A step the script does not know.");
}

void WriteStatements(const TablePlan& table, ScriptWriter& script) {
  for (const auto& step : table.steps) script.WriteStatement(StatementText(table, nullptr, step));
  for (const auto& column : table.columns) {
    for (const auto& step : column.steps) script.WriteStatement(StatementText(table, &column, step));
  }
}

}  // namespace vormeta
