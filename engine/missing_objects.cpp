#include "missing_objects.h"

#include "column_clauses.h"
#include "sql_names.h"

namespace vormeta {
namespace {

void NoteUnknownType(const DictionaryColumn& row, ComparisonLog& log) {
  if (!KnownTypeText(row.Type, row.Precision, row.Scale, true)) log.WriteMessageOnce(UnknownTypeMessage(row.Type));
}

}  // namespace

void CreateMissingTable(const TableGroup& group, ScriptWriter& script, ComparisonLog& log) {
  const std::string& table = group.table_name;
  log.WriteMessage("Tabela " + table + " não encontrada no banco de dados.");
  log.WriteMessage("Criando tabela " + table);
  std::string statement = "Create table " + sql::QuotedName(table) + "(";
  for (const auto& row : group.rows) {
    NoteUnknownType(row, log);
    statement += ColumnDefinition(row, SizeVariant::A) + ", ";
  }
  if (statement.ends_with(", ")) statement.replace(statement.size() - 2, 2, ")");
  script.WriteStatement(statement);
}

void AddMissingColumn(const std::string& table, const DictionaryColumn& row, ScriptWriter& script,
                      ComparisonLog& log) {
  log.WriteMessage("Coluna " + row.Column + " não existe no banco.");
  NoteUnknownType(row, log);
  script.WriteStatement("Alter table " + sql::QuotedName(table) + " add " + ColumnDefinition(row, SizeVariant::B));
}

}  // namespace vormeta
