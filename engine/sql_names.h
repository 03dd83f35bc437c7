#pragma once

#include <string>
#include <string_view>

#include "table_name.h"

// Names and string literals written into the update script so that SQL
// Server reads back exactly the name meant, whatever it holds.
namespace vormeta::sql {

// Letters (accented ones of Windows-1252 included), digits, "_", "@", "#"
// and "$", beginning with a letter or "_" (SQL Server reads a name that
// begins with "#" as a temporary object, with "@" as a variable), and not a
// reserved word of T-SQL.
bool IsRegularIdentifier(std::string_view name);

// A regular identifier as it is; any other name between brackets, every "]"
// doubled.
std::string QuotedName(std::string_view name);
void AppendQuotedName(std::string& out, std::string_view name);

// The text between the quotes of a string literal: every "'" doubled.
std::string InLiteral(std::string_view text);
void AppendInLiteral(std::string& out, std::string_view text);

// A table as statements name it: its name alone in dbo (the default schema
// of the login that runs the script), else schema and name, each quoted.
std::string QualifiedName(const TableName& table);

// "'<table>.<column>'" as sp_bindefault and sp_unbindefault take it, the
// table qualified as statements name it: each part quoted as a name, the
// whole as a literal.
std::string TableColumnArgument(const TableName& table, std::string_view column);
// The same appended to out, of a table and a column already quoted as names.
void AppendTableColumnArgument(std::string& out, std::string_view qualified_table, std::string_view quoted_column);

// True when every character of text can stand on a line of the script: one
// that Windows-1252 holds and that is not a control character (C0, DEL, or
// the C1 controls that stand for the bytes Windows-1252 leaves undefined).
bool FitsOnScriptLine(std::string_view text);

// N'...' with the characters that do not fit on a script line spliced in as
// NCHAR(code) pieces, so that the literal stays on one line.
std::string UnicodeLiteralExpression(std::string_view text);

}  // namespace vormeta::sql
