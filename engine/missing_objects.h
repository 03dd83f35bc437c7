#pragma once

#include <string>

#include "dictionary.h"
#include "run_writers.h"

namespace vormeta {

// A table the database lacks: two log messages and one CREATE TABLE of all
// the group's columns.
void CreateMissingTable(const TableGroup& group, ScriptWriter& script, ComparisonLog& log);

// A column the table lacks: one log message and one ALTER TABLE ... add.
void AddMissingColumn(const std::string& table, const DictionaryColumn& row, ScriptWriter& script,
                      ComparisonLog& log);

}  // namespace vormeta
