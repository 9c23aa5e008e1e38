// The service address: one parse decides the scheme, the host, the loopback
// rule and the proxy rule.
#include "openai_api/endpoint.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "openai_api/service_error.h"

namespace {

using namespace openai_api;

TEST(Endpoint, PlainHttpOnlyOnLoopback) {
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://api.example.test/v1", true},
      {"https://10.1.2.3:8443/v1", true},
      {"http://127.0.0.1:8080/v1", true},
      {"http://127.255.0.9/v1", true},
      {"http://localhost:1234/v1", true},
      {"http://[::1]:1234/v1", true},
      {"http://LOCALHOST/v1", true},
      {"http://128.0.0.1/v1", false},
      {"http://127.0.0.1.evil.test/v1", false},
      {"http://127.1/v1", true},  // short form of 127.0.0.1
      {"http://0.0.0.0:9/v1", false},
      {"http://[::ffff:10.0.0.1]/v1", false},
      {"http://localhost.evil.test/v1", false},
      {"http://api.example.test/v1", false},
      {"ftp://127.0.0.1/v1", false},
      {"127.0.0.1:8080/v1", false},
  };
  for (const Case& c : cases) {
    if (c.allowed) {
      EXPECT_NO_THROW(parse_service_address(c.url)) << c.url;
    } else {
      EXPECT_THROW(parse_service_address(c.url), SettingError) << c.url;
    }
  }
}

// Where libcurl itself would connect for a URL, by its own parser.
std::string curl_reading(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string reading = "refused";
  char* normal = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_URL, &normal, 0) == CURLUE_OK) {
    reading = normal;
    curl_free(normal);
  }
  curl_url_cleanup(parsed);
  return reading;
}

// Odd spellings of an address: the one parse decides the scheme, the host and
// the proxy rule, and the URL handed to libcurl is the one that was judged,
// so libcurl connects exactly where the rule looked.
TEST(Endpoint, OddSpellingsAreJudgedAsLibcurlReadsThem) {
  struct Case {
    std::string url;
    std::string base;  // "" when refused
    bool plain_http;
  } cases[] = {
      {"http:/127.0.0.1:9/v1", "http://127.0.0.1:9/v1", true},
      {"HTTP:/127.0.0.1:9/v1", "http://127.0.0.1:9/v1", true},
      {"http:///127.0.0.1:9/v1", "http://127.0.0.1:9/v1", true},
      {"HtTp://LocalHost:9/v1/", "http://LocalHost:9/v1", true},
      {"https:/api.example.test/v1", "https://api.example.test/v1", false},
      {"HTTPS://api.example.test/v1//", "https://api.example.test/v1", false},
      {"http://2130706433:9/v1", "http://127.0.0.1:9/v1", true},
      {"http://0x7f.1:9/v1", "http://127.0.0.1:9/v1", true},
      {"http://[0:0:0:0:0:0:0:1]:9/v1", "http://[::1]:9/v1", true},
      {"http://[::1%25lo]:9/v1", "http://[::1%25lo]:9/v1", true},
      {"http://127.000.000.001:9/v1", "http://127.0.0.1:9/v1", true},
      {"http://[::2]:9/v1", "", false},
      {"http://[::ffff:127.0.0.1]:9/v1", "", false},  // mapped IPv4: not ::1
      {"http://localhost.:9/v1", "", false},          // trailing dot: a name lookup
      {"http://127.0.0.1.:9/v1", "", false},
      {" http://127.0.0.1:9/v1", "", false},
      {"http://127.0.0.1:9/v 1", "", false},
      {"http:\\\\127.0.0.1:9\\v1", "", false},
      {"http:127.0.0.1:9/v1", "", false},
      {"http://user@127.0.0.1:9/v1", "", false},
      {"http://127.0.0.1@evil.test/v1", "", false},
      {"http://evil.test\\@127.0.0.1/v1", "", false},
      {"https://user:pw@api.example.test/v1", "", false},
      {"http://127.0.0.1:9/v1?x=1", "", false},
      {"http://127.0.0.1:9/v1#top", "", false},
  };
  for (const Case& c : cases) {
    if (c.base.empty()) {
      EXPECT_THROW(parse_service_address(c.url), SettingError) << c.url;
      continue;
    }
    const ServiceAddress address = parse_service_address(c.url);
    EXPECT_EQ(address.base_url, c.base) << c.url;
    EXPECT_EQ(address.plain_http, c.plain_http) << c.url;
    std::string libcurl = curl_reading(c.url);
    while (libcurl.back() == '/') libcurl.pop_back();
    EXPECT_EQ(address.base_url, libcurl) << c.url << ": judged one address, libcurl reads another";
  }
}

TEST(Endpoint, OverrideReplacesBaseAndVersion) {
  EXPECT_EQ(parse_service_address("").base_url, "https://api.openai.com/v1");
  EXPECT_FALSE(parse_service_address("").plain_http);
  EXPECT_EQ(parse_service_address("https://proxy.test/openai/v1/").base_url,
            "https://proxy.test/openai/v1");
  EXPECT_EQ(parse_service_address("http://127.0.0.1:9/v1").base_url, "http://127.0.0.1:9/v1");
  EXPECT_THROW(parse_service_address("http://example.test/v1"), SettingError);
}

}  // namespace
