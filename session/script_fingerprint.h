#pragma once

#include <cstdint>
#include <string>

namespace vormeta {

// The update script as a file, enough to tell whether it is still the one a
// comparison wrote: whether it is there, its size, a hash of its bytes, and
// its statements (its lines "GO").
struct ScriptFingerprint {
  bool found = false;
  std::uint64_t bytes = 0;
  std::uint64_t hash = 0;  // 64-bit FNV-1a: a rewrite, not an attack, is what it tells apart
  std::int64_t statements = 0;

  bool operator==(const ScriptFingerprint&) const = default;
};

// The file at path as it is now; a file that cannot be read is not found.
ScriptFingerprint FingerprintOf(const std::string& path);

// "1 instrução", "N instruções".
std::string StatementCount(std::int64_t statements);

}  // namespace vormeta
