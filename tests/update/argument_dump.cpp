// Writes the count of its arguments, then each of them, one a line, to
// resultado.txt in the current folder: what a program run by the update
// batch receives.
#include <cstdio>
#include <string>

#include "process_environment.h"

int main(int argc, char** argv) {
  const auto arguments = vormeta::process::Utf8Arguments(argc, argv);
  std::string text = std::to_string(arguments.size() - 1) + "\n";
  for (std::size_t i = 1; i < arguments.size(); ++i) text += arguments[i] + "\n";
  std::FILE* out = std::fopen("resultado.txt", "wb");
  if (out == nullptr) return 2;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && written ? 0 : 2;
}
