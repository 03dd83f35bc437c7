#pragma once

#include <stdexcept>
#include <string>

namespace vormeta {

// The one failure type of the program: a number and a description, as the
// windows show them. Database failures carry the server's native error
// number; the program's own failures carry the numbers of the catalogue below.
class Failure : public std::runtime_error {
 public:
  Failure(long number, std::string description)
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}

  long Number() const { return number_; }
  const std::string& Description() const { return description_; }

 private:
  long number_;
  std::string description_;
};

// Every failure number the program raises or looks for, in one place.
namespace failure_number {

// The program's own failures, with the classic run-time numbers.
inline constexpr long kInvalidArgument = 5;  // a malformed value or line
inline constexpr long kOutOfRange = 9;       // a line with too few fields, an index out of range
inline constexpr long kFileNotFound = 53;
inline constexpr long kDiskFull = 61;
inline constexpr long kRunInProgress = 70;  // another comparison holds the installation folder
inline constexpr long kFileAccess = 75;
inline constexpr long kPathNotFound = 76;
inline constexpr long kNotConnected = 91;  // no connection to use

// The database client's own conditions, with the numbers the classic client
// (ADO over ODBC) gave them.
inline constexpr long kTimedOut = -2147217871;        // a wait for the server ran out
inline constexpr long kCancelled = -2147217842;       // the operation was cancelled
inline constexpr long kConnectionLost = -2147467259;  // the link to the server broke

// SQL Server's numbers that the program looks for.
inline constexpr long kCannotOpenDatabase = 4060;   // at login: the database named is unknown or closed
inline constexpr long kNoSuchDatabase = 911;        // ALTER DATABASE of an unknown database
inline constexpr long kLevelRefused = 15048;        // a compatibility level the server does not take
inline constexpr long kLoginFailed = 18456;         // a refused login, whatever the reason
inline constexpr long kNoIntegratedLogin = 18452;   // a refused integrated login

// FreeTDS numbers its own failures (no server, timed out, ...) in this range.
inline constexpr long kFreeTdsFirst = 20000;
inline constexpr long kFreeTdsLast = 20999;

}  // namespace failure_number

}  // namespace vormeta
