#include "openai_api/endpoint.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "openai_api/service_error.h"
#include "platform/environment.h"
#include "text/unicode.h"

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

// Four decimal numbers of at most 255, as libcurl writes every IPv4 address.
bool is_dotted_quad(std::string_view host) {
  int parts = 0;
  for (size_t start = 0; start <= host.size(); ++parts) {
    const size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(part)) > 255)
      return false;
    start = dot + 1;
  }
  return parts == 4;
}

// `host` as libcurl's parser gives it: an IPv4 address in dotted decimal
// however it was written (127.1, 0x7f.1, 2130706433), an IPv6 address in its
// shortest form in brackets and without its zone. So the loopback rule reads
// the very address that libcurl will connect to.
bool is_loopback_host(const std::string& host) {
  if (text::to_lower(host) == "localhost" || host == "[::1]") return true;
  return is_dotted_quad(host) && host.starts_with("127.");
}

[[noreturn]] void refuse(const std::string& why) {
  throw SettingError(std::string(BASE_URL_VARIABLE) + ": " + why);
}

}  // namespace

ServiceAddress parse_service_address(std::string_view override_url) {
  if (override_url.empty())
    return {std::string(API_BASE_URL) + "/v1", std::string(API_HOST), false};
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) throw std::bad_alloc();
  if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(override_url).c_str(), 0) != CURLUE_OK)
    refuse("not a URL");
  const CurlString scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const CurlString host = url_part(parsed.get(), CURLUPART_HOST);
  const CurlString url = url_part(parsed.get(), CURLUPART_URL);
  if (!scheme || !host || !url) refuse("not a URL");
  // Text before an '@' reads as a host to people and to other parsers, and
  // a query or fragment would swallow the request paths appended later.
  if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_QUERY) ||
      url_part(parsed.get(), CURLUPART_FRAGMENT))
    refuse("a user name, query or fragment");
  const std::string_view s = scheme.get();
  const bool plain_http = s == "http";
  if (s != "https" && !(plain_http && is_loopback_host(host.get())))
    refuse("must be https://, or http:// on loopback");
  std::string base = url.get();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return {base, host.get(), plain_http};
}

ServiceAddress service_address() {
  return parse_service_address(platform::get_variable(BASE_URL_VARIABLE).value_or(""));
}

}  // namespace openai_api
