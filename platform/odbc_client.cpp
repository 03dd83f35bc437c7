#include "odbc_client.h"

// clang-format off
#include "windows_api.h"
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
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

[[noreturn]] void ThrowDiagnostic(const Handle& handle) {
  const auto records = ReadDiagnostics(handle);
  const DiagnosticRecord* record = TellingRecord(records);
  if (record == nullptr) throw Failure(-1, "Falha de ODBC sem diagnóstico.");
  const auto has_state = [&records](std::string_view state) {
    return std::any_of(records.begin(), records.end(), [state](const auto& r) { return r.state == state; });
  };
  if (has_state("HYT00") || has_state("HYT01")) throw Failure(failure_number::kTimedOut, record->message);
  if (has_state("HY008")) throw Failure(failure_number::kCancelled, record->message);
  throw Failure(record->native, record->message);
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

Value ReadText(const Handle& stmt, SQLUSMALLINT column) {
  std::u16string text;
  char16_t chunk[512];
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt.get(), column, SQL_C_WCHAR, chunk, sizeof chunk, &indicator);
    if (rc == SQL_NO_DATA) break;
    Check(rc, stmt);
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    const std::size_t capacity = sizeof chunk / sizeof chunk[0] - 1;
    const bool whole = indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) / sizeof(char16_t) <= capacity;
    text.append(chunk, whole ? static_cast<std::size_t>(indicator) / sizeof(char16_t) : capacity);
    if (whole) break;
  }
  return text::Utf16ToUtf8(text);
}

// Reads the first result's rows, then drains the rest so that errors raised
// by later statements of a batch are not lost.
ResultSet FetchAll(const Handle& stmt) {
  ResultSet result;
  SQLSMALLINT columns = 0;
  Check(SQLNumResultCols(stmt.get(), &columns), stmt);
  std::vector<bool> integer(static_cast<std::size_t>(columns));
  for (SQLUSMALLINT c = 1; c <= columns; ++c) {
    std::u16string name(256, u'\0');
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    Check(SQLDescribeColW(stmt.get(), c, Wide(name), static_cast<SQLSMALLINT>(name.size()), &name_length, &type,
                          &size, &digits, &nullable),
          stmt);
    name.resize(std::min<std::size_t>(static_cast<std::size_t>(name_length), name.size() - 1));
    result.column_names.push_back(text::Utf16ToUtf8(name));
    integer[c - 1] = IsInteger(type);
  }
  if (columns > 0) {
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt.get());
      if (rc == SQL_NO_DATA) break;
      Check(rc, stmt);
      auto& row = result.rows.emplace_back();
      row.reserve(static_cast<std::size_t>(columns));
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        row.push_back(integer[c - 1] ? ReadInteger(stmt, c) : ReadText(stmt, c));
      }
    }
  }
  for (;;) {
    const SQLRETURN rc = SQLMoreResults(stmt.get());
    if (rc == SQL_NO_DATA) break;
    Check(rc, stmt);
  }
  return result;
}

// Parameter buffers, bound once and refilled for each execution; they must
// outlive every execution they are bound for.
class ParameterBuffers {
 public:
  void Set(const Handle& stmt, const std::vector<std::string>& parameters) {
    std::vector<std::u16string> values;
    values.reserve(parameters.size());
    for (const auto& p : parameters) values.push_back(text::Utf8ToUtf16(p));
    if (!Fits(values)) Bind(stmt, values);
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::copy(values[i].begin(), values[i].end(), buffers_[i].begin());
      lengths_[i] = static_cast<SQLLEN>(values[i].size() * sizeof(char16_t));
    }
  }

 private:
  // Room for any SQL Server name; longer values get a buffer of their own size.
  static constexpr std::size_t kNameLength = 128;

  bool Fits(const std::vector<std::u16string>& values) const {
    if (values.size() != buffers_.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].size() > buffers_[i].size()) return false;
    }
    return true;
  }

  void Bind(const Handle& stmt, const std::vector<std::u16string>& values) {
    SQLFreeStmt(stmt.get(), SQL_RESET_PARAMS);
    buffers_.assign(values.size(), {});
    lengths_.assign(values.size(), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
      buffers_[i].resize(std::max(kNameLength, values[i].size()));
      Check(SQLBindParameter(stmt.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR,
                             SQL_WVARCHAR, buffers_[i].size(), 0, buffers_[i].data(),
                             static_cast<SQLLEN>(buffers_[i].size() * sizeof(char16_t)), &lengths_[i]),
            stmt);
    }
  }

  std::vector<std::vector<char16_t>> buffers_;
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

