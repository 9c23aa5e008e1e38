#include "openai_api/endpoint.h"

#include <curl/curl.h>

#include <memory>

#include "openai_api/service_error.h"
#include "platform/environment.h"
#include "platform/network.h"
#include "platform/text.h"

namespace openai_api {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

CurlString url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return nullptr;
  return CurlString(value);
}

// `host` as libcurl gives it: IPv4 numbers normalised, IPv6 in brackets.
bool is_loopback_host(const std::string& host) {
  return platform::to_lower(host) == "localhost" || platform::is_loopback_address(host);
}

}  // namespace

bool is_allowed_base_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  const CurlString scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const CurlString host = url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host) return false;
  const std::string_view s = scheme.get();
  if (s == "https") return true;
  return s == "http" && is_loopback_host(host.get());
}

std::string versioned_base_url(std::string_view override_url) {
  if (override_url.empty()) return std::string(API_BASE_URL) + "/v1";
  std::string base(override_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!is_allowed_base_url(base))
    throw SettingError(std::string(BASE_URL_VARIABLE) +
                       " must be https://, or http:// on loopback");
  return base;
}

std::string service_base_url() {
  return versioned_base_url(platform::get_variable(BASE_URL_VARIABLE).value_or(""));
}

}  // namespace openai_api
