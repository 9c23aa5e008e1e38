// The service address: one parse decides the scheme, the host, the address
// rule and the proxy rule.
#include "openai_api/endpoint.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "openai_api/service_error.h"

namespace {

using namespace openai_api;

// Plain http is for this machine and the learner's own networks, each
// range at its edges; a name is judged where it leads, at each connection,
// and never counts as this machine (but localhost).
TEST(Endpoint, PlainHttpOnlyOnThisMachineOrTheLearnersNetworks) {
  // kThisMachine stands for beyond_this_machine being false, which also covers https to any host:
  // its traffic is encrypted, so the address isn't held against it.
  enum Verdict { kRefused, kThisMachine, kBeyond };
  struct Case {
    std::string url;
    Verdict verdict;
  } cases[] = {
      {"https://api.example.test/v1", kThisMachine},  // https: nothing in the clear
      {"https://203.0.113.9:8443/v1", kThisMachine},
      {"http://127.0.0.1:8080/v1", kThisMachine},
      {"http://127.255.0.9/v1", kThisMachine},
      {"http://127.128.0.1/v1", kThisMachine},  // each range also past its mask's last bit
      {"http://127.1/v1", kThisMachine},        // short form of 127.0.0.1
      {"http://localhost:1234/v1", kThisMachine},
      {"http://LOCALHOST/v1", kThisMachine},
      {"http://[::1]:1234/v1", kThisMachine},
      {"http://[::ffff:127.0.0.1]/v1", kThisMachine},
      {"http://126.255.255.255/v1", kRefused},
      {"http://128.0.0.1/v1", kRefused},
      {"http://9.255.255.255/v1", kRefused},
      {"http://10.0.0.0/v1", kBeyond},
      {"http://10.255.255.255/v1", kBeyond},
      {"http://10.128.0.0/v1", kBeyond},
      {"http://11.0.0.0/v1", kRefused},
      {"http://172.15.255.255/v1", kRefused},
      {"http://172.16.0.0/v1", kBeyond},
      {"http://172.31.255.255/v1", kBeyond},
      {"http://172.24.0.0/v1", kBeyond},
      {"http://172.0.0.0/v1", kRefused},
      {"http://172.48.0.0/v1", kRefused},
      {"http://172.32.0.0/v1", kRefused},
      {"http://192.167.255.255/v1", kRefused},
      {"http://192.168.0.0/v1", kBeyond},
      {"http://192.168.255.255:11434/v1", kBeyond},
      {"http://192.168.128.0/v1", kBeyond},
      {"http://192.169.0.0/v1", kRefused},
      {"http://169.253.255.255/v1", kRefused},
      {"http://169.254.0.0/v1", kBeyond},
      {"http://169.254.255.255/v1", kBeyond},
      {"http://169.254.128.0/v1", kBeyond},
      {"http://169.255.0.0/v1", kRefused},
      {"http://100.63.255.255/v1", kRefused},
      {"http://100.64.0.0/v1", kBeyond},
      {"http://100.127.255.255/v1", kBeyond},
      {"http://100.128.0.0/v1", kRefused},
      {"http://100.96.0.0/v1", kBeyond},
      {"http://100.192.0.0/v1", kRefused},
      {"http://100.255.255.255/v1", kRefused},
      {"http://100.0.0.0/v1", kRefused},
      {"http://101.64.0.1/v1", kRefused},
      {"http://0.0.0.0:9/v1", kRefused},
      {"http://203.0.113.9/v1", kRefused},
      {"http://8.8.8.8/v1", kRefused},
      {"http://[fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]/v1", kRefused},
      {"http://[fc00::]/v1", kBeyond},
      {"http://[fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]/v1", kBeyond},
      {"http://[fd00::1]/v1", kBeyond},
      {"http://[fe00::1]/v1", kRefused},
      {"http://[fe7f:ffff::1]/v1", kRefused},
      {"http://[fe80::1]/v1", kBeyond},
      {"http://[fe80::1%25eth0]:11434/v1", kBeyond},
      {"http://[febf:ffff::1]/v1", kBeyond},
      {"http://[fea0::1]/v1", kBeyond},
      {"http://[fec0::1]/v1", kRefused},
      {"http://[::]/v1", kRefused},
      {"http://[::2]/v1", kRefused},
      {"http://[2001:db8::1]/v1", kRefused},
      {"http://[::ffff:192.168.1.1]/v1", kBeyond},
      {"http://[::ffff:10.0.0.1]/v1", kBeyond},
      {"http://[::ffff:203.0.113.9]/v1", kRefused},
      {"http://[::ffff:172.32.0.1]/v1", kRefused},
      // Names: judged at each connection.
      {"http://api.example.test/v1", kBeyond},
      {"http://gpu-box.local:11434/v1", kBeyond},
      {"http://localhost.evil.test/v1", kBeyond},
      {"http://127.0.0.1.evil.test/v1", kBeyond},
      {"ftp://127.0.0.1/v1", kRefused},
      {"127.0.0.1:8080/v1", kRefused},
  };
  for (const Case& c : cases) {
    if (c.verdict == kRefused) {
      EXPECT_THROW(parse_service_address(c.url), SettingError) << c.url;
      // A refused URL yields no ServiceAddress, so there is nothing more to compare.
      continue;
    }
    // Declared outside the macro so that the assignment inside it can be read afterwards.
    ServiceAddress address;
    ASSERT_NO_THROW(address = parse_service_address(c.url)) << c.url;
    EXPECT_EQ(address.beyond_this_machine, c.verdict == kBeyond) << c.url;
  }
}

TEST(Endpoint, AddressesAreShownAsPeopleWriteThem) {
  // The bytes are in network order: c0 a8 01 14 are 192, 168, 1 and 20.
  EXPECT_EQ(address_text(std::string("\xc0\xa8\x01\x14", 4)), "192.168.1.20");
  // Groups lose their leading zeros, 0077 becoming 77, but runs of zero groups are written out and
  // not shortened to "::". The brackets let the text stand in a URL as it is.
  EXPECT_EQ(address_text(std::string("\xfd\x00\x00\x77\0\0\0\0\0\0\0\0\0\0\x00\x01", 16)),
            "[fd00:77:0:0:0:0:0:1]");
  EXPECT_EQ(address_scope(std::string("\xcb\x00\x71\x05", 4)), AddressScope::kElsewhere);
  EXPECT_EQ(address_scope(""), AddressScope::kElsewhere);
}

// Where libcurl itself would connect for a URL, by its own parser.
std::string curl_reading(const std::string& url) {
  // The handle belongs to this function and is released at its end on either path.
  CURLU* parsed = curl_url();
  // Kept when libcurl rejects the URL. It is no URL itself, so it can't equal a base address by
  // chance and the comparison fails.
  std::string reading = "refused";
  char* normal = nullptr;
  // The URL is read back only after it was accepted, so what comes out is libcurl's normalised
  // form and not the input. Flags of 0 ask for no guessing of a missing scheme.
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_URL, &normal, 0) == CURLUE_OK) {
    // Copied before the release, as libcurl allocates the string and the caller has to free it
    // with curl_free.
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
    // Numeric spellings are reduced to the dotted form: 3232235796 is 192·2^24 + 168·2^16 + 1·2^8
    // + 20, so 192.168.1.20. User names, queries and fragments are refused, the last two even when
    // empty. Escapes are undone before the host is judged: 0x%63%62 is 0xcb, or 203, and so a
    // public address.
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
      {"http://[::ffff:127.0.0.1]:9/v1", "http://[::ffff:127.0.0.1]:9/v1", true},
      {"http://localhost.:9/v1", "http://localhost.:9/v1", true},  // a name, judged where it leads
      {"http://127.0.0.1.:9/v1", "http://127.0.0.1.:9/v1", true},
      {"http://192.168.1.20:11434/v1/", "http://192.168.1.20:11434/v1", true},
      {"http://0xc0.0xa8.1.20:11434/v1", "http://192.168.1.20:11434/v1", true},
      {"http://3232235796:11434/v1", "http://192.168.1.20:11434/v1", true},
      {"http://203.0.113.9:9/v1", "", false},
      {"http://0xcb.0.113.9:9/v1", "", false},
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
      {"http://127.0.0.1:9/v1#", "", false},
      {"http://127.0.0.1:9/v1?", "", false},
      // Percent escapes in the host, which libcurl decodes when it connects.
      {"http://0x%63%62.0.113.5/v1", "", false},
      {"http://0%33%31%33.0.0161.5/v1", "", false},
      {"http://%32%30%33.0.113.5/v1", "", false},
      {"http://[::ffff:203.0.113.5%5d/v1", "", false},
      {"http://127.0.0.1%00.evil.test/v1", "", false},
  };
  for (const Case& c : cases) {
    if (c.base.empty()) {
      EXPECT_THROW(parse_service_address(c.url), SettingError) << c.url;
      // What libcurl makes of a refused URL isn't asked, since such a URL never reaches it.
      continue;
    }
    const ServiceAddress address = parse_service_address(c.url);
    EXPECT_EQ(address.base_url, c.base) << c.url;
    EXPECT_EQ(address.plain_http, c.plain_http) << c.url;
    // Takes the spelling as typed, not the base address, so that two independent readings of the
    // same input are compared. Trailing slashes are cut off next, because base_url never ends in
    // one here.
    std::string libcurl = curl_reading(c.url);
    while (libcurl.back() == '/') libcurl.pop_back();
    EXPECT_EQ(address.base_url, libcurl) << c.url << ": judged one address, libcurl reads another";
  }
}

