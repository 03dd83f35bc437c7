#include "wait_limits.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "failure.h"

namespace vormeta {
namespace {

constexpr int kMostSeconds = 86400;

void OverrideFromEnvironment(const char* variable, int& seconds) {
  const char* text = std::getenv(variable);
  if (text != nullptr && *text != '\0') seconds = ParseSeconds(text, variable);
}

}  // namespace

int ParseSeconds(std::string_view text, std::string_view what) {
  int seconds = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || seconds < 0 || seconds > kMostSeconds) {
    throw Failure(failure_number::kInvalidArgument,
                  std::string(what) + " deve ser um número inteiro de segundos entre 0 (sem limite) e " +
                      std::to_string(kMostSeconds) + "; recebido: '" + std::string(text) + "'.");
  }
  return seconds;
}

WaitLimits WaitLimitsInEffect() {
  WaitLimits limits;
  OverrideFromEnvironment("VORMETA_LOGIN_TIMEOUT", limits.login_seconds);
  OverrideFromEnvironment("VORMETA_QUERY_TIMEOUT", limits.query_seconds);
  return limits;
}

}  // namespace vormeta
