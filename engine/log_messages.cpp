#include "log_messages.h"

#include "column_clauses.h"

namespace vormeta {
namespace {

std::string_view TextOf(const Field& value) { return value ? std::string_view(*value) : std::string_view(); }

void NoteUnknownType(const std::string& type, ComparisonLog& log) { log.WriteMessageOnce(UnknownTypeMessage(type)); }

void WriteDifference(const ColumnPlan& column, const Difference& difference, ComparisonLog& log) {
  const DictionaryColumn& row = column.row;
  switch (difference.kind) {
    case DifferenceKind::kMissingColumn:
      log.WriteMessage({"Coluna ", row.Column, " não existe no banco."});
      break;
    case DifferenceKind::kType:
      log.WriteMessage({"Coluna ", row.Column, " com tipo ", row.Type, " no dicionário de dados e com tipo ",
                        TextOf(column.found->Tipo), " no banco de dados."});
      break;
    case DifferenceKind::kSize:
      log.WriteMessage({"Coluna ", row.Column, " com precisão ", row.Precision,
                        " no dicionário de dados e com precisão ", PrecisionText(row, column.found->Precisao),
                        "  no banco de dados."});
      break;
    case DifferenceKind::kNullability:
      log.WriteMessage({"Coluna ", TextOf(column.found->Coluna), " com tratamento de nulos diferentes."});
      log.WriteMessage({"Coluna ", row.Column, " ", row.Nullability, " no dicionario de dados e ",
                        TextOf(column.found->Nulo), " no banco de dados."});
      break;
    case DifferenceKind::kDefault:
      break;  // only the report tells it
  }
}

void WriteColumn(const ColumnPlan& column, ComparisonLog& log) {
  bool first = true;
  for (const auto& difference : column.differences) {
    WriteDifference(column, difference, log);
    // The type is named after the first difference whose statement writes it.
    if (first && column.unknown_type) NoteUnknownType(column.row.Type, log);
    first = false;
  }
}

}  // namespace

void WriteMessages(const TablePlan& table, ComparisonLog& log) {
  const std::string name = table.name.Display();
  if (table.missing) {
    log.WriteMessage({"Tabela ", name, " não encontrada no banco de dados."});
    if (table.schema_missing) {
      log.WriteMessage({"Esquema ", table.name.schema, " não existe no banco de dados: a tabela ", name,
                        " não é criada."});
      return;
    }
    log.WriteMessage({"Criando tabela ", name});
    for (const auto& row : table.rows) {
      if (!IsKnownType(row.Type)) NoteUnknownType(row.Type, log);
    }
    return;
  }
  log.WriteMessage({"Processando tabela ", name});
  if (table.catalog_columns > table.dictionary_rows) {
    log.WriteMessage({"Tabela ", name, " tem mais colunas do que existe no Dicionario."});
  }
  for (const auto& column : table.columns) WriteColumn(column, log);
}

}  // namespace vormeta
