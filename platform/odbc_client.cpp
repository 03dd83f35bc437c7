#include "odbc_client.h"

// clang-format off
#include "windows_api.h"
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <algorithm>
#include <charconv>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>

#include "failure.h"
#include "text_codec.h"

namespace vormeta::odbc {

// One ODBC handle, freed with its own type.
class Handle {
 public:
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_))) {
      throw Failure(-1, "Não foi possível alocar um identificador ODBC.");
    }
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { SQLFreeHandle(type_, handle_); }

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

namespace {

SQLWCHAR* Wide(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

struct DiagnosticRecord {
  std::string state;
  long native = 0;
  std::string message;
};

constexpr int kMostRecords = 32;

std::vector<DiagnosticRecord> ReadDiagnostics(const Handle& handle) {
  std::vector<DiagnosticRecord> records;
  for (SQLSMALLINT number = 1; number <= kMostRecords; ++number) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    std::u16string message(1024, u'\0');
    const SQLRETURN rc = SQLGetDiagRecW(handle.type(), handle.get(), number, state, &native, Wide(message),
                                        static_cast<SQLSMALLINT>(message.size()), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    message.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                         message.size() - 1));
    std::u16string state_text(reinterpret_cast<const char16_t*>(state), 5);
    records.push_back({text::Utf16ToUtf8(state_text), native, text::Utf16ToUtf8(message)});
  }
  return records;
}

// The record that says what went wrong. A refused login comes with the
// generic 18456 ("Login failed") beside the reason (4060, an unknown
// database); the driver adds records of its own without a number. So the
// first numbered error record other than 18456 wins, then the first error.
const DiagnosticRecord* TellingRecord(const std::vector<DiagnosticRecord>& records) {
  const auto is_error = [](const DiagnosticRecord& r) { return !r.state.starts_with("01"); };
  for (const auto& r : records) {
    if (is_error(r) && r.native != 0 && r.native != failure_number::kLoginFailed) return &r;
  }
  for (const auto& r : records) {
    if (is_error(r)) return &r;
  }
  return records.empty() ? nullptr : &records.front();
}

// A message without the "[vendor][component]" tags it begins with.
std::string_view Untagged(std::string_view message) {
  while (message.starts_with('[') && message.find(']') != std::string_view::npos) {
    message.remove_prefix(message.find(']') + 1);
  }
  return message;
}

[[noreturn]] void Throw(const std::vector<DiagnosticRecord>& records) {
  const DiagnosticRecord* record = TellingRecord(records);
  if (record == nullptr) throw Failure(-1, "Falha de ODBC sem diagnóstico.");
  const auto has_state = [&records](std::string_view state) {
    return std::any_of(records.begin(), records.end(), [state](const auto& r) { return r.state == state; });
  };
  if (has_state("HYT00") || has_state("HYT01")) throw Failure(failure_number::kTimedOut, record->message);
  if (has_state("HY008")) throw Failure(failure_number::kCancelled, record->message);
  if (record->native == 0) {
    // A server that takes the connection and drops it at once: FreeTDS files
    // its number and reason (20002, "Adaptive Server connection failed") as a
    // warning beside an error without a number, which alone would say "Erro 0".
    const auto numbered = std::find_if(records.begin(), records.end(), [](const DiagnosticRecord& r) {
      return r.native >= failure_number::kFreeTdsFirst && r.native <= failure_number::kFreeTdsLast;
    });
    if (numbered != records.end()) {
      throw Failure(numbered->native, record->message + ": " + std::string(Untagged(numbered->message)));
    }
  }
  throw Failure(record->native, record->message);
}

[[noreturn]] void ThrowDiagnostic(const Handle& handle) { Throw(ReadDiagnostics(handle)); }

// After a call that succeeded with information: throws when an error record
// is among it, or always when the caller knows something failed.
void ThrowErrors(const Handle& handle, bool failed) {
  const auto records = ReadDiagnostics(handle);
  if (failed || std::any_of(records.begin(), records.end(), [](const auto& r) { return !r.state.starts_with("01"); })) {
    Throw(records);
  }
}

void Check(SQLRETURN rc, const Handle& handle) {
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) ThrowDiagnostic(handle);
}

