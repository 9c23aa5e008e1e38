// Where the service is. OPENAI_BASE_URL, when set, replaces API_BASE_URL plus
// "/v1"; a plain-http address is accepted only for this machine, so that the
// key never travels in the clear.
#pragma once

#include <string>
#include <string_view>

namespace openai_api {

inline constexpr std::string_view API_BASE_URL = "https://api.openai.com";
inline constexpr const char* BASE_URL_VARIABLE = "OPENAI_BASE_URL";

// True for https:// addresses, and for http:// ones whose host is loopback
// (127.0.0.0/8, ::1, localhost).
bool is_allowed_base_url(const std::string& url);

// The versioned base, without a trailing slash, e.g. "https://host/v1".
// `override_url` is the value of OPENAI_BASE_URL (empty when unset). Throws
// SettingError for an address that is not allowed.
std::string versioned_base_url(std::string_view override_url);

// The same, from the process environment.
std::string service_base_url();

}  // namespace openai_api
