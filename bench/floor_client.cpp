// The least a client can do to make a run's requests: the statements and
// parameter values of a request log of the SQL Server stand-in, sent again
// with the bare ODBC API, every row of every result fetched into memory.
// Against recorded replies (replay_server.py) its time is the floor that the
// program's own run is measured against.
//
//   VORMETA_PASSWORD=... floor_client --server HOST,PORT --database DB --log REQUESTS.log
//       [--repeat R] [--split N1,N2,...] [--getdata] [--trace]
//
// Each log line is one request: "sp_executesql: <statement> | @P1='v', ..."
// is run with SQLExecDirectW (its @P1, @P2, ... back to the "?" the driver
// numbered) and its values bound as Unicode text, declared
// as the program declares them (nvarchar of at least 128), so that the bytes
// on the wire are the program's; any other line is run as a batch.
// --split sends the first N1 requests over one connection, the next N2 over
// a second, and so on (the log does not tell connections apart); else all go
// over one. Rows come a rowset at a time into bound buffers, or with
// --getdata one value at a time; --trace times each request on stderr.
// Prints one line per run:
//   run=I seconds=S cpu=C requests=N errors=E results=R rows=W bytes=B

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Request {
  std::u16string statement;
  std::vector<std::optional<std::u16string>> parameters;  // nothing: a batch
  bool rpc = false;
};

std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const int extra = byte < 0x80 ? 0 : byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    char32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) code = code << 6 | (utf8[i + k] & 0x3F);
    i += extra + 1;
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

// "@P1='a''b', @P2=NULL, @P3=12" as the stand-in writes values; nothing when
// the text is not wholly such a list.
std::optional<std::vector<std::optional<std::string>>> ParseParameters(const std::string& text) {
  std::vector<std::optional<std::string>> values;
  std::size_t i = 0;
  while (true) {
    if (i >= text.size() || text[i] != '@') return std::nullopt;
    const std::size_t equals = text.find('=', i);
    if (equals == std::string::npos) return std::nullopt;
    i = equals + 1;
    if (i < text.size() && text[i] == '\'') {
      std::string value;
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '\'') {
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            value += '\'';
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          value += text[i];
        }
      }
      values.emplace_back(std::move(value));
    } else {
      const std::size_t end = std::min(text.find(", @", i), text.size());
      const std::string literal = text.substr(i, end - i);
      if (literal.empty()) return std::nullopt;
      if (literal == "NULL") {
        values.emplace_back(std::nullopt);
      } else {
        values.emplace_back(literal);
      }
      i = end;
    }
    if (i == text.size()) return values;
    if (text.compare(i, 2, ", ") != 0) return std::nullopt;
    i += 2;
  }
}

bool IdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' || c == '$';
}

// The statement as the client wrote it: the driver numbered its "?" markers
// @P1, @P2, ... in order (outside quotes) before sending it, and so it was logged.
std::string WithMarkers(const std::string& statement, std::size_t count) {
  std::string out;
  out.reserve(statement.size());
  std::size_t next = 1;
  char quote = 0;
  for (std::size_t i = 0; i < statement.size(); ++i) {
    const char c = statement[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    } else if (c == '@' && next <= count && (i == 0 || !IdentifierChar(statement[i - 1]))) {
      const std::string name = "@P" + std::to_string(next);
      const std::size_t end = i + name.size();
      if (statement.compare(i, name.size(), name) == 0 && (end == statement.size() || !IdentifierChar(statement[end]))) {
        out += '?';
        i = end - 1;
        ++next;
        continue;
      }
    }
    out += c;
  }
  if (next != count + 1) {
    throw std::runtime_error("the statement has " + std::to_string(next - 1) + " markers @P1... for " +
                             std::to_string(count) + " values: " + statement.substr(0, 200));
  }
  return out;
}

