#include "column_alteration.h"

#include <array>
#include <string_view>

#include "column_clauses.h"
#include "sql_names.h"

namespace vormeta {
namespace {

struct NamedDefault {
  std::string_view text;
  std::string_view object;
};

constexpr std::array<NamedDefault, 8> kNamedDefaults = {{{"(0)", "QM_ZeroDefault"},
                                                         {"(0.0)", "QM_ZeroDefault"},
                                                         {"('')", "Dflt_Branco"},
                                                         {"(' ')", "Dflt_Branco"},
                                                         {"('N')", "QM_NDefault"},
                                                         {"(7)", "QM_7Default"},
                                                         {"('A')", "QM_ADefault"},
                                                         {"('V')", "QM_VDefault"}}};

// A catalog value compared with dictionary text: NULL compares as unknown,
// and an unknown condition counts as false.
bool Differs(const std::string& dictionary, const Field& catalog) { return catalog && dictionary != *catalog; }

// In a log line a NULL value contributes nothing.
std::string TextOf(const Field& value) { return value.value_or(std::string()); }

bool TypeDiffers(const DictionaryColumn& row, const CatalogColumn& found) {
  return Differs(row.Type, found.Tipo) && row.Type != "INT IDENTITY" && row.Type != "TEXT" && row.Type != "IMAGE";
}

bool SizeDiffers(const DictionaryColumn& row, const CatalogColumn& found) {
  return !TakesNoSize(row.Type, SizeVariant::A) &&
         (Differs(row.Precision, found.Precisao) || Differs(row.Scale, found.Escala));
}

// "Alter table T alter column C <type>": a type the size rule knows is
// written by it; another keeps the size the comparison step chose.
std::string AlterColumn(const std::string& table, const DictionaryColumn& row, const std::string& unknown_size,
                        ComparisonLog& log) {
  const auto known = KnownTypeText(row.Type, row.Precision, row.Scale, false);
  if (!known) log.WriteMessageOnce(UnknownTypeMessage(row.Type));
  return "Alter table " + sql::QuotedName(table) + " alter column " + sql::QuotedName(row.Column) + " " +
         known.value_or(row.Type + unknown_size);
}

// Before a column becomes NOT NULL: fill its nulls with the dictionary
// default and bind the named default object that stands for it.
void PrepareNotNull(const std::string& table, const DictionaryColumn& row, ScriptWriter& script) {
  if (!row.Default.empty()) {
    const std::string column = sql::QuotedName(row.Column);
    script.WriteStatement("Update " + sql::QuotedName(table) + " set " + column + "=" + row.Default + " where " +
                          column + " is null");
  }
  const std::string binding = NamedDefaultBinding(row.Default, table, row.Column);
  if (!binding.empty()) script.WriteStatement(binding);
}

}  // namespace

ColumnDifferences DifferencesOf(const DictionaryColumn& row, const CatalogColumn& found) {
  ColumnDifferences differences;
  differences.type = TypeDiffers(row, found);
  differences.size = !differences.type && SizeDiffers(row, found);
  differences.nullability = Differs(row.Nullability, found.Nulo);
  return differences;
}

bool AlterationNeeded(const DictionaryColumn& row, const CatalogColumn& found) {
  return DifferencesOf(row, found).Any();
}

std::string NamedDefaultBinding(const Field& default_text, const std::string& table, const std::string& column) {
  if (!default_text) return {};
  for (const auto& named : kNamedDefaults) {
    if (*default_text == named.text) {
      return "exec sp_bindefault '" + std::string(named.object) + "'," + sql::TableColumnArgument(table, column);
    }
  }
  return {};
}

std::string CompareExistingColumn(const std::string& table, const DictionaryColumn& row, const CatalogColumn& found,
                                  ScriptWriter& script, ComparisonLog& log) {
  std::string pending_alter;
  if (TypeDiffers(row, found)) {
    log.WriteMessage("Coluna " + row.Column + " com tipo " + row.Type + " no dicionário de dados e com tipo " +
                     TextOf(found.Tipo) + " no banco de dados.");
    pending_alter = AlterColumn(table, row, SizeSuffix(row.Type, row.Precision, row.Scale, SizeVariant::A), log);
  } else if (SizeDiffers(row, found)) {
    log.WriteMessage("Coluna " + row.Column + " com precisão " + row.Precision +
                     " no dicionário de dados e com precisão " + TextOf(found.Precisao) + "  no banco de dados.");
    // For a type the size rule does not know, the size's form follows the type the database reports.
    pending_alter = AlterColumn(table, row, SizeOf(TextOf(found.Tipo), row.Precision, row.Scale), log);
  }
  if (Differs(row.Nullability, found.Nulo)) {
    log.WriteMessage("Coluna " + TextOf(found.Coluna) + " com tratamento de nulos diferentes.");
    log.WriteMessage("Coluna " + row.Column + " " + row.Nullability + " no dicionario de dados e " +
                     TextOf(found.Nulo) + " no banco de dados.");
    pending_alter = AlterColumn(table, row, SizeSuffix(row.Type, row.Precision, row.Scale, SizeVariant::B), log);
    if (row.Nullability == "NOT NULL") PrepareNotNull(table, row, script);
    pending_alter += " " + row.Nullability;
  }
  return pending_alter;
}

}  // namespace vormeta
