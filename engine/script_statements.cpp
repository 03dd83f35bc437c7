#include "script_statements.h"

#include <stdexcept>

#include "column_clauses.h"
#include "concat.h"
#include "sql_names.h"

namespace vormeta {
namespace {

// The names a column's statements write, each quoted once for all of them.
struct QuotedNames {
  std::string_view table;  // as statements name it (sql::QualifiedName)
  std::string_view column;
};

// "<alter> <table> <drop> <name>" for a constraint name from the catalog. A
// name with a character that cannot stand on a script line (a line break,
// one outside Windows-1252) is spelled out at run time, so the statement
// stays on one line and names exactly that constraint.
std::string DropConstraint(std::string_view alter_table, std::string_view table, std::string_view drop_constraint,
                           const std::string& name) {
  if (sql::FitsOnScriptLine(name)) return Concat({alter_table, table, drop_constraint, sql::QuotedName(name)});
  const std::string head = Concat({alter_table, table, drop_constraint});
  return "DECLARE @nome nvarchar(4000) SET @nome = " + sql::UnicodeLiteralExpression(sql::QuotedName(name)) +
         " EXEC (N'" + sql::InLiteral(head) + "' + @nome)";
}

// "exec sp_bindefault '<name>','<table>.<column>'", the name spelled out at
// run time where it does not fit a line.
std::string BindDefault(const std::string& name, const std::string& target) {
  if (sql::FitsOnScriptLine(name)) {
    return Concat({"exec sp_bindefault '", sql::InLiteral(sql::QuotedName(name)), "',", target});
  }
  return "DECLARE @nome nvarchar(4000) SET @nome = " + sql::UnicodeLiteralExpression(sql::QuotedName(name)) +
         " exec sp_bindefault @nome," + target;
}

std::string CreateTable(const TablePlan& table) {
  std::string statement = "Create table " + sql::QualifiedName(table.name) + "(";
  for (const auto& row : table.rows) AppendPieces(statement, {ColumnDefinition(row, SizeVariant::A), ", "});
  if (statement.ends_with(", ")) statement.replace(statement.size() - 2, 2, ")");
  return statement;
}

// "ALTER TABLE T ADD CONSTRAINT <name> DEFAULT <text> FOR C"; a name or a
// text that cannot stand on a script line makes it run from a literal that
// spells it out, so that the statement stays on one line.
std::string AddDefault(std::string_view table, const Step& step, std::string_view column) {
  const std::string statement =
      Concat({"ALTER TABLE ", table, " ADD CONSTRAINT ", sql::QuotedName(step.object), " DEFAULT ", step.text, " FOR ",
              column});
  if (sql::FitsOnScriptLine(statement)) return statement;
  return "EXEC (" + sql::UnicodeLiteralExpression(statement) + ")";
}

const ColumnPlan& ColumnOf(const ColumnPlan* column) {
  if (column == nullptr) throw std::logic_error("A column's statement without its column.");
  return *column;
}

std::string ColumnStatement(const DictionaryColumn& row, const Step& step, const QuotedNames& names) {
  const std::string_view name = names.table, quoted = names.column;
  switch (step.kind) {
    case StepKind::kAdd:
      return Concat({"Alter table ", name, " add ", ColumnDefinition(row, SizeVariant::B)});
    case StepKind::kFill:
      return Concat({"Update ", name, " set ", quoted, "=", row.Default, " where ", quoted, " is null"});
    case StepKind::kBind:
    case StepKind::kRebind:
      return BindDefault(step.object, sql::TableColumnArgumentFromQuoted(name, quoted));
    case StepKind::kDropConstraint:
      return DropConstraint("ALTER TABLE ", name, " DROP CONSTRAINT ", step.object);
    case StepKind::kDropSystemDefault:
      return DropConstraint("alter table ", name, " drop constraint ", step.object);
    case StepKind::kUnbind:
      return Concat({"exec sp_unbindefault ", sql::TableColumnArgumentFromQuoted(name, quoted)});
    case StepKind::kAlter:
      return Concat({"Alter table ", name, " alter column ", quoted, " ", step.text, step.nullability ? " " : "",
                     step.nullability.value_or(std::string())});
    case StepKind::kAddDefault:
      return AddDefault(name, step, quoted);
    case StepKind::kCreate:
      break;
  }
  throw std::logic_error("A step the script does not know.");
}

}  // namespace

std::string StatementText(const TablePlan& table, const ColumnPlan* column, const Step& step) {
  if (step.kind == StepKind::kCreate) return CreateTable(table);
  const DictionaryColumn& row = ColumnOf(column).row;
  return ColumnStatement(row, step, {sql::QualifiedName(table.name), sql::QuotedName(row.Column)});
}

void WriteStatements(const TablePlan& table, ScriptWriter& script) {
  for (const auto& step : table.steps) script.WriteStatement(StatementText(table, nullptr, step));
  if (table.columns.empty()) return;
  const std::string name = sql::QualifiedName(table.name);
  for (const auto& column : table.columns) {
    const std::string quoted = sql::QuotedName(column.row.Column);
    for (const auto& step : column.steps) script.WriteStatement(ColumnStatement(column.row, step, {name, quoted}));
  }
}

}  // namespace vormeta