// A host written with percent escapes is judged, and handed to libcurl, as
// libcurl will connect to it.
TEST(Endpoint, PercentEscapesInTheHostAreReadAsLibcurlConnects) {
  struct Case {
    std::string url;
    // Decoding comes first and the number is read after it: 0x%63%30 becomes 0xc0, which is 192,
    // and with 0xa8 for 168 the host is 192.168.1.20.
    std::string base;
    // Tells the two kinds of name apart once decoded: local%68ost is localhost and stays on this
    // machine, while gpu%2Dbox.local is some other name and counts as beyond it.
    bool beyond;
  } cases[] = {
      {"http://%31%32%37.0.0.1:9/v1", "http://127.0.0.1:9/v1", false},
      {"http://0x%63%30.0xa8.1.20:11434/v1", "http://192.168.1.20:11434/v1", true},
      {"http://local%68ost:9/v1", "http://localhost:9/v1", false},
      {"http://gpu%2Dbox.local:9/v1", "http://gpu-box.local:9/v1", true},
  };
  for (const Case& c : cases) {
    ServiceAddress address;
    // ASSERT leaves the test on a throw, as the checks below would otherwise read an address that
    // was never filled in.
    ASSERT_NO_THROW(address = parse_service_address(c.url)) << c.url;
    EXPECT_EQ(address.base_url, c.base) << c.url;
    EXPECT_EQ(address.beyond_this_machine, c.beyond) << c.url;
  }
}

TEST(Endpoint, OverrideReplacesBaseAndVersion) {
  // With no address set, the public service is used, over https.
  EXPECT_EQ(parse_service_address("").base_url, "https://api.openai.com/v1");
  EXPECT_FALSE(parse_service_address("").plain_http);
  // The path is taken over as given, without its final slash, and no version is added; an address
  // must therefore carry its own /v1.
  EXPECT_EQ(parse_service_address("https://proxy.test/openai/v1/").base_url,
            "https://proxy.test/openai/v1");
  EXPECT_EQ(parse_service_address("http://127.0.0.1:9/v1").base_url, "http://127.0.0.1:9/v1");
  // An override is held to the same rule for plain http as the table above.
  EXPECT_THROW(parse_service_address("http://203.0.113.9/v1"), SettingError);
}

}  // namespace