std::vector<Request> ReadLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Request> requests;
  const std::string rpc = "sp_executesql: ";
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.starts_with("COMPATIBILITY_LEVEL ")) continue;  // notes, not requests
    if (line == "ATTENTION" || line.starts_with("DROPPED") || line.starts_with("FROZEN") ||
        line.starts_with("sp_prepexec") || line.starts_with("sp_execute ") || line.starts_with("sp_prepare") ||
        line.starts_with("sp_unprepare")) {
      throw std::runtime_error("a request this client does not make: " + line);
    }
    Request request;
    if (line.starts_with(rpc)) {
      request.rpc = true;
      std::string statement = line.substr(rpc.size());
      // The statement may hold " | " itself: the parameters are the last
      // part that reads wholly as a list of values.
      for (std::size_t bar = statement.rfind(" | @"); bar != std::string::npos;
           bar = bar ? statement.rfind(" | @", bar - 1) : std::string::npos) {
        if (auto values = ParseParameters(statement.substr(bar + 3))) {
          for (auto& v : *values) request.parameters.push_back(v ? std::optional(Utf16(*v)) : std::nullopt);
          statement = WithMarkers(statement.substr(0, bar), request.parameters.size());
          break;
        }
      }
      request.statement = Utf16(statement);
    } else {
      request.statement = Utf16(line);
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

[[noreturn]] void Fail(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  std::string message = what;
  SQLCHAR state[6] = {}, text[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT r = 1; r <= 5 && SQL_SUCCEEDED(SQLGetDiagRec(type, handle, r, state, &native, text,
                                                                  sizeof text, &length));
       ++r) {
    message += std::string(" [") + reinterpret_cast<char*>(state) + " " + std::to_string(native) + "] " +
               reinterpret_cast<char*>(text);
  }
  throw std::runtime_error(message);
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  if (!SQL_SUCCEEDED(rc)) Fail(type, handle, what);
}

// What a run keeps of the results: every value, as the driver gave it.
struct Results {
  std::vector<std::vector<std::optional<std::u16string>>> rows;
  long long results = 0, row_count = 0, bytes = 0, errors = 0;
};

struct Column {
  bool integer = false;
  SQLLEN room = 0;  // bytes of a text value's buffer, its terminator included; 0: too long to bind
  std::size_t offset = 0;
};

constexpr SQLULEN kMostRows = 256;
constexpr std::size_t kRowsetBytes = std::size_t{1} << 20;
constexpr SQLULEN kMostBoundChars = 4000;

bool IsInteger(SQLSMALLINT type) {
  return type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT || type == SQL_BIGINT ||
         type == SQL_BIT;
}

SQLLEN TextRoom(SQLSMALLINT type, SQLULEN size) {
  SQLULEN chars = 0;
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      chars = size;
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:
      chars = 2 * size;
      break;
    default:
      chars = std::max<SQLULEN>(size, 32) + 32;  // numbers and dates as text
  }
  if (chars == 0 || chars > kMostBoundChars) return 0;
  return static_cast<SQLLEN>((chars + 1) * sizeof(SQLWCHAR));
}

void KeepBound(const std::byte* row, const std::vector<Column>& columns, Results& out) {
  auto& values = out.rows.emplace_back();
  values.reserve(columns.size());
  for (const Column& column : columns) {
    SQLLEN length = 0;
    std::memcpy(&length, row + column.offset, sizeof length);
    const std::byte* data = row + column.offset + sizeof(SQLLEN);
    if (length == SQL_NULL_DATA) {
      values.emplace_back();
    } else if (column.integer) {
      values.emplace_back(std::u16string(reinterpret_cast<const char16_t*>(data), sizeof(SQLBIGINT) / 2));
      out.bytes += sizeof(SQLBIGINT);
    } else {
      values.emplace_back(std::u16string(reinterpret_cast<const char16_t*>(data), length / sizeof(SQLWCHAR)));
      out.bytes += length;
    }
  }
}

