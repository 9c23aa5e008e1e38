#include "openai_api/endpoint.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "openai_api/service_error.h"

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
bool is_loopback_host(std::string host) {
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (host == "localhost" || host == "[::1]") return true;
  // Dotted IPv4 in 127.0.0.0/8: four decimal parts, the first 127.
  if (host.substr(0, 4) != "127.") return false;
  int parts = 2;  // "127" was the first; the second is being read
  int digits = 0;
  for (char c : std::string_view(host).substr(4)) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts, digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 4 && digits > 0;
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
  const char* value = std::getenv(BASE_URL_VARIABLE);
  return versioned_base_url(value == nullptr ? "" : value);
}

}  // namespace openai_api
