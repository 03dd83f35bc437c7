#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog.h"

namespace vormeta {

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
// named, rather than written wrong. The file is written aside and put in
// place at the end, so a failure leaves the one there was.
ExportResult ExportDictionary(Catalog& catalog, const std::string& path);

}  // namespace vormeta