// A value at a time, for a result with a column too long to bind (or --getdata).
void ReadByGetData(SQLHSTMT stmt, SQLSMALLINT count, Results& out) {
  std::vector<char16_t> piece(4096);
  for (SQLRETURN rc = SQLFetch(stmt); rc != SQL_NO_DATA; rc = SQLFetch(stmt)) {
    Check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
    auto& values = out.rows.emplace_back();
    for (SQLUSMALLINT c = 1; c <= count; ++c) {
      std::u16string value;
      SQLLEN indicator = 0;
      bool null = false;
      for (;;) {
        const SQLRETURN got = SQLGetData(stmt, c, SQL_C_WCHAR, piece.data(),
                                         static_cast<SQLLEN>(piece.size() * sizeof(char16_t)), &indicator);
        if (got == SQL_NO_DATA) break;
        Check(got, SQL_HANDLE_STMT, stmt, "SQLGetData");
        if (indicator == SQL_NULL_DATA) {
          null = true;
          break;
        }
        const std::size_t whole = piece.size() - 1;
        const std::size_t units =
            indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) / 2 > whole ? whole : indicator / 2;
        value.append(piece.data(), units);
        if (got == SQL_SUCCESS) break;
      }
      out.bytes += value.size() * 2;
      if (null) {
        values.emplace_back();
      } else {
        values.emplace_back(std::move(value));
      }
    }
    ++out.row_count;
  }
}

void ReadResult(SQLHSTMT stmt, bool getdata, Results& out) {
  SQLSMALLINT count = 0;
  Check(SQLNumResultCols(stmt, &count), SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
  if (count <= 0) return;
  ++out.results;
  std::vector<Column> columns(static_cast<std::size_t>(count));
  bool bindable = !getdata;
  std::size_t row_bytes = 0;
  for (SQLUSMALLINT c = 1; c <= count; ++c) {
    SQLSMALLINT type = 0, digits = 0, nullable = 0, name_length = 0;
    SQLULEN size = 0;
    Check(SQLDescribeColW(stmt, c, nullptr, 0, &name_length, &type, &size, &digits, &nullable), SQL_HANDLE_STMT,
          stmt, "SQLDescribeCol");
    Column& column = columns[c - 1];
    column.integer = IsInteger(type);
    column.room = column.integer ? sizeof(SQLBIGINT) : TextRoom(type, size);
    if (column.room == 0) bindable = false;
    column.offset = row_bytes;
    row_bytes += (sizeof(SQLLEN) + column.room + 7) / 8 * 8;
  }
  if (!bindable) return ReadByGetData(stmt, count, out);

  const SQLULEN rows = std::clamp<SQLULEN>(kRowsetBytes / row_bytes, 1, kMostRows);
  auto buffer = std::make_unique<std::byte[]>(row_bytes * rows);
  SQLULEN fetched = 0;
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(row_bytes), 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  for (SQLUSMALLINT c = 1; c <= count; ++c) {
    const Column& column = columns[c - 1];
    std::byte* at = buffer.get() + column.offset;
    Check(SQLBindCol(stmt, c, column.integer ? SQL_C_SBIGINT : SQL_C_WCHAR, at + sizeof(SQLLEN), column.room,
                     reinterpret_cast<SQLLEN*>(at)),
          SQL_HANDLE_STMT, stmt, "SQLBindCol");
  }
  for (SQLRETURN rc = SQLFetch(stmt); rc != SQL_NO_DATA; rc = SQLFetch(stmt)) {
    Check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
    for (SQLULEN r = 0; r < fetched; ++r) KeepBound(buffer.get() + r * row_bytes, columns, out);
    out.row_count += static_cast<long long>(fetched);
  }
  SQLFreeStmt(stmt, SQL_UNBIND);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_BIND_BY_COLUMN}), 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
}

