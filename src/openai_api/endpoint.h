// Where the service is. OPENAI_BASE_URL, when set, replaces API_BASE_URL plus
// "/v1"; a plain-http address is accepted only for this machine and the
// learner's own networks (private, link-local and shared address ranges),
// where a model server of the learner's own runs; a name there is judged by
// the address each connection is about to reach. The address is parsed once,
// by libcurl's own parser: the scheme, the host, the address rule and the
// proxy rule are all read from that parse, and libcurl is handed the URL it
// produced.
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
  // A plain-http address (this machine, or the learner's own networks):
  // never reached through a proxy, which would see the key in the clear, and
  // only connected to where each connection's address is one of those.
  bool plain_http = false;
  // A plain-http address that is not this machine for certain: an address
  // of the learner's own networks, or a name other than localhost. What
  // travels there crosses a network unencrypted.
  bool beyond_this_machine = false;
};

// Where an address (its 4 or 16 bytes, in network order) lies.
enum class AddressScope {
  kThisMachine,  // 127.0.0.0/8, ::1
  // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16,
  // 100.64.0.0/10, fc00::/7, fe80::/10, and the IPv4-mapped forms of these
  kOwnNetwork,
  kElsewhere,  // every other address, 0.0.0.0 and :: included
};
AddressScope address_scope(std::string_view bytes);

// An address's bytes as a report shows them: "192.168.1.20", "[fd00:0:0:0:0:0:0:1]".
std::string address_text(std::string_view bytes);

// `override_url` is the value of OPENAI_BASE_URL (empty when unset). Throws
// SettingError for an address that is not https://, nor http:// to this
// machine, to an address of the learner's own networks or to a name, or
// that carries a user name, a query or a fragment.
ServiceAddress parse_service_address(std::string_view override_url);

// The same, from the process environment.
ServiceAddress service_address();

}  // namespace openai_api
