#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "table_name.h"

namespace vormeta {

// A catalog field: NULL is kept apart from empty text; numbers are their
// plain decimal text.
using Field = std::optional<std::string>;

// The default object bound to a column, as the catalog holds it.
struct ColumnDefault {
  std::string name;
  bool constraint = false;  // a default constraint of the table, not a default object bound to the column
  Field text;               // its definition, as the server stores it
};

// One column as the catalog reports it: once, typed by its system type (an
// alias type and sysname by the type they are based on, a CLR type by its
// own name); a MAX length is -1.
struct CatalogColumn {
  Field Tabela;
  Field Coluna;
  Field Tipo;
  Field Precisao;
  Field Escala;
  Field Nulo;
  std::optional<ColumnDefault> default_object;
  std::int64_t position = 0;  // its place in the table (colid)
  bool identity = false;
  bool computed = false;
};

// What the run needs to know of the server and the database as a whole.
struct DatabaseFacts {
  int major_version = 15;            // SQL Server's: 8 for 2000, 9 for 2005, ...
  bool names_ignore_case = true;     // the database's collation compares names without regard to case
  int compatibility_level = 0;
  // The named default objects (QM_ZeroDefault, ...) the database has; all
  // of them unless the catalog says otherwise.
  std::optional<std::set<std::string>> named_defaults;

  bool HasNamedDefault(const std::string& object) const {
    return !named_defaults || named_defaults->contains(object);
  }
};

// A database collation compares names without regard to letter case unless
// it is case-sensitive (_CS) or binary (_BIN, _BIN2).
bool CollationIgnoresCase(const std::string& collation);

// One table's columns, ordered by column name; none when the table is missing.
using CatalogColumns = std::vector<CatalogColumn>;

// What the catalog says of a table the dictionary names.
struct CatalogTable {
  CatalogColumns columns;     // none when the table is missing
  bool schema_exists = true;  // its schema is in the database
};

// What a run asks of a database's catalog, each lookup for many names at
// once, so that a run costs a few round trips however many tables it
// compares. The server matches the names, as it would one at a time.
class Catalog {
 public:
  // The most names one lookup is given: each is a bound parameter, and SQL
  // Server takes 2,100 of them in a statement.
  static constexpr std::size_t kMostNames = 1000;

  virtual ~Catalog() = default;
  // A recent server and a case-insensitive database, unless told otherwise.
  virtual const DatabaseFacts& Facts() const;
  // Each table's columns with their defaults, in the order of the names;
  // names upper-cased where the database ignores their case.
  virtual std::vector<CatalogTable> Columns(const std::vector<TableName>& tables) = 0;
  // True when the catalog can send a lookup before its answer is needed.
  virtual bool AsksAhead() const { return false; }
  // Sends the lookup of these tables' columns now, so that the next Columns
  // call, for the same tables, waits only for what is left of its answer.
  virtual void AskAhead(const std::vector<TableName>& /*tables*/) {}
  // The user tables, by schema and name.
  virtual std::vector<TableName> UserTables() = 0;
  // Releases the connection; a failure to do so is reported.
  virtual void Close() = 0;
};

}  // namespace vormeta
