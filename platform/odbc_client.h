#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancellation.h"
#include "secret.h"
#include "wait_limits.h"

// A small RAII layer over the ODBC C API. Every failure is a vormeta::Failure
// carrying the native error number and the message of the diagnostic record
// that says what went wrong. Results are fetched whole into memory, so the
// connection is free for the next statement as soon as Execute returns.
//
// Every driver call of a connection runs on a thread of its own, and the
// caller waits for it within the connection's WaitLimits: a server that stops
// answering, even in the middle of a login, costs at most the limit. A call
// that overruns it (or does not end within a second of Cancel) is left to
// finish on its thread, and the connection fails from then on.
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

class Link;
struct Task;

// One fetched row, read where the driver left it, for the length of the
// RowSink::Row call that gets it: a sink converts only the values it keeps.
class RowView {
 public:
  // The value as Value has it; nothing for NULL.
  virtual Value Text(std::size_t column) const = 0;
  // A number column's value (a text column's read as a decimal number, 0
  // when it is none); nothing for NULL.
  virtual std::optional<std::int64_t> Number(std::size_t column) const = 0;

 protected:
  ~RowView() = default;
};

// Takes a result's column names, then its rows one by one as they are
// fetched, so that a large result is never held whole.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void Columns(std::vector<std::string> names) = 0;
  virtual void Row(const RowView& row) = 0;
};

// A statement sent ahead of the caller's need for its answer.
class PendingCall {
 public:
  PendingCall(std::shared_ptr<Link> link, std::shared_ptr<Task> task) : link_(std::move(link)), task_(std::move(task)) {}
  // Waits for the statement's end within the connection's query limit,
  // counted from now, and fails as the call that sent it would have. Once.
  void Wait();

 private:
  std::shared_ptr<Link> link_;
  std::shared_ptr<Task> task_;
};

class Connection {
 public:
  // Connects and logs in within limits.login_seconds; each statement then
  // has limits.query_seconds for its answer and rows. A cancellation, when
  // given, acts as Cancel does, from the login on.
  Connection(const Secret& connection_string, const WaitLimits& limits = {},
             const Cancellation* cancellation = nullptr);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a statement once, directly, with its parameters bound as Unicode
  // text: its first result (empty when it has none); the later ones are read
  // through, so that an error in any statement of a batch fails the call.
  ResultSet Execute(const std::string& sql, const std::vector<std::string>& parameters = {});
  // The same for a batch: every result set, in order. Statements that return
  // no rows (SET, UPDATE, ...) give none.
  std::vector<ResultSet> ExecuteBatch(const std::string& sql, const std::vector<std::string>& parameters = {});
  // The same as Execute, but the first result's rows go to sink, on the
  // connection's own thread, as they come. The sink is shared: a call given
  // up on may still hand it rows.
  void ExecuteInto(const std::string& sql, const std::vector<std::string>& parameters, std::shared_ptr<RowSink> sink);
  // The same, sent now and waited for later: the connection runs its calls
  // in the order they are made, so a call made meanwhile waits behind it.
  // Left unwaited, it still runs, and its rows still go to sink.
  PendingCall SendInto(const std::string& sql, const std::vector<std::string>& parameters,
                       std::shared_ptr<RowSink> sink);
  // Disconnects; reports a failing disconnect. A cancelled or lost connection
  // is left to the destructor, which disconnects quietly.
  void Close();

  // Thread-safe. Stops the statement in progress and every later one: they
  // fail with failure_number::kCancelled.
  void Cancel();

 private:
  std::shared_ptr<Link> link_;
  std::unique_ptr<Cancellation::Subscription> cancel_subscription_;
};

// The value of one connection-string attribute, enclosed in braces where it
// must be: when it holds ";", or begins with "{" or a blank, or ends with a
// blank. Inside braces a "}" is doubled where the driver undoes doubled
// braces; elsewhere a "}" or "=" goes as it is, which every driver reads alike.
std::string AttributeValue(std::string_view value, bool driver_undoes_doubled_braces);

}  // namespace vormeta::odbc