// One environment for the whole program, set up on first use and never
// freed: a call left behind on a connection's thread may outlive main.
const Handle& Environment() {
  static const Handle* const env = [] {
    auto* handle = new Handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(handle->get(), SQL_ATTR_ODBC_VERSION,
                                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
      throw Failure(-1, "O gerenciador de drivers ODBC não aceitou a versão 3 da interface.");
    }
    return handle;
  }();
  return *env;
}

bool IsInteger(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return true;
    default:
      return false;
  }
}

Value ReadInteger(const Handle& stmt, SQLUSMALLINT column) {
  SQLBIGINT number = 0;
  SQLLEN indicator = 0;
  Check(SQLGetData(stmt.get(), column, SQL_C_SBIGINT, &number, 0, &indicator), stmt);
  if (indicator == SQL_NULL_DATA) return std::nullopt;
  return std::to_string(number);
}

// The units a truncated piece holds: up to its terminator, which FreeTDS
// writes early when it converts binary to hex (whole bytes only).
std::size_t PieceLength(const char16_t* piece, std::size_t capacity) {
  std::size_t length = capacity;
  while (length > 0 && piece[length] != u'\0') --length;
  return length;
}

Value ReadText(const Handle& stmt, SQLUSMALLINT column) {
  std::u16string text;
  constexpr std::size_t kCapacity = 511;
  char16_t piece[kCapacity + 1];
  for (;;) {
    std::fill(std::begin(piece), std::end(piece), u'\xFFFF');
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt.get(), column, SQL_C_WCHAR, piece, sizeof piece, &indicator);
    if (rc == SQL_NO_DATA) break;
    Check(rc, stmt);
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    const bool whole = indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) / sizeof(char16_t) <= kCapacity;
    text.append(piece, whole ? static_cast<std::size_t>(indicator) / sizeof(char16_t) : PieceLength(piece, kCapacity));
    if (whole) break;
  }
  return text::Utf16ToUtf8(text);
}

// A result column and where its values land in a row of the bound rowset.
struct Column {
  bool integer = false;
  std::size_t room = 0;  // text: UTF-16 units any value takes; 0: too long to bind
  std::size_t length_offset = 0;
  std::size_t value_offset = 0;
};

// Bound text buffers hold at most this many characters; longer columns are read whole with SQLGetData.
constexpr std::size_t kMostBoundChars = 4000;
// A rowset takes at most this many rows, and this much memory unless one row needs more.
constexpr std::size_t kMostRows = 256;
constexpr std::size_t kRowsetBytes = std::size_t{1} << 20;

// The UTF-16 units that any value of a column takes as text, from its
// described type and size; 0 for the unbounded (max types, text, xml,
// sql_variant) and whatever passes kMostBoundChars.
std::size_t TextRoom(SQLSMALLINT type, SQLULEN size) {
  std::size_t room = 0;
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      room = size;
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:
      room = 2 * size;  // two hex digits a byte
      break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_GUID:
    case -154:  // SQL_SS_TIME2
    case -155:  // SQL_SS_TIMESTAMPOFFSET
      // Digits or fields, with room for a sign, a point, an exponent or an offset.
      room = std::max<SQLULEN>(size, 32) + 32;
      break;
    default:
      return 0;
  }
  return room > kMostBoundChars ? 0 : room;
}

constexpr std::size_t Aligned(std::size_t bytes) { return (bytes + 7) / 8 * 8; }

