#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog.h"
#include "dictionary.h"

// What the comparison decided for one table group, as typed data: the
// differences it found and the statements it will write, each statement a
// step that knows the catalog object it names. The script, the log, the JSON
// report and the risk analysis all render or read this; none reads statement
// text back.
namespace vormeta {

enum class DifferenceKind { kMissingColumn, kType, kSize, kNullability, kDefault };

// One difference, the dictionary's value beside the catalog's, as the report
// shows them.
struct Difference {
  DifferenceKind kind;
  std::string dictionary;
  std::string catalog;
};

enum class StepKind {
  kCreate,              // Create table T(<each row's definition>)
  kAdd,                 // Alter table T add <definition>
  kFill,                // Update T set C=<default> where C is null
  kBind,                // exec sp_bindefault '<object>','T.C': the named default object of a new NOT NULL
  kDropConstraint,      // ALTER TABLE T DROP CONSTRAINT <object>: the default of a column to be NOT NULL
  kDropSystemDefault,   // alter table T drop constraint <object>: a default named by the server (DF__)
  kUnbind,              // exec sp_unbindefault 'T.C'
  kAlter,               // Alter table T alter column C <type>[ <nullability>]
  kRebind,              // exec sp_bindefault '<object>','T.C' once the column is altered
  kAddDefault,          // ALTER TABLE T ADD CONSTRAINT <object> DEFAULT <text> FOR C
};

struct Step {
  StepKind kind;
  std::string object;  // the default object or constraint named (bind, drops, rebind, add default)
  std::string text;    // the type an alteration writes with its size, or the default a constraint holds
  std::optional<std::string> nullability;  // what an alteration says of NULL; nothing: it says nothing
};

// A dictionary row the script adds or alters.
struct ColumnPlan {
  DictionaryColumn row;
  std::optional<CatalogColumn> found;    // the catalog's column, for an altered one
  std::vector<Difference> differences;   // in the order the log tells them
  std::vector<Step> steps;               // in script order
  bool unknown_type = false;             // the statements write a type the size rule does not know

  bool Added() const { return !found.has_value(); }
  bool Has(DifferenceKind kind) const;
  // The step that adds or alters the column.
  const Step& MainStep() const;
};

struct TablePlan {
  TableName name;
  bool missing = false;
  bool schema_missing = false;           // a missing table whose schema is not there either: not created
  std::vector<DictionaryColumn> rows;    // a missing table's columns, which its creation writes
  std::int64_t dictionary_rows = 0;      // the rows the dictionary gives the table
  std::int64_t catalog_columns = 0;      // columns the catalog reported
  std::vector<ColumnPlan> columns;       // only the columns the script adds or alters
  std::vector<Step> steps;               // a missing table's creation

  bool Changed() const { return !steps.empty() || !columns.empty(); }
  std::int64_t StatementCount() const;
};

// The comparison of one table group with what the catalog says of it. The
// run hands over its group: a missing table's plan holds its rows without a
// copy.
TablePlan PlanTable(TableGroup&& group, const CatalogTable& catalog, const DatabaseFacts& facts = {});
TablePlan PlanTable(const TableGroup& group, const CatalogTable& catalog, const DatabaseFacts& facts = {});
// The same for a group whose rows the reader packed: a row becomes a
// DictionaryColumn of its own only where the plan keeps it.
TablePlan PlanTable(const PackedGroup& group, const PackedRows& rows, const CatalogTable& catalog,
                    const DatabaseFacts& facts = {});

// The catalog's precision of a column as the log and the report show it: a
// length of -1 is MAX.
std::string PrecisionText(const DictionaryColumn& row, const Field& precision);

// The named default object of the target database that stands for a default
// text (QM_ZeroDefault for "(0)", ...), matched exactly; nothing for another text.
std::optional<std::string> NamedDefaultObject(const Field& default_text);

// Every named default object a script may bind, for the catalog to say
// which the database has.
const std::vector<std::string>& NamedDefaultObjects();

// A default's text as SQL Server 2000 stored it: 2005 and later wrap a
// constant in a second pair of parentheses, "((0))" for "(0)".
std::string WithoutExtraParentheses(const std::string& text);

}  // namespace vormeta