void Run(SQLHSTMT stmt, Request& request, bool getdata, Results& out) {
  out.rows.clear();  // a request's rows are kept until the next one, as a client that uses them would
  std::vector<SQLLEN> lengths(request.parameters.size());
  // From the last down: FreeTDS grows its descriptors to the highest number bound, a realloc at each step up.
  for (std::size_t i = request.parameters.size(); i-- > 0;) {
    auto& value = request.parameters[i];
    const std::size_t units = value ? value->size() : 0;
    lengths[i] = value ? static_cast<SQLLEN>(units * sizeof(char16_t)) : SQL_NULL_DATA;
    static char16_t empty = 0;
    Check(SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                           std::max<SQLULEN>(128, units), 0, value ? value->data() : &empty, lengths[i],
                           &lengths[i]),
          SQL_HANDLE_STMT, stmt, "SQLBindParameter");
  }
  const SQLRETURN rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(request.statement.data()),
                                      static_cast<SQLINTEGER>(request.statement.size()));
  // A statement the server refuses is answered all the same: its results are read through.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) ++out.errors;
  if (SQL_SUCCEEDED(rc)) ReadResult(stmt, getdata, out);
  for (int guard = 0; guard < 1000000; ++guard) {
    const SQLRETURN more = SQLMoreResults(stmt);
    if (more == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(more)) {
      ++out.errors;
      if (more == SQL_INVALID_HANDLE) break;
      continue;
    }
    ReadResult(stmt, getdata, out);
  }
  SQLFreeStmt(stmt, SQL_CLOSE);
  if (!request.parameters.empty()) SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  std::string server, database, log, user = "sa";
  int repeat = 1;
  bool getdata = false, trace = false;
  std::vector<std::size_t> split;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--server" && has_value) server = argv[++i];
    else if (arg == "--database" && has_value) database = argv[++i];
    else if (arg == "--log" && has_value) log = argv[++i];
    else if (arg == "--user" && has_value) user = argv[++i];
    else if (arg == "--repeat" && has_value) repeat = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--getdata") getdata = true;
    else if (arg == "--trace") trace = true;
    else if (arg == "--split" && has_value) {
      for (const char* p = argv[++i]; *p;) {
        char* end = nullptr;
        split.push_back(std::strtoul(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p) break;
      }
    } else {
      std::fprintf(stderr, "floor_client: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  const char* password = std::getenv("VORMETA_PASSWORD");
  if (server.empty() || database.empty() || log.empty() || !password) {
    std::fprintf(stderr, "usage: VORMETA_PASSWORD=... floor_client --server HOST,PORT --database DB --log FILE "
                         "[--repeat R] [--split N1,N2,...] [--getdata]\n");
    return 2;
  }
  try {
    std::vector<Request> requests = ReadLog(log);
    if (split.empty()) split.push_back(requests.size());
    std::size_t total = 0;
    for (std::size_t n : split) total += n;
    if (total != requests.size()) {
      throw std::runtime_error("--split counts " + std::to_string(total) + " requests, the log " +
                               std::to_string(requests.size()));
    }
    std::u16string connection = Utf16("Driver=SQL Server;Server=" + server + ";Database=" + database +
                                      ";uid=" + user + ";pwd=" + password + ";");

    for (int run = 1; run <= repeat; ++run) {
      Results results;
      const double cpu_start = CpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      SQLHENV env = SQL_NULL_HENV;
      Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_HANDLE_ENV, env, "SQLAllocHandle");
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      std::size_t next = 0;
      for (std::size_t count : split) {
        SQLHDBC dbc = SQL_NULL_HDBC;
        Check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env, "SQLAllocHandle");
        Check(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(connection.data()),
                                static_cast<SQLSMALLINT>(connection.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
        for (std::size_t end = next + count; next < end; ++next) {
          const auto request_start = std::chrono::steady_clock::now();
          Run(stmt, requests[next], getdata, results);
          if (trace) {
            std::fprintf(stderr, "request %zu: %.2f ms\n", next + 1,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_start)
                             .count());
          }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        Check(SQLDisconnect(dbc), SQL_HANDLE_DBC, dbc, "SQLDisconnect");
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      }
      SQLFreeHandle(SQL_HANDLE_ENV, env);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double cpu = CpuSeconds() - cpu_start;
      std::printf("run=%d seconds=%.4f cpu=%.4f requests=%zu errors=%lld results=%lld rows=%lld bytes=%lld\n", run,
                  seconds, cpu, requests.size(), results.errors, results.results, results.row_count, results.bytes);
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "floor_client: %s\n", error.what());
    return 1;
  }
  return 0;
}
