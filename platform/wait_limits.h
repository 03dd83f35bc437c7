#pragma once

#include <string_view>

namespace vormeta {

// How long the program waits for a server, in seconds; 0 waits for ever.
struct WaitLimits {
  int login_seconds = 15;   // to connect and log in
  int query_seconds = 120;  // for each statement and its rows
};

// The defaults, changed by VORMETA_LOGIN_TIMEOUT and VORMETA_QUERY_TIMEOUT.
// A malformed value fails, naming the variable.
WaitLimits WaitLimitsInEffect();

// A whole number of seconds from 0 to 86400; what names the value (an option
// or a variable) in the failure that a malformed one raises.
int ParseSeconds(std::string_view text, std::string_view what);

}  // namespace vormeta