// One result's rows, fetched a rowset at a time into row-wise bound buffers.
// A result with a column too long to bind goes a row at a time: the columns
// before it are bound, the rest read with SQLGetData, since FreeTDS has no
// SQLSetPos without a server cursor and its SQLGetData reads only a
// rowset's last row.
class RowsetReader {
 public:
  RowsetReader(const Handle& stmt, std::vector<Column> columns) : stmt_(stmt), columns_(std::move(columns)) {
    Layout();
    buffer_ = std::make_unique_for_overwrite<std::byte[]>(row_bytes_ * rows_);
    statuses_.resize(rows_);
    SetAttribute(SQL_ATTR_ROW_BIND_TYPE, static_cast<SQLULEN>(row_bytes_));
    SetAttribute(SQL_ATTR_ROW_ARRAY_SIZE, rows_);
    Check(SQLSetStmtAttr(stmt_.get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0), stmt_);
    Check(SQLSetStmtAttr(stmt_.get(), SQL_ATTR_ROW_STATUS_PTR, statuses_.data(), 0), stmt_);
    for (std::size_t c = 0; c < bound_; ++c) Bind(c);
  }
  RowsetReader(const RowsetReader&) = delete;
  RowsetReader& operator=(const RowsetReader&) = delete;
  // Leaves the statement as it was, so that no later fetch writes into freed buffers.
  ~RowsetReader() {
    SQLFreeStmt(stmt_.get(), SQL_UNBIND);
    SQLSetStmtAttr(stmt_.get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
    SQLSetStmtAttr(stmt_.get(), SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_BIND_BY_COLUMN}), 0);
    SQLSetStmtAttr(stmt_.get(), SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt_.get(), SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  }

  // One row at a time, seen in the rowset's buffer: the sink converts what
  // it keeps of it.
  void ReadAll(RowSink& sink) {
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt_.get());
      if (rc == SQL_NO_DATA) break;
      CheckFetched(rc);
      for (SQLULEN r = 0; r < fetched_; ++r) {
        const FetchedRow row(*this, buffer_.get() + r * row_bytes_);
        sink.Row(row);
      }
    }
  }

 private:
  void Layout() {
    std::size_t offset = 0;
    while (bound_ < columns_.size() && (columns_[bound_].integer || columns_[bound_].room > 0)) {
      Column& column = columns_[bound_++];
      column.length_offset = offset;
      column.value_offset = offset + sizeof(SQLLEN);
      offset = column.value_offset + Aligned(column.integer ? sizeof(SQLBIGINT) : (column.room + 1) * sizeof(char16_t));
    }
    row_bytes_ = std::max<std::size_t>(offset, 8);
    rows_ = bound_ < columns_.size() ? 1 : std::clamp<std::size_t>(kRowsetBytes / row_bytes_, 1, kMostRows);
  }

  void SetAttribute(SQLINTEGER attribute, SQLULEN value) {
    Check(SQLSetStmtAttr(stmt_.get(), attribute, reinterpret_cast<SQLPOINTER>(value), 0), stmt_);
  }

  void Bind(std::size_t c) {
    const Column& column = columns_[c];
    std::byte* row = buffer_.get();
    const SQLLEN bytes = static_cast<SQLLEN>(column.integer ? sizeof(SQLBIGINT) : (column.room + 1) * sizeof(char16_t));
    Check(SQLBindCol(stmt_.get(), static_cast<SQLUSMALLINT>(c + 1), column.integer ? SQL_C_SBIGINT : SQL_C_WCHAR,
                     row + column.value_offset, bytes, reinterpret_cast<SQLLEN*>(row + column.length_offset)),
          stmt_);
  }

  // A rowset that ends in an error still brings the rows before it:
  // FreeTDS then says SQL_SUCCESS_WITH_INFO, the error among the records.
  void CheckFetched(SQLRETURN rc) {
    Check(rc, stmt_);
    const bool row_failed = std::any_of(statuses_.begin(), statuses_.begin() + static_cast<std::ptrdiff_t>(fetched_),
                                        [](SQLUSMALLINT status) { return status == SQL_ROW_ERROR; });
    if (rc == SQL_SUCCESS_WITH_INFO || row_failed) ThrowErrors(stmt_, row_failed);
  }

  // A row of the rowset; the values of columns too long to bind are read
  // from the driver first, in their order, as SQLGetData wants.
  class FetchedRow : public RowView {
   public:
    FetchedRow(const RowsetReader& reader, const std::byte* row) : reader_(reader), row_(row) {
      for (std::size_t c = reader.bound_; c < reader.columns_.size(); ++c) {
        const auto number = static_cast<SQLUSMALLINT>(c + 1);
        unbound_.push_back(reader.columns_[c].integer ? ReadInteger(reader.stmt_, number)
                                                      : ReadText(reader.stmt_, number));
      }
    }

    Value Text(std::size_t c) const override {
      if (c >= reader_.bound_) return unbound_.at(c - reader_.bound_);
      const Column& column = reader_.columns_.at(c);
      if (Length(column) == SQL_NULL_DATA) return std::nullopt;
      if (column.integer) return std::to_string(Integer(column));
      return text::Utf16ToUtf8(Units(c));
    }

    std::optional<std::int64_t> Number(std::size_t c) const override {
      if (c < reader_.bound_ && reader_.columns_.at(c).integer) {
        const Column& column = reader_.columns_[c];
        if (Length(column) == SQL_NULL_DATA) return std::nullopt;
        return Integer(column);
      }
      const Value text = Text(c);
      if (!text) return std::nullopt;
      std::int64_t number = 0;
      std::from_chars(text->data(), text->data() + text->size(), number);
      return number;
    }

   private:
    SQLLEN Length(const Column& column) const {
      SQLLEN length = 0;
      std::memcpy(&length, row_ + column.length_offset, sizeof length);
      return length;
    }

    std::int64_t Integer(const Column& column) const {
      SQLBIGINT number = 0;
      std::memcpy(&number, row_ + column.value_offset, sizeof number);
      return number;
    }

    std::u16string_view Units(std::size_t c) const {
      const Column& column = reader_.columns_[c];
      const SQLLEN length = Length(column);
      const std::size_t units = static_cast<std::size_t>(length) / sizeof(char16_t);
      if (length < 0 || units > column.room) {
        throw Failure(failure_number::kOutOfRange, "O driver ODBC devolveu na coluna " + std::to_string(c + 1) +
                                                       " um valor maior que o tamanho que declarou para ela.");
      }
      return {reinterpret_cast<const char16_t*>(row_ + column.value_offset), units};
    }

    const RowsetReader& reader_;
    const std::byte* row_;
    std::vector<Value> unbound_;
  };

  const Handle& stmt_;
  std::vector<Column> columns_;
  std::size_t bound_ = 0;  // the columns before the first one too long to bind
  std::size_t row_bytes_ = 0;
  std::size_t rows_ = 1;
  std::unique_ptr<std::byte[]> buffer_;
  std::vector<SQLUSMALLINT> statuses_;
  SQLULEN fetched_ = 0;
};

