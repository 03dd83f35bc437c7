#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vormeta {

// Appends the pieces in one growth of out: a statement or a message is a
// dozen pieces, and "+" would make a string of each step.
inline void AppendPieces(std::string& out, std::initializer_list<std::string_view> pieces) {
  std::size_t size = out.size();
  for (const std::string_view piece : pieces) size += piece.size();
  out.reserve(size);
  for (const std::string_view piece : pieces) out += piece;
}

inline std::string Concat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  AppendPieces(out, pieces);
  return out;
}

}  // namespace vormeta
