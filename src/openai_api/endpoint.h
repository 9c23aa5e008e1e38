// Where the service is. OPENAI_BASE_URL, when set, replaces API_BASE_URL plus
// "/v1"; a plain-http address is accepted only for this machine, so that the
// key never travels in the clear. The address is parsed once, by libcurl's
// own parser: the scheme, the host, the loopback rule and the proxy rule are
// all read from that parse, and libcurl is handed the URL it produced.
#pragma once

#include <string>
#include <string_view>

namespace openai_api {

inline constexpr std::string_view API_BASE_URL = "https://api.openai.com";
inline constexpr std::string_view API_HOST = "api.openai.com";
inline constexpr const char* BASE_URL_VARIABLE = "OPENAI_BASE_URL";

struct ServiceAddress {
  // Normalised as libcurl reads it, without a trailing slash, e.g.
  // "https://host/v1"; the request paths are appended to it.
  std::string base_url;
  // Its host as libcurl's parser gives it: an IPv4 address in dotted
  // decimal, an IPv6 one in brackets, or a name.
  std::string host;
  // A plain-http address (always on this machine): never reached through a
  // proxy, which would see the key in the clear.
  bool plain_http = false;
};

// `override_url` is the value of OPENAI_BASE_URL (empty when unset). Throws
// SettingError for an address that is not https:// or loopback http://, or
// that carries a user name, a query or a fragment.
ServiceAddress parse_service_address(std::string_view override_url);

// The same, from the process environment.
ServiceAddress service_address();

}  // namespace openai_api