// Gathers a whole result.
class Collected : public RowSink {
 public:
  void Columns(std::vector<std::string> names) override { result.column_names = std::move(names); }
  void Row(const RowView& row) override {
    std::vector<Value>& values = result.rows.emplace_back();
    values.reserve(result.column_names.size());
    for (std::size_t c = 0; c < result.column_names.size(); ++c) values.push_back(row.Text(c));
  }
  ResultSet result;
};

// Reads the current result into sink: its columns' names, then its rows.
void ReadResult(const Handle& stmt, RowSink& sink) {
  SQLSMALLINT count = 0;
  Check(SQLNumResultCols(stmt.get(), &count), stmt);
  if (count <= 0) return;
  std::vector<std::string> names;
  std::vector<Column> columns(static_cast<std::size_t>(count));
  for (SQLUSMALLINT c = 1; c <= count; ++c) {
    std::u16string name(256, u'\0');
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    Check(SQLDescribeColW(stmt.get(), c, Wide(name), static_cast<SQLSMALLINT>(name.size()), &name_length, &type,
                          &size, &digits, &nullable),
          stmt);
    name.resize(std::min<std::size_t>(static_cast<std::size_t>(name_length), name.size() - 1));
    names.push_back(text::Utf16ToUtf8(name));
    columns[c - 1] = {IsInteger(type), IsInteger(type) ? 0 : TextRoom(type, size)};
  }
  sink.Columns(std::move(names));
  RowsetReader reader(stmt, std::move(columns));
  reader.ReadAll(sink);
}

ResultSet ReadResult(const Handle& stmt) {
  Collected collected;
  ReadResult(stmt, collected);
  return std::move(collected.result);
}

bool HasColumns(const Handle& stmt) {
  SQLSMALLINT count = 0;
  Check(SQLNumResultCols(stmt.get(), &count), stmt);
  return count > 0;
}

enum class Results { kFirst, kEvery };

