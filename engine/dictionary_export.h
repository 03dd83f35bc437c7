#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog.h"

namespace vormeta {

// What an export wrote, and what it could not say in the dictionary's terms;
// each entry "TABLE.COLUMN: why", in Portuguese.
struct ExportResult {
  std::int64_t tables = 0;
  std::int64_t columns = 0;
  std::vector<std::string> left_out;        // columns not written
  std::vector<std::string> without_default;  // columns written, but not their default as it is
};

// Writes the database's user tables as a dictionary (Windows-1252, CR LF, the
// nine fields the reader takes), so that comparing the database with it finds
// nothing to change: every column with its type as the catalog gives it (an
// alias type as its base type, MAX, "<type> IDENTITY"), its size and
// nullability, and its default constraint's text as stored. A column whose
// name the dictionary cannot hold ("|", a line break, a character outside
// Windows-1252) is left out and named; a default it cannot hold as it is (a
// bound default object, such a character, lower-case letters inside quotes,
// which the reader upper-cases) is named, the column written without it. The
// file is written aside and put in place at the end, so a failure leaves the
// one there was.
ExportResult ExportDictionary(Catalog& catalog, const std::string& path);

}  // namespace vormeta
