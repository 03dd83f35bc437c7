#include "dictionary_export.h"

#include <algorithm>
#include <filesystem>

#include "column_clauses.h"
#include "failure.h"
#include "text_codec.h"
#include "text_file.h"

namespace vormeta {
namespace {

// A text the dictionary can hold in a quoted field: the reader drops the
// enclosing characters and upper-cases the rest, splits at "|" and ends a
// line at a line break; the file is Windows-1252.
std::string Unsayable(const std::string& text) {
  if (text.find('|') != std::string::npos) return "contém \"|\"";
  if (text.find_first_of("\r\n") != std::string::npos) return "contém uma quebra de linha";
  if (text::DecodeWindows1252(text::EncodeWindows1252(text)) != text) return "tem caracteres fora do Windows-1252";
  return {};
}

// Upper-casing leaves a default's meaning alone outside its string literals;
// inside, it would change the value.
bool LiteralsKeepTheirCase(const std::string& text) {
  const std::string bytes = text::EncodeWindows1252(text);
  bool in_literal = false;
  for (const char c : bytes) {
    if (c == '\'') in_literal = !in_literal;
    if (in_literal && text::UpperWindows1252(c) != c) return false;
  }
  return true;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

struct Line {
  std::string text;
  std::string left_out;         // why the column is not written
  std::string default_problem;  // why its default is not written as it is
};

bool Digits(const std::string& n) {
  return std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Precision and scale as the reader takes them: a type's own size as the
// catalog gives it (MAX for a length of -1); for a type the comparison takes
// no size of, what the catalog gives where it is a number.
std::pair<std::string, std::string> SizeFields(const std::string& type, const CatalogColumn& column) {
  const std::string precision = column.Precisao.value_or(""), scale = column.Escala.value_or("");
  if (SizeKindOf(type) == SizeKind::kLength) return {LengthText(precision), scale};
  return {Digits(precision) ? precision : "", Digits(scale) ? scale : ""};
}

// The default's text, or why the dictionary cannot hold it as it is.
std::pair<std::string, std::string> DefaultField(const CatalogColumn& column) {
  const auto& found = column.default_object;
  if (!found) return {};
  if (!found->constraint) {
    return {{}, "o default é o objeto " + found->name + ", ligado à coluna, que o dicionário não descreve"};
  }
  const std::string text = found->text.value_or("");
  if (const std::string why = Unsayable(text); !why.empty()) return {{}, "o texto do default " + why};
  if (!LiteralsKeepTheirCase(text)) {
    return {{}, "o default tem letras minúsculas num texto entre aspas, que o dicionário passaria a maiúsculas"};
  }
  return {text, {}};
}

Line ColumnLine(const TableName& table, const CatalogColumn& column, int position) {
  const std::string name = column.Coluna.value_or("");
  const std::string base = column.Tipo.value_or("");
  for (const std::string& part : {table.schema, table.table, name, base}) {
    if (const std::string why = Unsayable(part); !why.empty()) return {{}, "o nome ou o tipo " + why, {}};
  }
  const std::string type = column.identity ? base + " IDENTITY" : base;
  const auto [precision, scale] = SizeFields(base, column);
  const auto [default_text, default_problem] = DefaultField(column);
  return {Quoted(TableField(table)) + "|" + Quoted(name) + "|" + std::to_string(position) + "|" + Quoted(type) + "|0|" +
              precision + "|" + scale + "|" + Quoted(column.Nulo.value_or("NULL")) + "|" + Quoted(default_text),
          {},
          default_problem};
}

// A table's columns in the table's own order, which a table the dictionary
// creates elsewhere will have.
CatalogColumns InTableOrder(CatalogColumns columns) {
  std::stable_sort(columns.begin(), columns.end(),
                   [](const CatalogColumn& a, const CatalogColumn& b) { return a.position < b.position; });
  return columns;
}

ExportResult WriteDictionary(Catalog& catalog, const std::string& path) {
  ExportResult result;
  text::LineWriter file(path);
  const std::vector<TableName> tables = catalog.UserTables();
  for (std::size_t start = 0; start < tables.size(); start += Catalog::kMostNames) {
    const std::vector<TableName> batch(
        tables.begin() + static_cast<std::ptrdiff_t>(start),
        tables.begin() + static_cast<std::ptrdiff_t>(std::min(tables.size(), start + Catalog::kMostNames)));
    const auto columns = catalog.Columns(batch);
    for (std::size_t t = 0; t < batch.size(); ++t) {
      int position = 0;
      bool wrote = false;
      for (const CatalogColumn& column : InTableOrder(columns[t].columns)) {
        const Line line = ColumnLine(batch[t], column, ++position);
        const std::string where = batch[t].Display() + "." + column.Coluna.value_or("") + ": ";
        if (!line.left_out.empty()) {
          result.left_out.push_back(where + line.left_out);
          continue;
        }
        if (!line.default_problem.empty()) result.without_default.push_back(where + line.default_problem);
        file.WriteRecord({line.text});
        ++result.columns;
        wrote = true;
      }
      if (wrote) ++result.tables;
    }
  }
  file.Close();
  return result;
}

}  // namespace

ExportResult ExportDictionary(Catalog& catalog, const std::string& path) {
  // Written aside and put in place whole: a failure leaves the file there was.
  const std::string partial = path + ".parcial";
  ExportResult result;
  try {
    result = WriteDictionary(catalog, partial);
    std::filesystem::rename(text::FileSystemPath(partial), text::FileSystemPath(path));
  } catch (const std::filesystem::filesystem_error& error) {
    std::error_code ignored;
    std::filesystem::remove(text::FileSystemPath(partial), ignored);
    throw Failure(failure_number::kFileAccess, "Não foi possível gravar o dicionário " + path + ": " +
                                                   error.code().message());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(text::FileSystemPath(partial), ignored);
    throw;
  }
  return result;
}

}  // namespace vormeta