// The results of an execution: the first (whatever it holds), the rest read
// through so that a later statement's error is not lost; or every result
// that has columns, in order. SQL_NO_DATA from the execution itself may still
// leave later results of a batch.
std::vector<ResultSet> ReadResults(const Handle& stmt, SQLRETURN executed, Results wanted) {
  std::vector<ResultSet> results;
  if (executed == SQL_NO_DATA && wanted == Results::kFirst) return results;
  if (executed != SQL_NO_DATA && (wanted == Results::kFirst || HasColumns(stmt))) results.push_back(ReadResult(stmt));
  for (SQLRETURN rc = SQLMoreResults(stmt.get()); rc != SQL_NO_DATA; rc = SQLMoreResults(stmt.get())) {
    Check(rc, stmt);
    if (wanted == Results::kEvery && HasColumns(stmt)) results.push_back(ReadResult(stmt));
  }
  return results;
}

// Every parameter as Unicode text in one buffer, bound for one execution.
// FreeTDS grows its parameter descriptors a record at a time as higher
// numbers are bound; bound from the last, they are allocated once.
class BoundParameters {
 public:
  BoundParameters(const Handle& stmt, const std::vector<std::string>& parameters) : stmt_(stmt) {
    Collect(parameters);
    for (std::size_t i = parameters.size(); i-- > 0;) Bind(i);
  }
  BoundParameters(const BoundParameters&) = delete;
  BoundParameters& operator=(const BoundParameters&) = delete;
  ~BoundParameters() { SQLFreeStmt(stmt_.get(), SQL_RESET_PARAMS); }

 private:
  // Room for any SQL Server name.
  static constexpr std::size_t kNameLength = 128;

  void Collect(const std::vector<std::string>& parameters) {
    std::size_t units = 1;  // a UTF-16 value never takes more units than its UTF-8 bytes
    for (const auto& p : parameters) units += p.size();
    text_.reserve(units);
    starts_.reserve(parameters.size() + 1);
    for (const auto& p : parameters) {
      starts_.push_back(text_.size());
      text::AppendUtf16(text_, p);
    }
    starts_.push_back(text_.size());
    text_.push_back(u'\0');  // so that even an empty last value points into the buffer
    lengths_.resize(parameters.size());
  }

  void Bind(std::size_t i) {
    const std::size_t units = starts_[i + 1] - starts_[i];
    lengths_[i] = static_cast<SQLLEN>(units * sizeof(char16_t));
    // Declared as nvarchar(128) at least, so that names of any length share one plan on the server.
    Check(SQLBindParameter(stmt_.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                           std::max(kNameLength, units), 0, text_.data() + starts_[i], lengths_[i], &lengths_[i]),
          stmt_);
  }

  const Handle& stmt_;
  std::u16string text_;
  std::vector<std::size_t> starts_;  // where each value begins in text_, and its end
  std::vector<SQLLEN> lengths_;
};

bool ConnectionDead(const Handle& connection) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  return SQL_SUCCEEDED(SQLGetConnectAttr(connection.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
         dead == SQL_CD_TRUE;
}

// FreeTDS reports a connection lost under a statement as a general error
// without a number ("Unknown error", "Communication link failure"); say
// plainly what happened.
template <class Work>
auto NamingLostConnection(const Handle& connection, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const Failure& failure) {
    if (failure.Number() != 0 || !ConnectionDead(connection)) throw;
    throw Failure(failure_number::kConnectionLost, "A conexão com o servidor foi perdida.");
  }
}

using Clock = std::chrono::steady_clock;

// Time the driver gets beyond its own time-out to report it, and for a
// cancelled call to come back, before the call is left behind.
constexpr auto kGrace = std::chrono::milliseconds(500);
constexpr auto kCancelGrace = std::chrono::seconds(1);
constexpr auto kShutdownWait = std::chrono::seconds(2);

enum class Wait { kLogin, kQuery };

}  // namespace

// One piece of work for a connection's driver thread.
struct Task {
  virtual ~Task() = default;
  virtual void Run() = 0;
  bool done = false;
  std::exception_ptr error;
};

namespace {


template <class R>
struct TaskOf : Task {
  std::function<R()> work;
  std::optional<R> result;
  void Run() override { result.emplace(work()); }
};

template <>
struct TaskOf<void> : Task {
  std::function<void()> work;
  void Run() override { work(); }
};

}  // namespace

