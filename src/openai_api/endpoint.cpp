#include "openai_api/endpoint.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "openai_api/certificate_policy.h"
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

CurlString url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK) return nullptr;
  return CurlString(value);
}

// A URL takes one reading to be written in libcurl's form, and one more
// for an address whose spelling only that form revealed.
constexpr int MAX_READINGS = 4;

constexpr unsigned char V4_MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

unsigned char byte_at(std::string_view bytes, size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

AddressScope ipv4_scope(std::string_view b) {
  const unsigned char first = byte_at(b, 0);
  const unsigned char second = byte_at(b, 1);
  if (first == 127) return AddressScope::kThisMachine;
  if (first == 10 || (first == 172 && (second & 0xF0) == 16) || (first == 192 && second == 168) ||
      (first == 169 && second == 254) || (first == 100 && (second & 0xC0) == 64))
    return AddressScope::kOwnNetwork;
  return AddressScope::kElsewhere;
}

AddressScope ipv6_scope(std::string_view b) {
  if (b.substr(0, 12) == std::string_view(reinterpret_cast<const char*>(V4_MAPPED_PREFIX), 12))
    return ipv4_scope(b.substr(12));
  if (b == std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16))
    return AddressScope::kThisMachine;
  const unsigned char first = byte_at(b, 0);
  const unsigned char second = byte_at(b, 1);
  if ((first & 0xFE) == 0xFC || (first == 0xFE && (second & 0xC0) == 0x80))
    return AddressScope::kOwnNetwork;
  return AddressScope::kElsewhere;
}

[[noreturn]] void refuse(const std::string& why) {
  throw SettingError(std::string(BASE_URL_VARIABLE) + ": " + why);
}

std::unique_ptr<CURLU, UrlDeleter> url_handle(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) throw std::bad_alloc();
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) refuse("not a URL");
  return parsed;
}

// libcurl's reading of `url` as libcurl uses it. Its parser decodes a
// host's percent escapes, but spells an IPv4 address in dotted decimal only
// when the address was written as one: "0x%63%62.0.113.5" reads as
// "0xcb.0.113.5", which the system's resolver takes for 203.0.113.5. So the
// URL is read again from libcurl's own writing of it until that no longer
// changes, and that reading decides everything.
std::unique_ptr<CURLU, UrlDeleter> parsed_url(std::string_view url) {
  std::string text(url);
  for (int reading = 0; reading < MAX_READINGS; ++reading) {
    std::unique_ptr<CURLU, UrlDeleter> parsed = url_handle(text);
    const CurlString written = url_part(parsed.get(), CURLUPART_URL);
    if (!written) refuse("not a URL");
    if (reading > 0 && text == written.get()) return parsed;
    text = written.get();
  }
  refuse("not a URL");
}

}  // namespace

AddressScope address_scope(std::string_view bytes) {
  if (bytes.size() == 4) return ipv4_scope(bytes);
  if (bytes.size() == 16) return ipv6_scope(bytes);
  return AddressScope::kElsewhere;
}

std::string address_text(std::string_view bytes) {
  std::string text;
  if (bytes.size() == 4) {
    for (size_t i = 0; i < 4; ++i) {
      if (i > 0) text += '.';
      text += std::to_string(byte_at(bytes, i));
    }
    return text;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  text += '[';
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (i > 0) text += ':';
    const unsigned group = (byte_at(bytes, i) << 8) | byte_at(bytes, i + 1);
    bool leading = true;  // groups are written without their leading zeros
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (group >> shift) & 0xF;
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      text += HEX[digit];
    }
  }
  text += ']';
  return text;
}

ServiceAddress parse_service_address(std::string_view override_url) {
  if (override_url.empty())
    return {std::string(API_BASE_URL) + "/v1", std::string(API_HOST), false, false};
  // A query or fragment would swallow the request paths appended later;
  // libcurl reports none for an empty one ("…/v1#"), so the marks themselves count.
  if (override_url.find_first_of("?#") != std::string_view::npos)
    refuse("a user name, query or fragment");
  std::unique_ptr<CURLU, UrlDeleter> parsed = parsed_url(override_url);
  const CurlString scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const CurlString host = url_part(parsed.get(), CURLUPART_HOST);
  const CurlString url = url_part(parsed.get(), CURLUPART_URL);
  if (!scheme || !host || !url) refuse("not a URL");
  // Text before an '@' reads as a host to people and to other parsers.
  if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_QUERY) ||
      url_part(parsed.get(), CURLUPART_FRAGMENT))
    refuse("a user name, query or fragment");
  const std::string_view s = scheme.get();
  const bool plain_http = s == "http";
  if (s != "https" && !plain_http) refuse("must be https:// or http://");
  bool beyond_this_machine = false;
  if (plain_http) {
    // The host as libcurl's parser gives it: an IPv4 address in dotted
    // decimal however it was written (127.1, 0x7f.1, 2130706433), an IPv6
    // one in brackets without its zone, or a name. So the rule reads the
    // very address libcurl will connect to; a name is judged by the address
    // it leads to, at each connection.
    const std::string bytes = ip_address_bytes(host.get());
    if (bytes.empty()) {
      beyond_this_machine = text::to_lower(host.get()) != "localhost";
    } else {
      const AddressScope scope = address_scope(bytes);
      if (scope == AddressScope::kElsewhere)
        refuse("http:// only on this machine or the learner's own networks");
      beyond_this_machine = scope == AddressScope::kOwnNetwork;
    }
  }
  std::string base = url.get();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return {base, host.get(), plain_http, beyond_this_machine};
}

ServiceAddress service_address() {
  return parse_service_address(platform::get_variable(BASE_URL_VARIABLE).value_or(""));
}

}  // namespace openai_api
