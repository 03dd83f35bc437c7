#include "dictionary_export.h"

#include <algorithm>

#include "column_clauses.h"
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
  std::string problem;  // empty when the column can be said
};

Line ColumnLine(const std::string& table, const CatalogColumn& column, const std::vector<CatalogDefault>& defaults,
                int position) {
  const std::string name = column.Coluna.value_or("");
  const std::string type = column.Tipo.value_or("");
  for (const std::string& part : {table, name, type}) {
    if (const std::string why = Unsayable(part); !why.empty()) return {{}, "o nome ou o tipo " + why};
  }
  const std::string precision = column.Precisao.value_or(""), scale = column.Escala.value_or("");
  if (!KnownTypeText(type, precision, scale, false)) return {{}, "o tipo " + type + " não é conhecido"};
  const auto digits = [](const std::string& n) {
    return std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(precision) || !digits(scale)) return {{}, "o tamanho (" + precision + ") não cabe no dicionário"};
  std::string default_text;
  const auto found = std::find_if(defaults.begin(), defaults.end(),
                                  [&](const CatalogDefault& d) { return d.column == name; });
  if (found != defaults.end()) {
    if (found->bound) return {{}, "o default é um objeto ligado à coluna, que o dicionário não descreve"};
    if (const std::string why = Unsayable(found->text); !why.empty()) return {{}, "o default " + why};
    if (!LiteralsKeepTheirCase(found->text)) return {{}, "o default tem letras minúsculas num texto entre aspas"};
    default_text = found->text;
  }
  return {Quoted(table) + "|" + Quoted(name) + "|" + std::to_string(position) + "|" + Quoted(type) + "|0|" +
              precision + "|" + scale + "|" + Quoted(column.Nulo.value_or("NULL")) + "|" + Quoted(default_text),
          {}};
}

}  // namespace

ExportResult ExportDictionary(ExportSource& source, const std::string& path) {
  ExportResult result;
  text::LineWriter file(path);
  std::vector<std::string> tables = source.UserTables();
  for (std::size_t start = 0; start < tables.size(); start += Catalog::kMostNames) {
    const std::vector<std::string> batch(
        tables.begin() + static_cast<std::ptrdiff_t>(start),
        tables.begin() + static_cast<std::ptrdiff_t>(std::min(tables.size(), start + Catalog::kMostNames)));
    const auto columns = source.Columns(batch);
    const auto defaults = source.Defaults(batch);
    for (std::size_t t = 0; t < batch.size(); ++t) {
      std::vector<std::string> seen;
      int position = 0;
      bool wrote = false;
      for (const CatalogColumn& column : columns[t]) {
        // The comparison takes a column's first row: so does the export.
        const std::string name = column.Coluna.value_or("");
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        const Line line = ColumnLine(column.Tabela.value_or(batch[t]), column, defaults[t], ++position);
        if (!line.problem.empty()) {
          result.left_out.push_back(batch[t] + "." + name + ": " + line.problem);
          continue;
        }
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

}  // namespace vormeta