// A connection's handles and the thread that makes every driver call on
// them. Tasks capture no caller's references: a task left behind may run
// after its caller has returned. The thread holds the link until it ends.
class Link : public std::enable_shared_from_this<Link> {
 public:
  explicit Link(const WaitLimits& limits) : limits_(limits) {}

  void Start() {
    std::thread([self = shared_from_this()] { self->Serve(); }).detach();
  }

  // Runs work on the driver thread and waits for it within the limit of wait.
  template <class Work>
  auto Run(Wait wait, Work work) -> std::invoke_result_t<Work> {
    const auto task = Submit(std::move(work));
    Await(*task, wait);
    if constexpr (!std::is_void_v<std::invoke_result_t<Work>>) return std::move(*task->result);
  }

  // Queues work for the driver thread, after every task queued before it.
  template <class Work>
  std::shared_ptr<TaskOf<std::invoke_result_t<Work>>> Submit(Work work) {
    auto task = std::make_shared<TaskOf<std::invoke_result_t<Work>>>();
    task->work = std::move(work);
    const std::lock_guard lock(mutex_);
    if (broken_) throw *broken_;
    if (cancelled_) throw Cancelled();
    queue_.push_back(task);
    changed_.notify_all();
    return task;
  }

  // Waits for a submitted task within the limit of wait, counted from now,
  // and rethrows its failure.
  void Await(const Task& task, Wait wait) {
    const int limit = wait == Wait::kLogin ? limits_.login_seconds : limits_.query_seconds;
    {
      std::unique_lock lock(mutex_);
      // A call left behind holds the driver thread: nothing queued after it will run.
      if (broken_ && !task.done) throw *broken_;
      AwaitLocked(lock, task, wait, limit);
    }
    if (task.error) Rethrow(task.error, wait, limit);
  }

  // False once cancelled or broken: no call will run on it again.
  bool Usable() {
    const std::lock_guard lock(mutex_);
    return !broken_ && !cancelled_;
  }

  void Cancel() {
    const std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    cancel_deadline_ = Clock::now() + kCancelGrace;
    // Under the lock, so that the statement is not freed meanwhile.
    if (active_ != SQL_NULL_HANDLE) SQLCancel(active_);
    changed_.notify_all();
  }

