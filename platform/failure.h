#pragma once

#include <stdexcept>
#include <string>

namespace vormeta {

// The one failure type of the program: a number and a description, as the
// windows show them. Database failures carry the server's native error
// number; the program's own failures carry the classic run-time numbers.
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

// Numbers of the program's own failures.
namespace failure_number {
inline constexpr long kInvalidArgument = 5;   // a malformed value or line
inline constexpr long kOutOfRange = 9;        // a line with too few fields
inline constexpr long kFileNotFound = 53;
inline constexpr long kDiskFull = 61;
inline constexpr long kFileAccess = 75;
inline constexpr long kPathNotFound = 76;
}  // namespace failure_number

}  // namespace vormeta
