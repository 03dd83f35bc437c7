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
void AppendDropConstraint(std::string& out, std::string_view alter_table, std::string_view table,
                          std::string_view drop_constraint, const std::string& name) {
  if (sql::FitsOnScriptLine(name)) {
    AppendPieces(out, {alter_table, table, drop_constraint});
    sql::AppendQuotedName(out, name);
    return;
  }
  const std::string head = Concat({alter_table, table, drop_constraint});
  out += "DECLARE @nome nvarchar(4000) SET @nome = " + sql::UnicodeLiteralExpression(sql::QuotedName(name)) +
         " EXEC (N'" + sql::InLiteral(head) + "' + @nome)";
}

// "exec sp_bindefault '<name>','<table>.<column>'", the name spelled out at
// run time where it does not fit a line.
void AppendBindDefault(std::string& out, const std::string& name, const QuotedNames& target) {
  if (sql::FitsOnScriptLine(name)) {
    out += "exec sp_bindefault '";
    sql::AppendInLiteral(out, sql::QuotedName(name));
    out += "',";
  } else {
    out += "DECLARE @nome nvarchar(4000) SET @nome = " + sql::UnicodeLiteralExpression(sql::QuotedName(name)) +
           " exec sp_bindefault @nome,";
  }
  sql::AppendTableColumnArgument(out, target.table, target.column);
}

std::string CreateTable(const TablePlan& table) {
  std::string statement = "Create table " + sql::QualifiedName(table.name) + "(";
  for (const auto& row : table.rows) {
    AppendColumnDefinition(statement, row, SizeVariant::A);
    statement += ", ";
  }
  if (statement.ends_with(", ")) statement.replace(statement.size() - 2, 2, ")");
  return statement;
}

// "ALTER TABLE T ADD CONSTRAINT <name> DEFAULT <text> FOR C"; a name or a
// text that cannot stand on a script line makes it run from a literal that
// spells it out, so that the statement stays on one line.
void AppendAddDefault(std::string& out, const Step& step, const QuotedNames& names) {
  const std::size_t start = out.size();
  AppendPieces(out, {"ALTER TABLE ", names.table, " ADD CONSTRAINT "});
  sql::AppendQuotedName(out, step.object);
  AppendPieces(out, {" DEFAULT ", step.text, " FOR ", names.column});
  const std::string_view statement = std::string_view(out).substr(start);
  if (sql::FitsOnScriptLine(statement)) return;
  const std::string spelled = "EXEC (" + sql::UnicodeLiteralExpression(statement) + ")";
  out.replace(start, std::string::npos, spelled);
}

const ColumnPlan& ColumnOf(const ColumnPlan* column) {
  if (column == nullptr) throw std::logic_error("A column's statement without its column.");
  return *column;
}

// Appends the statement of a column's step to out.
void AppendColumnStatement(std::string& out, const DictionaryColumn& row, const Step& step,
                           const QuotedNames& names) {
  const std::string_view table = names.table, column = names.column;
  switch (step.kind) {
    case StepKind::kAdd:
      AppendPieces(out, {"Alter table ", table, " add "});
      AppendColumnDefinition(out, row, SizeVariant::B);
      return;
    case StepKind::kFill:
      AppendPieces(out, {"Update ", table, " set ", column, "=", row.Default, " where ", column, " is null"});
      return;
    case StepKind::kBind:
    case StepKind::kRebind:
      AppendBindDefault(out, step.object, names);
      return;
    case StepKind::kDropConstraint:
      AppendDropConstraint(out, "ALTER TABLE ", table, " DROP CONSTRAINT ", step.object);
      return;
    case StepKind::kDropSystemDefault:
      AppendDropConstraint(out, "alter table ", table, " drop constraint ", step.object);
      return;
    case StepKind::kUnbind:
      out += "exec sp_unbindefault ";
      sql::AppendTableColumnArgument(out, table, column);
      return;
    case StepKind::kAlter:
      AppendPieces(out, {"Alter table ", table, " alter column ", column, " ", step.text});
      if (step.nullability) AppendPieces(out, {" ", *step.nullability});
      return;
    case StepKind::kAddDefault:
      AppendAddDefault(out, step, names);
      return;
    case StepKind::kCreate:
      break;
  }
  throw std::logic_error("A step the script does not know.");
}

}  // namespace

std::string StatementText(const TablePlan& table, const ColumnPlan* column, const Step& step) {
  if (step.kind == StepKind::kCreate) return CreateTable(table);
  const DictionaryColumn& row = ColumnOf(column).row;
  std::string statement;
  AppendColumnStatement(statement, row, step, {sql::QualifiedName(table.name), sql::QuotedName(row.Column)});
  return statement;
}

void WriteStatements(const TablePlan& table, ScriptWriter& script) {
  for (const auto& step : table.steps) script.WriteStatement(StatementText(table, nullptr, step));
  if (table.columns.empty()) return;
  const std::string name = sql::QualifiedName(table.name);
  std::string quoted;
  for (const auto& column : table.columns) {
    quoted.clear();
    sql::AppendQuotedName(quoted, column.row.Column);
    for (const auto& step : column.steps) {
      AppendColumnStatement(script.StartStatement(), column.row, step, {name, quoted});
      script.EndStatement();
    }
  }
}

}  // namespace vormeta
