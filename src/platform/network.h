// Addresses as the system's resolver library reads them, for deciding whether
// a plain-http service address stays on this machine.
#pragma once

#include <string>

namespace platform {

// True for a numeric loopback address: IPv4 127.0.0.0/8, or IPv6 ::1 in
// brackets (as a URL writes it). Names, "localhost" included, are false.
bool is_loopback_address(const std::string& host);

}  // namespace platform