  // Lets the thread release the handles and end; waits for that a moment
  // unless a call was left behind.
  void Shutdown() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    changed_.notify_all();
    if (!broken_) changed_.wait_for(lock, kShutdownWait, [this] { return finished_; });
  }

  // -- on the driver thread only -------------------------------------------

  void Connect(std::u16string& connection_string) {
    dbc_ = std::make_unique<Handle>(SQL_HANDLE_DBC, Environment().get());
    if (limits_.login_seconds > 0) {
      Check(SQLSetConnectAttr(dbc_->get(), SQL_ATTR_LOGIN_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(limits_.login_seconds)), 0),
            *dbc_);
    }
    const SQLRETURN rc =
        SQLDriverConnectW(dbc_->get(), nullptr, Wide(connection_string),
                          static_cast<SQLSMALLINT>(connection_string.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    // The string held the password: leave no copy of it behind in memory we free.
    std::fill(connection_string.begin(), connection_string.end(), u'\0');
    Check(rc, *dbc_);
    connected_ = true;
  }

  // Runs a statement once, directly, with its parameters bound, and reads
  // the results wanted.
  std::vector<ResultSet> ExecuteDirect(const std::string& sql, const std::vector<std::string>& parameters,
                                       Results wanted) {
    const auto stmt = NewStatement();
    return NamingLostConnection(*dbc_, [&] {
      const BoundParameters bound(*stmt, parameters);
      std::u16string wide = text::Utf8ToUtf16(sql);
      return Active(*stmt, [&] {
        const SQLRETURN rc = SQLExecDirectW(stmt->get(), Wide(wide), static_cast<SQLINTEGER>(wide.size()));
        Check(rc, *stmt);
        return ReadResults(*stmt, rc, wanted);
      });
    });
  }

  // The same, the first result's rows handed to sink as they come.
  void ExecuteInto(const std::string& sql, const std::vector<std::string>& parameters, RowSink& sink) {
    const auto stmt = NewStatement();
    NamingLostConnection(*dbc_, [&] {
      const BoundParameters bound(*stmt, parameters);
      std::u16string wide = text::Utf8ToUtf16(sql);
      return Active(*stmt, [&] {
        const SQLRETURN rc = SQLExecDirectW(stmt->get(), Wide(wide), static_cast<SQLINTEGER>(wide.size()));
        Check(rc, *stmt);
        if (rc != SQL_NO_DATA) ReadResult(*stmt, sink);
        // Later results are read through, so that an error of theirs is not lost.
        for (SQLRETURN more = SQLMoreResults(stmt->get()); more != SQL_NO_DATA; more = SQLMoreResults(stmt->get())) {
          Check(more, *stmt);
        }
        return ResultSet{};
      });
    });
  }

  void Disconnect() {
    if (!connected_) return;
    connected_ = false;
    Check(SQLDisconnect(dbc_->get()), *dbc_);
  }

 private:
  void Serve() {
    for (;;) {
      std::shared_ptr<Task> task;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) break;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        task->Run();
      } catch (...) {
        task->error = std::current_exception();
      }
      const std::lock_guard lock(mutex_);
      task->done = true;
      changed_.notify_all();
    }
    if (connected_) SQLDisconnect(dbc_->get());
    dbc_.reset();
    const std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  // Waits until the task is done, its deadline passes, or a cancelled task
  // has had its second to come back; the last two leave it behind.
  void AwaitLocked(std::unique_lock<std::mutex>& lock, const Task& task, Wait wait, int limit) {
    const auto deadline = limit > 0 ? Clock::now() + std::chrono::seconds(limit) + kGrace : Clock::time_point::max();
    while (!task.done) {
      const auto until = cancelled_ ? std::min(deadline, cancel_deadline_) : deadline;
      if (until == Clock::time_point::max()) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, until) == std::cv_status::timeout && !task.done) {
        broken_ = cancelled_ ? Cancelled() : TimedOut(wait, limit);
        throw *broken_;
      }
    }
  }

  // A failure of the driver, worded for what the caller waited for. After a
  // time-out, a cancel or a lost link the connection is of no further use.
  [[noreturn]] void Rethrow(const std::exception_ptr& error, Wait wait, int limit) {
    try {
      std::rethrow_exception(error);
    } catch (const Failure& failure) {
      const std::lock_guard lock(mutex_);
      if (cancelled_) broken_ = Cancelled();
      if (failure.Number() == failure_number::kTimedOut) broken_ = TimedOut(wait, limit);
      if (failure.Number() == failure_number::kConnectionLost) broken_ = failure;
      if (broken_) throw *broken_;
      throw;
    }
  }

  static Failure Cancelled() { return Failure(failure_number::kCancelled, "Operação cancelada."); }

  static Failure TimedOut(Wait wait, int limit) {
    const std::string seconds = std::to_string(limit) + " s.";
    return Failure(failure_number::kTimedOut, wait == Wait::kLogin
                                                  ? "Tempo esgotado: o servidor não respondeu ao login em " + seconds
                                                  : "Tempo esgotado: o servidor não respondeu em " + seconds);
  }

  std::unique_ptr<Handle> NewStatement() {
    auto stmt = std::make_unique<Handle>(SQL_HANDLE_STMT, dbc_->get());
    Check(SQLSetStmtAttr(stmt->get(), SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0),
          *stmt);
    Check(SQLSetStmtAttr(stmt->get(), SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0),
          *stmt);
    if (limits_.query_seconds > 0) {
      Check(SQLSetStmtAttr(stmt->get(), SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(limits_.query_seconds)), 0),
            *stmt);
    }
    return stmt;
  }

  // Runs a statement's execution with the statement marked as the one that
  // Cancel stops; a statement cancelled before it starts is not sent.
  template <class Work>
  auto Active(const Handle& stmt, Work&& work) -> decltype(work()) {
    {
      const std::lock_guard lock(mutex_);
      if (cancelled_) throw Cancelled();
      active_ = stmt.get();
    }
    struct Clear {
      Link& link;
      ~Clear() {
        const std::lock_guard lock(link.mutex_);
        link.active_ = SQL_NULL_HANDLE;
      }
    } clear{*this};
    return work();
  }

  const WaitLimits limits_;

  // The driver thread's own.
  std::unique_ptr<Handle> dbc_;
  bool connected_ = false;

  // Shared with the callers, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Task>> queue_;
  bool closing_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
  Clock::time_point cancel_deadline_;
  std::optional<Failure> broken_;
  SQLHSTMT active_ = SQL_NULL_HANDLE;
};

