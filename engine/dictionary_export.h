#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog.h"

namespace vormeta {

// A column's default as the catalog holds it.
struct CatalogDefault {
  std::string column;    // the column's name, upper-cased as the catalog query gives it
  bool bound = false;    // a default object bound to the column, not a constraint
  std::string text;      // the definition's text, as the server stores it
};

// What a dictionary export asks of a database.
class ExportSource {
 public:
  virtual ~ExportSource() = default;
  // The user tables' names, each once.
  virtual std::vector<std::string> UserTables() = 0;
  // Each table's columns, as the comparison's catalog query gives them.
  virtual std::vector<CatalogColumns> Columns(const std::vector<std::string>& tables) = 0;
  // Each table's column defaults.
  virtual std::vector<std::vector<CatalogDefault>> Defaults(const std::vector<std::string>& tables) = 0;
};

// What an export wrote, and what it could not say in the dictionary's terms.
struct ExportResult {
  std::int64_t tables = 0;
  std::int64_t columns = 0;
  std::vector<std::string> left_out;  // "TABLE.COLUMN: why", each in Portuguese
};

// Writes the database's user tables as a dictionary (Windows-1252, CR LF, the
// nine fields the reader takes), so that comparing the database with it finds
// nothing to change. A column the dictionary cannot say (a type the size rule
// does not know, a default whose text the reader would change, a name with
// "|" or a line break, a character outside Windows-1252) is left out and
// named, rather than written wrong.
ExportResult ExportDictionary(ExportSource& source, const std::string& path);

}  // namespace vormeta
