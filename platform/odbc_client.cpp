#include "odbc_client.h"

// clang-format off
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <algorithm>
#include <cctype>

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

[[noreturn]] void ThrowDiagnostic(const Handle& handle) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  std::u16string message(1024, u'\0');
  const SQLRETURN rc = SQLGetDiagRecW(handle.type(), handle.get(), 1, state, &native, Wide(message),
                                      static_cast<SQLSMALLINT>(message.size()), &length);
  if (!SQL_SUCCEEDED(rc)) throw Failure(-1, "Falha de ODBC sem diagnóstico.");
  message.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), message.size() - 1));
  throw Failure(native, text::Utf16ToUtf8(message));
}

void Check(SQLRETURN rc, const Handle& handle) {
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) ThrowDiagnostic(handle);
}

// One environment for the whole program, set up on first use.
const Handle& Environment() {
  static const Handle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  static const bool odbc3 =
      SQL_SUCCEEDED(SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
  if (!odbc3) throw Failure(-1, "O gerenciador de drivers ODBC não aceitou a versão 3 da interface.");
  return env;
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
// without a number; say what happened.
template <class Run>
ResultSet NamingLostConnection(const Handle& connection, Run&& run) {
  try {
    return run();
  } catch (const Failure& failure) {
    if (failure.Number() != 0 || !ConnectionDead(connection)) throw;
    throw Failure(0, "A conexão com o servidor foi perdida: " + failure.Description());
  }
}

std::unique_ptr<Handle> NewStatement(const Handle& connection) {
  auto stmt = std::make_unique<Handle>(SQL_HANDLE_STMT, connection.get());
  Check(SQLSetStmtAttr(stmt->get(), SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0),
        *stmt);
  Check(SQLSetStmtAttr(stmt->get(), SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0),
        *stmt);
  return stmt;
}

}  // namespace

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

struct Statement::Prepared {
  const Handle& connection;
  std::unique_ptr<Handle> handle;
  ParameterBuffers parameters;
};

Statement::Statement(const Handle& connection, std::unique_ptr<Handle> handle)
    : prepared_(new Prepared{connection, std::move(handle), {}}) {}
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
Statement::~Statement() = default;

ResultSet Statement::Execute(const std::vector<std::string>& parameters) {
  const Handle& stmt = *prepared_->handle;
  return NamingLostConnection(prepared_->connection, [&] {
    prepared_->parameters.Set(stmt, parameters);
    const SQLRETURN rc = SQLExecute(stmt.get());
    Check(rc, stmt);
    ResultSet result = rc == SQL_NO_DATA ? ResultSet{} : FetchAll(stmt);
    SQLFreeStmt(stmt.get(), SQL_CLOSE);
    return result;
  });
}

Connection::Connection(const std::string& connection_string, int login_timeout_seconds)
    : handle_(std::make_unique<Handle>(SQL_HANDLE_DBC, Environment().get())) {
  if (login_timeout_seconds >= 0) {
    Check(SQLSetConnectAttr(handle_->get(), SQL_ATTR_LOGIN_TIMEOUT,
                            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout_seconds)), 0),
          *handle_);
  }
  std::u16string wide = text::Utf8ToUtf16(connection_string);
  const SQLRETURN rc = SQLDriverConnectW(handle_->get(), nullptr, Wide(wide), static_cast<SQLSMALLINT>(wide.size()),
                                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // The string held the password: leave no copy of it behind in memory we free.
  std::fill(wide.begin(), wide.end(), u'\0');
  Check(rc, *handle_);
  connected_ = true;
}

Connection::~Connection() {
  if (connected_) SQLDisconnect(handle_->get());
}

Statement Connection::Prepare(const std::string& sql) {
  auto stmt = NewStatement(*handle_);
  std::u16string wide = text::Utf8ToUtf16(sql);
  Check(SQLPrepareW(stmt->get(), Wide(wide), static_cast<SQLINTEGER>(wide.size())), *stmt);
  return Statement(*handle_, std::move(stmt));
}

ResultSet Connection::Execute(const std::string& sql, const std::vector<std::string>& parameters) {
  const auto stmt = NewStatement(*handle_);
  return NamingLostConnection(*handle_, [&] {
    ParameterBuffers bound;
    bound.Set(*stmt, parameters);
    std::u16string wide = text::Utf8ToUtf16(sql);
    const SQLRETURN rc = SQLExecDirectW(stmt->get(), Wide(wide), static_cast<SQLINTEGER>(wide.size()));
    Check(rc, *stmt);
    return rc == SQL_NO_DATA ? ResultSet{} : FetchAll(*stmt);
  });
}

void Connection::Close() {
  if (!connected_) return;
  connected_ = false;
  Check(SQLDisconnect(handle_->get()), *handle_);
}

std::string AttributeValue(std::string_view value) {
  const bool needs_braces = value.find(';') != std::string_view::npos ||
                            (!value.empty() && (value.front() == '{' || value.front() == ' ' || value.back() == ' '));
  if (!needs_braces) return std::string(value);
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  return quoted + "}";
}

}  // namespace vormeta::odbc