std::size_t ResultSet::ColumnIndex(std::string_view name) const {
  const auto same = [name](const std::string& candidate) {
    return std::equal(candidate.begin(), candidate.end(), name.begin(), name.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  const auto it = std::find_if(column_names.begin(), column_names.end(), same);
  if (it == column_names.end()) {
    throw Failure(failure_number::kInvalidArgument, "Campo não encontrado no resultado: " + std::string(name));
  }
  return static_cast<std::size_t>(it - column_names.begin());
}

const Value& ResultSet::Field(std::size_t row, std::string_view column) const {
  return rows.at(row).at(ColumnIndex(column));
}

Connection::Connection(const Secret& connection_string, const WaitLimits& limits,
                       const Cancellation* cancellation)
    : link_(std::make_shared<Link>(limits)) {
  std::u16string wide = text::Utf8ToUtf16(connection_string.View());
  if (wide.size() > static_cast<std::size_t>(std::numeric_limits<SQLSMALLINT>::max())) {
    std::fill(wide.begin(), wide.end(), u'\0');
    throw Failure(failure_number::kInvalidArgument,
                  "A cadeia de conexão tem " + std::to_string(wide.size()) +
                      " caracteres; o ODBC aceita no máximo 32767.");
  }
  link_->Start();
  if (cancellation != nullptr) cancel_subscription_ = cancellation->OnRequest([link = link_.get()] { link->Cancel(); });
  try {
    link_->Run(Wait::kLogin, [link = link_.get(), wide = std::move(wide)]() mutable { link->Connect(wide); });
  } catch (...) {
    cancel_subscription_.reset();
    link_->Shutdown();
    throw;
  }
}

Connection::~Connection() {
  cancel_subscription_.reset();
  link_->Shutdown();
}

ResultSet Connection::Execute(const std::string& sql, const std::vector<std::string>& parameters) {
  auto results = link_->Run(Wait::kQuery, [link = link_.get(), sql, parameters] {
    return link->ExecuteDirect(sql, parameters, Results::kFirst);
  });
  return results.empty() ? ResultSet{} : std::move(results.front());
}

std::vector<ResultSet> Connection::ExecuteBatch(const std::string& sql, const std::vector<std::string>& parameters) {
  return link_->Run(Wait::kQuery, [link = link_.get(), sql, parameters] {
    return link->ExecuteDirect(sql, parameters, Results::kEvery);
  });
}

void Connection::ExecuteInto(const std::string& sql, const std::vector<std::string>& parameters,
                             std::shared_ptr<RowSink> sink) {
  SendInto(sql, parameters, std::move(sink)).Wait();
}

PendingCall Connection::SendInto(const std::string& sql, const std::vector<std::string>& parameters,
                                 std::shared_ptr<RowSink> sink) {
  return PendingCall(link_, link_->Submit([link = link_.get(), sql, parameters, sink] {
    link->ExecuteInto(sql, parameters, *sink);
  }));
}

void PendingCall::Wait() {
  if (!task_) throw Failure(failure_number::kInvalidArgument, "Chamada já aguardada.");
  const std::shared_ptr<Task> task = std::move(task_);
  link_->Await(*task, odbc::Wait::kQuery);
}

void Connection::Close() {
  // A cancelled or lost connection has nothing left to close cleanly; the
  // destructor lets its handles go.
  if (!link_->Usable()) return;
  link_->Run(Wait::kQuery, [link = link_.get()] { link->Disconnect(); });
}

void Connection::Cancel() { link_->Cancel(); }

std::string AttributeValue(std::string_view value, bool driver_undoes_doubled_braces) {
  const bool needs_braces = value.find(';') != std::string_view::npos ||
                            (!value.empty() && (value.front() == '{' || value.front() == ' ' || value.back() == ' '));
  if (!needs_braces) return std::string(value);
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    if (c == '}' && driver_undoes_doubled_braces) quoted += '}';
  }
  return quoted + "}";
}

}  // namespace vormeta::odbc
