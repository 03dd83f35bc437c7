#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small RAII layer over the ODBC C API. Every failure is a vormeta::Failure
// carrying the native error number and the message of the first diagnostic
// record. Results are fetched whole into memory, so the connection is free
// for the next statement as soon as Execute returns.
namespace vormeta::odbc {

// A field's value: NULL is kept apart from empty text; numbers come as their
// plain decimal text.
using Value = std::optional<std::string>;

class ResultSet {
 public:
  std::vector<std::string> column_names;
  std::vector<std::vector<Value>> rows;

  bool Empty() const { return rows.empty(); }
  // Column lookup ignores letter case, as field names in SQL do.
  std::size_t ColumnIndex(std::string_view name) const;
  const Value& Field(std::size_t row, std::string_view column) const;
};

class Handle;

class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  // Runs the prepared statement with its parameters bound as Unicode text.
  // Values that fit the buffers bound before are copied into them without a
  // new bind, so the server keeps the statement prepared.
  ResultSet Execute(const std::vector<std::string>& parameters = {});

 private:
  friend class Connection;
  struct Prepared;
  Statement(const Handle& connection, std::unique_ptr<Handle> handle);
  std::unique_ptr<Prepared> prepared_;
};

class Connection {
 public:
  // login_timeout_seconds < 0 keeps the driver's own default.
  explicit Connection(const std::string& connection_string, int login_timeout_seconds = -1);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Statement Prepare(const std::string& sql);
  // Runs a statement once, directly, with its parameters bound.
  ResultSet Execute(const std::string& sql, const std::vector<std::string>& parameters = {});
  // Disconnects; reports a failing disconnect. The destructor disconnects quietly.
  void Close();

 private:
  std::unique_ptr<Handle> handle_;
  bool connected_ = false;
};

// The value of one connection-string attribute, enclosed in braces (every
// closing brace doubled) only where it must be: when it holds ";", or begins
// with "{" or a blank, or ends with a blank. FreeTDS before 1.4 does not undo
// doubled braces, so a "}" or "=" elsewhere goes as it is, which every driver
// reads alike.
std::string AttributeValue(std::string_view value);

}  // namespace vormeta::odbc
