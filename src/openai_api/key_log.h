// SSLKEYLOGFILE, the TLS library's debugging switch: when it names a file,
// every TLS session's secrets are appended there, and with them anyone
// holding a capture of the traffic reads the key. The file is made private
// before the TLS library opens it, or the switch is turned off.
#pragma once

#include <string_view>

namespace openai_api {

inline constexpr const char* KEY_LOG_VARIABLE = "SSLKEYLOGFILE";

// Call before libcurl starts (it opens the file then). Where the TLS library
// writes the file: a missing file is created with mode 0600; one that
// others can read or write, or that is not the user's, is not appended to
// (the variable is emptied, and one line on standard error says so).
void protect_key_log();

}  // namespace openai_api