// One piece of work for a connection's driver thread.
struct Task {
  virtual ~Task() = default;
  virtual void Run() = 0;
  bool done = false;
  std::exception_ptr error;
};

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

struct PreparedStatement {
  std::unique_ptr<Handle> handle;
  ParameterBuffers parameters;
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
    using R = std::invoke_result_t<Work>;
    auto task = std::make_shared<TaskOf<R>>();
    task->work = std::move(work);
    const int limit = wait == Wait::kLogin ? limits_.login_seconds : limits_.query_seconds;
    {
      std::unique_lock lock(mutex_);
      if (broken_) throw *broken_;
      if (cancelled_) throw Cancelled();
      queue_.push_back(task);
      changed_.notify_all();
      AwaitLocked(lock, *task, wait, limit);
    }
    if (task->error) Rethrow(task->error, wait, limit);
    if constexpr (!std::is_void_v<R>) return std::move(*task->result);
  }

  // Queues work without waiting for it (the release of a statement).
  void Post(std::function<void()> work) {
    auto task = std::make_shared<TaskOf<void>>();
    task->work = std::move(work);
    const std::lock_guard lock(mutex_);
    if (finished_) return;
    queue_.push_back(std::move(task));
    changed_.notify_all();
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

  int Prepare(const std::string& sql) {
    auto stmt = NewStatement();
    std::u16string wide = text::Utf8ToUtf16(sql);
    Check(SQLPrepareW(stmt->get(), Wide(wide), static_cast<SQLINTEGER>(wide.size())), *stmt);
    const int id = next_id_++;
    statements_.emplace(id, PreparedStatement{std::move(stmt), {}});
    return id;
  }

  ResultSet ExecutePrepared(int id, const std::vector<std::string>& parameters) {
    PreparedStatement& prepared = statements_.at(id);
    const Handle& stmt = *prepared.handle;
    return NamingLostConnection(*dbc_, [&] {
      prepared.parameters.Set(stmt, parameters);
      ResultSet result = Active(stmt, [&] {
        const SQLRETURN rc = SQLExecute(stmt.get());
        Check(rc, stmt);
        return rc == SQL_NO_DATA ? ResultSet{} : FetchAll(stmt);
      });
      SQLFreeStmt(stmt.get(), SQL_CLOSE);
      return result;
    });
  }

  ResultSet ExecuteDirect(const std::string& sql, const std::vector<std::string>& parameters) {
    const auto stmt = NewStatement();
    return NamingLostConnection(*dbc_, [&] {
      ParameterBuffers bound;
      bound.Set(*stmt, parameters);
      std::u16string wide = text::Utf8ToUtf16(sql);
      return Active(*stmt, [&] {
        const SQLRETURN rc = SQLExecDirectW(stmt->get(), Wide(wide), static_cast<SQLINTEGER>(wide.size()));
        Check(rc, *stmt);
        return rc == SQL_NO_DATA ? ResultSet{} : FetchAll(*stmt);
      });
    });
  }

  void Release(int id) { statements_.erase(id); }

  void Disconnect() {
    statements_.clear();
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
    statements_.clear();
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
  ResultSet Active(const Handle& stmt, Work&& work) {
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
  std::map<int, PreparedStatement> statements_;
  int next_id_ = 1;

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

Statement::Statement(std::shared_ptr<Link> link, int id) : link_(std::move(link)), id_(id) {}
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Statement released(std::move(*this));
    link_ = std::move(other.link_);
    id_ = other.id_;
  }
  return *this;
}

Statement::~Statement() {
  if (link_) link_->Post([link = link_.get(), id = id_] { link->Release(id); });
}

ResultSet Statement::Execute(const std::vector<std::string>& parameters) {
  return link_->Run(Wait::kQuery, [link = link_.get(), id = id_, parameters] {
    return link->ExecutePrepared(id, parameters);
  });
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

Statement Connection::Prepare(const std::string& sql) {
  return Statement(link_, link_->Run(Wait::kQuery, [link = link_.get(), sql] { return link->Prepare(sql); }));
}

ResultSet Connection::Execute(const std::string& sql, const std::vector<std::string>& parameters) {
  return link_->Run(Wait::kQuery, [link = link_.get(), sql, parameters] {
    return link->ExecuteDirect(sql, parameters);
  });
}

void Connection::Close() {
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
