/*
 * Feeds hand-built addresses, responses, reply bodies and certificate chains to the client's
 * parsing and decision functions and checks what each decides. A response is followed along its
 * whole path: failure() names what went wrong, should_retry() decides on another attempt,
 * retry_delay_ms() sets the wait, and the body goes to decode_chat_reply() or
 * read_service_error(). The larger tests walk a local table and print the row's name or input on a
 * mismatch, so one bad row does not hide the rest. The tests share no mutable state and can run in
 * any order.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "openai_api/certificate_policy.h"
#include "openai_api/chat_client.h"
#include "openai_api/endpoint.h"
#include "openai_api/retry_policy.h"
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
      // Only acceptance is checked here; what the parsed address holds is compared in the tests
      // that follow.
      EXPECT_NO_THROW(parse_service_address(c.url)) << c.url;
    } else {
      EXPECT_THROW(parse_service_address(c.url), SettingError) << c.url;
    }
  }
}

// Where libcurl itself would connect for a URL, by its own parser.
std::string curl_reading(const std::string& url) {
  // The handle is released on both outcomes below, so the function has a single exit.
  CURLU* parsed = curl_url();
  // This stays when either call fails. It is not empty, so the caller can look at its last
  // character, and it equals no expected base URL, so a refusal by libcurl shows up as a mismatch.
  std::string reading = "refused";
  char* normal = nullptr;
  // Flags of 0 ask for no guessed scheme, so a URL without one is refused. The second call runs
  // only if the first succeeded, and it writes the normalised URL out in full.
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_URL, &normal, 0) == CURLUE_OK) {
    reading = normal;
    // libcurl allocated this string, so it must go back through curl_free, and only after the text
    // has been copied into reading.
    curl_free(normal);
  }
  curl_url_cleanup(parsed);
  return reading;
}

// Odd spellings of an address: the one parse decides the scheme, the host and
// the proxy rule, and the URL handed to libcurl is the one that was judged,
// so libcurl connects exactly where the rule looked.
TEST(Endpoint, OddSpellingsAreJudgedAsLibcurlReadsThem) {
  // Numeric hosts are normalised before they are judged. 2130706433 is 127 * 16777216 + 1, a whole
  // address in one number, and in 0x7f.1 the first byte is hexadecimal and the 1 fills the other
  // three, so both become 127.0.0.1. Letter case in the host is kept, as LocalHost shows, while
  // the scheme is lowered.
  struct Case {
    std::string url;
    std::string base;  // "" when refused
    // Not read for refused rows, since the loop moves on before comparing it.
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
    // A refused URL yields no address, so there is nothing further to compare for this row.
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

// An empty setting selects the default service. A given one replaces the whole base, version path
// included, so nothing is added after /openai/v1.
TEST(Endpoint, OverrideReplacesBaseAndVersion) {
  EXPECT_EQ(parse_service_address("").base_url, "https://api.openai.com/v1");
  EXPECT_FALSE(parse_service_address("").plain_http);
  EXPECT_EQ(parse_service_address("https://proxy.test/openai/v1/").base_url,
            "https://proxy.test/openai/v1");
  EXPECT_EQ(parse_service_address("http://127.0.0.1:9/v1").base_url, "http://127.0.0.1:9/v1");
  EXPECT_THROW(parse_service_address("http://example.test/v1"), SettingError);
}

// Builds a response from status and headers alone and leaves the transport fields as constructed,
// so a test sees only what those two decide. Header names are written in lower case here.
HttpResponse answered(long status, std::map<std::string, std::string> headers = {}) {
  HttpResponse r;
  r.status = status;
  r.headers = std::move(headers);
  return r;
}

TEST(RetryPolicy, RetriesTransientFailuresOnly) {
  // No status was ever received in this case, so the decision rests on the transport error alone.
  HttpResponse dropped;
  dropped.transport_error = CURLE_GOT_NOTHING;
  EXPECT_TRUE(should_retry(dropped));
  for (long s : {408L, 409L, 429L, 500L, 502L, 503L, 504L})
    EXPECT_TRUE(should_retry(answered(s))) << s;
  for (long s : {400L, 401L, 403L, 404L, 422L}) EXPECT_FALSE(should_retry(answered(s))) << s;
  // The header overrides the status in both directions: a 400 is retried on "true" and a 503 is
  // given up on "false". Any other word, such as "maybe", leaves the decision to the status.
  EXPECT_TRUE(should_retry(answered(400, {{"x-should-retry", "true"}})));
  EXPECT_FALSE(should_retry(answered(503, {{"x-should-retry", "false"}})));
  EXPECT_TRUE(should_retry(answered(503, {{"x-should-retry", "maybe"}})));
}

TEST(RetryPolicy, WaitsAsTheServiceAsksOrBacksOff) {
  // A fixed clock makes the date case at the end exact.
  const std::time_t now = 1'800'000'000;
  struct Case {
    const char* name;
    HttpResponse response;
    int retries_done;
    double jitter;
    // With 23 retries the uncapped value is 500 * 2^23 = 4194304000, above the signed 32-bit
    // maximum of 2147483647, yet the result must still be 8000. A header of 61 seconds is ignored
    // rather than shortened, so that row gets the ordinary 500 ms, as do the negative and
    // unreadable ones.
    long wait_ms;
  } cases[] = {
      {"first back-off", answered(500), 0, 0.0, 500},
      {"second back-off", answered(500), 1, 0.0, 1000},
      {"capped back-off", answered(500), 10, 0.0, 8000},
      // past 32 bits when shifted in a Windows `long`
      {"capped after many doublings", answered(500), 23, 0.0, 8000},
      {"capped at the most doublings", answered(500), 30, 0.0, 8000},
      {"jitter shortens by a quarter at most", answered(500), 1, 0.999, 750},
      {"retry-after-ms", answered(429, {{"retry-after-ms", "1234"}}), 0, 0.5, 1234},
      {"retry-after seconds", answered(429, {{"retry-after", "3"}}), 0, 0.5, 3000},
      {"retry-after zero", answered(429, {{"retry-after", "0"}}), 0, 0.5, 0},
      {"retry-after fraction", answered(429, {{"retry-after", "0.25"}}), 0, 0.5, 250},
      {"retry-after too long ignored", answered(429, {{"retry-after", "61"}}), 0, 0.0, 500},
      {"retry-after garbage ignored", answered(429, {{"retry-after", "soon"}}), 0, 0.0, 500},
      {"negative ignored", answered(429, {{"retry-after-ms", "-5"}}), 0, 0.0, 500},
  };
  for (const Case& c : cases)
    EXPECT_EQ(retry_delay_ms(c.response, c.retries_done, c.jitter, now), c.wait_ms) << c.name;

  // Retry-After may also hold an HTTP date, which is turned into a wait by subtracting now: seven
  // seconds later gives 7000 ms. The format is always in GMT, hence gmtime and not local time. The
  // English day and month names rely on the C locale, in which a program starts.
  char date[64];
  const std::time_t later = now + 7;
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&later));
  EXPECT_EQ(retry_delay_ms(answered(503, {{"retry-after", date}}), 0, 0.0, now), 7000);
}

TEST(ChatRequest, HasExactlyModelAndMessagesInOrder) {
  const std::string body = encode_chat_request("gpt-4", {{"system", "先生"}, {"user", "問題\n"}});
  // Comparing parsed trees ignores key order and escaping, but an extra field or swapped messages
  // would still fail.
  const auto json = nlohmann::json::parse(body);
  EXPECT_EQ(
      json,
      nlohmann::json::parse(
          R"({"model":"gpt-4","messages":[{"role":"system","content":"先生"},{"role":"user","content":"問題\n"}]})"));
}

TEST(ChatRequest, InvalidUtf8BecomesReplacementCharacter) {
  // The byte \xff can never occur in UTF-8, and \xc3 opens a two-byte character that the bracket
  // does not continue. Each becomes one replacement character, and the bracket itself must
  // survive.
  const std::string body = encode_chat_request("gpt-4", {{"user", "ab\xff\xc3(c"}});
  const auto json = nlohmann::json::parse(body);
  // The bytes ef bf bd are U+FFFD in UTF-8.
  EXPECT_EQ(json["messages"][0]["content"], "ab\xef\xbf\xbd\xef\xbf\xbd(c");
}

// Null or missing content is a valid reply with empty text, not an error. A list of parts is
// joined in order and a part without text adds nothing, so "a" and "b" give "ab". Since the last
// of two equal keys wins, a wrong type cannot be rejected when first met: "choices":7 is followed
// by a good list and the reply must be read.
TEST(ChatReply, ReadsFirstChoiceText) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"plain",
       R"({"choices":[{"message":{"role":"assistant","content":"你好吗"}},{"message":{"content":"x"}}]})",
       "你好吗"},
      {"null content", R"({"choices":[{"message":{"role":"assistant","content":null}}]})", ""},
      {"missing content", R"({"choices":[{"message":{"role":"assistant"}}]})", ""},
      {"content parts",
       R"({"choices":[{"message":{"content":[{"type":"text","text":"a"},{"type":"x"},{"type":"text","text":"b"}]}}]})",
       "ab"},
      // A key given twice counts with its last value, as in a parsed tree.
      {"choices twice",
       R"({"choices":[{"message":{"content":"old"}}],"choices":[{"message":{"content":"new"}}]})",
       "new"},
      {"content twice", R"({"choices":[{"message":{"content":[{"text":"a"}],"content":"b"}}]})",
       "b"},
      {"text twice in a part", R"({"choices":[{"message":{"content":[{"text":"a","text":"b"}]}}]})",
       "b"},
      {"a bad value replaced by a good one",
       R"({"choices":7,"choices":[{"message":"x","message":{"content":"ok"}}]})", "ok"},
      {"refusal beside a null content",
       R"({"choices":[{"message":{"role":"assistant","content":null,"refusal":"I'm sorry, I can't help with that."}}]})",
       ""},
      {"other fields of any depth",
       R"({"id":[[[[{"a":[]}]]]],"choices":[{"index":0,"logprobs":{"x":[[1]]},"message":{"content":"深","refusal":null}}]})",
       "深"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_chat_reply(c.body).text, c.text) << c.name;
}

// The service may decline with a refusal and no content; only the first
// choice's message counts, and a refusal of null or another type is none.
TEST(ChatReply, ReadsTheRefusalOfTheFirstChoice) {
  // In the last row the second message replaces the first entirely, so the refusal read from the
  // first must not linger.
  struct Case {
    const char* name;
    std::string body;
    std::string refusal;
  } cases[] = {
      {"refusal", R"({"choices":[{"message":{"content":null,"refusal":"I'm sorry."}}]})",
       "I'm sorry."},
      {"null refusal", R"({"choices":[{"message":{"content":"问","refusal":null}}]})", ""},
      {"not a string", R"({"choices":[{"message":{"content":"问","refusal":{"x":1}}}]})", ""},
      {"second choice only",
       R"({"choices":[{"message":{"content":"问"}},{"message":{"refusal":"no"}}]})", ""},
      {"message replaced",
       R"({"choices":[{"message":{"refusal":"no"},"message":{"content":"问"}}]})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_chat_reply(c.body).refusal, c.refusal) << c.name;
}

TEST(ChatReply, AnythingElseIsABadReply) {
  // The whole body must be one complete JSON value, so text after the closing brace fails, and so
  // does a reply cut off inside a string. The last value counts here too: good content followed by
  // a 7 is refused, the reverse of a bad value mended later.
  for (const std::string body :
       {"", "not json", "[]", "{}", R"({"choices":[]})", R"({"choices":{}})", R"({"choices":[1]})",
        R"({"choices":[{}]})", R"({"choices":[{"message":"hi"}]})",
        R"({"choices":[{"message":{"content":42}}]})",
        R"({"choices":[{"message":{"content":[1]}}]})",
        R"({"choices":[{"message":{"content":"ok"}}],"choices":[]})",
        R"({"choices":[{"message":{"content":"ok","content":7}}]})",
        R"({"choices":[{"message":{"content":"ok"}}]} trailing)",
        R"({"choices":[{"message":{"content":"cut)"}) {
    try {
      // EXPECT_THROW could not look at the kind, so the call is written out. The next line is
      // reached only if nothing was thrown, and an exception of another type leaves the handler
      // and fails the test.
      decode_chat_reply(body);
      ADD_FAILURE() << "accepted: " << body;
    } catch (const ServiceError& e) {
      EXPECT_EQ(e.kind(), ServiceError::Kind::kBadReply) << body;
    }
  }
}

std::string service_error_message(const std::string& body) {
  return read_service_error(body).message;
}

TEST(ServiceMessage, OneShortLineWithKeysMasked) {
  EXPECT_EQ(
      service_error_message(
          R"({"error":{"message":"Incorrect API key provided: sk-proj-abcDEF_12-x. Check it."}})"),
      "Incorrect API key provided: sk-***. Check it.");
  // The three keys end in different ways: at a space, at a comma and at the end of the text.
  EXPECT_EQ(service_error_message(
                R"({"error":{"message":"sk-proj-aaa-1 and sk-proj-bbb-2, then sk-ccc*3"}})"),
            "sk-*** and sk-***, then sk-***")
      << "every key in a message is masked, not only the first";
  EXPECT_EQ(service_message_line("I'm sorry (sk-live-x-Y9)\nsecond"), "I'm sorry (sk-***)");
  // Ending the key at the zero-width space or at the percent sign would leave the rest of it
  // readable in the message.
  EXPECT_EQ(service_message_line("key sk-pr\u200Boj-x%2DY9 bad"), "key sk-*** bad")
      << "an invisible character or an escape inside does not end the key";
  EXPECT_EQ(service_error_message(R"({"error":{"message":"first\nsecond"}})"), "first");
  for (const char* separator : {"\\u2028", "\\u2029", "\\u0085", "\\r", "\\f"})
    EXPECT_EQ(service_error_message(R"({"error":{"message":"first)" + std::string(separator) +
                                    R"(second"}})"),
              "first")
        << separator;
  EXPECT_EQ(service_error_message(R"({"error":"flat"})"), "");
  EXPECT_EQ(service_error_message("<html>"), "");
  const std::string long_message = std::string(400, 'a');
  EXPECT_EQ(service_error_message(R"({"error":{"message":")" + long_message + "\"}}").size(), 300u);
  // a cut that would fall inside a character backs off to its start
  const std::string cut =
      service_error_message(R"({"error":{"message":")" + std::string(299, 'c') + "あ\"}}");
  EXPECT_EQ(cut, std::string(299, 'c'));
}

TEST(ServiceMessage, ReadsTheErrorCode) {
  const ServiceErrorBody said = read_service_error(
      R"({"error":{"message":"The model `gpt-4` does not exist","type":"invalid_request_error","code":"model_not_found"}})");
  EXPECT_EQ(said.code, "model_not_found");
  EXPECT_EQ(said.message, "The model `gpt-4` does not exist");
  EXPECT_EQ(read_service_error(R"({"error":{"message":"x","code":null}})").code, "");
  // An ordinary literal is needed because \xff must be a single byte; in a raw string it would be
  // four characters.
  EXPECT_EQ(read_service_error("{\"error\":{\"message\":\"bad \xff byte\"}}").message,
            "bad \uFFFD byte")
      << "a malformed byte does not cost the whole message";
}

// Replies of 2023 name the error in its type alone, with a null code.
TEST(ServiceMessage, ReadsTheCodeFromTheTypeToo) {
  const ServiceErrorBody old_quota = read_service_error(
      R"({"error":{"message":"You exceeded your current quota","type":"insufficient_quota","param":null,"code":null}})");
  EXPECT_TRUE(old_quota.names(INSUFFICIENT_QUOTA));
  EXPECT_TRUE(read_service_error(R"({"error":{"type":"x","code":"insufficient_quota"}})")
                  .names(INSUFFICIENT_QUOTA));
  EXPECT_FALSE(read_service_error(R"({"error":{"type":"requests","code":"rate_limit_exceeded"}})")
                   .names(INSUFFICIENT_QUOTA));
  EXPECT_FALSE(read_service_error(R"({"error":{"type":"server_error","code":null}})")
                   .names(INSUFFICIENT_QUOTA));
}

TEST(RetryPolicy, NeitherAnEmptyAccountNorAnOversizedReplyIsRetried) {
  // The status is 429 here and in the rate-limited case below, so should_retry() must read the
  // body to tell them apart.
  HttpResponse no_credit = answered(429);
  no_credit.body =
      R"({"error":{"message":"You exceeded your current quota","code":"insufficient_quota"}})";
  EXPECT_FALSE(should_retry(no_credit));
  // The same failure named by type, with a null code, must stop the retries as well.
  HttpResponse old_no_credit = answered(429);
  old_no_credit.body =
      R"({"error":{"message":"You exceeded your current quota","type":"insufficient_quota","code":null}})";
  EXPECT_FALSE(should_retry(old_no_credit));
  HttpResponse rate_limited = answered(429);
  rate_limited.body = R"({"error":{"message":"Rate limit reached","code":"rate_limit_exceeded"}})";
  EXPECT_TRUE(should_retry(rate_limited));
  // CURLE_WRITE_ERROR is what libcurl returns when a write callback stops the transfer; with
  // body_too_large set beside it, the request is not repeated.
  HttpResponse too_large;
  too_large.transport_error = CURLE_WRITE_ERROR;
  too_large.body_too_large = true;
  EXPECT_FALSE(should_retry(too_large));
}

// How a request that failed is named decides the report and whether it is
// tried again: HTTP/2 and HTTP/1.1 cut-offs alike, and a reply that breaks
// HTTP's rules (headers without end, a header line past libcurl's limit, a
// chunk size past 2^64) is malformed, not a failed connection, in libcurl's
// words for each.
TEST(HttpFailure, IsClassifiedAsTheLearnerWouldNameIt) {
  using Failure = HttpResponse::Failure;
  // The code alone is not enough: CURLE_RECV_ERROR is a lost connection with "Connection reset by
  // peer" but a malformed reply with "Too large response headers". The wording is therefore part
  // of what is tested, and a libcurl that phrases it differently could change the result. In this
  // table malformed replies are not retried and the other kinds are, a failed certificate check
  // included.
  struct Case {
    CURLcode code;
    std::string message;
    Failure failure;
    bool retried;
  } cases[] = {
      {CURLE_PARTIAL_FILE, "", Failure::kCutOff, true},
      {CURLE_HTTP2_STREAM, "", Failure::kCutOff, true},
      {CURLE_OUT_OF_MEMORY, "Out of memory", Failure::kMalformed, false},
      {CURLE_RECV_ERROR, "Too large response headers: 307201 > 307200", Failure::kMalformed, false},
      {CURLE_RECV_ERROR, "Too long hexadecimal number in chunked-encoding", Failure::kMalformed,
       false},
      {CURLE_RECV_ERROR, "Malformed encoding found in chunked-encoding", Failure::kMalformed,
       false},
      {CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9 when not allowed", Failure::kMalformed,
       false},
      {CURLE_WEIRD_SERVER_REPLY, "", Failure::kMalformed, false},
      {CURLE_RECV_ERROR, "Connection reset by peer", Failure::kConnection, true},
      {CURLE_OPERATION_TIMEDOUT, "", Failure::kTimeout, true},
      {CURLE_COULDNT_CONNECT, "", Failure::kConnection, true},
      {CURLE_PEER_FAILED_VERIFICATION, "", Failure::kCertificate, true},
  };
  for (const Case& c : cases) {
    // A fresh response for each row keeps one row's code or message from reaching the next.
    HttpResponse r;
    r.transport_error = c.code;
    r.transport_message = c.message;
    EXPECT_EQ(r.failure(), c.failure) << c.code << " " << c.message;
    EXPECT_EQ(should_retry(r), c.retried) << c.code << " " << c.message;
  }
}

// A handshake that fails for want of a shared TLS version says so, in the
// words OpenSSL and Schannel use; other handshake failures stay certificate ones.
TEST(HttpFailure, ATlsVersionRefusalIsNotACertificateProblem) {
  using Failure = HttpResponse::Failure;
  // Each row is given the same CURLE_SSL_CONNECT_ERROR, so the text alone decides. An empty text,
  // or one without a known version phrase, falls back to the certificate kind.
  struct Case {
    std::string message;
    Failure failure;
  } cases[] = {
      {"error:0A000102:SSL routines::unsupported protocol", Failure::kTlsVersion},
      {"error:0A00042E:SSL routines::tlsv1 alert protocol version", Failure::kTlsVersion},
      {"schannel: next InitializeSecurityContext failed: SEC_E_ALGORITHM_MISMATCH (0x80090331)",
       Failure::kTlsVersion},
      {"schannel: next InitializeSecurityContext failed: SEC_E_ILLEGAL_MESSAGE (0x80090326)",
       Failure::kTlsVersion},
      {"schannel: next InitializeSecurityContext failed: SEC_E_UNTRUSTED_ROOT (0x80090325)",
       Failure::kCertificate},
      {"error:0A000086:SSL routines::certificate verify failed", Failure::kCertificate},
      {"", Failure::kCertificate},
  };
  for (const Case& c : cases) {
    HttpResponse r;
    r.transport_error = CURLE_SSL_CONNECT_ERROR;
    r.transport_message = c.message;
    EXPECT_EQ(r.failure(), c.failure) << c.message;
  }
}

TEST(ChatReply, MalformedUtf8IsReadAsReplacementCharacters) {
  // The bytes \xe5\xa5 begin a three-byte character that never ends, because the next one starts
  // instead. Each stray byte gets its own replacement, so two appear between the good characters
  // and one at the end.
  const std::string body = "{\"choices\":[{\"message\":{\"content\":\"你\xe5\xa5好\xff\"}}]}";
  EXPECT_EQ(decode_chat_reply(body).text, "你\uFFFD\uFFFD好\uFFFD");
}

// The chain as the TLS library verified it, leaf first, each certificate by
// its signature algorithm's number (what OpenSSL and Windows alike give) and
// its RSA key size. Only the trust anchor at the end of a chain that reaches
// one may carry an old digest, whatever its names say; anything not known to
// be strong is refused.
TEST(CertificatePolicy, WeakKeysAndSignaturesAreRefusedByTheirPlaceInTheChain) {
  using platform::ChainCertificate;
  const std::string sha256_rsa = "1.2.840.113549.1.1.11", sha1_rsa = "1.2.840.113549.1.1.5";
  // The RSASSA-PSS number does not say which digest was used, so the hash is carried separately,
  // and an empty one counts as too weak.
  const std::string pss = "1.2.840.113549.1.1.10", sha256 = "2.16.840.1.101.3.4.2.1";
  const ChainCertificate leaf{sha256_rsa, "", 2048}, intermediate{sha256_rsa, "", 4096};
  // The key is strong, so only the digest can make this certificate fail.
  const ChainCertificate sha1_anchor{sha1_rsa, "", 4096};
  // The key size is fixed at 2048, so rows built this way differ only in algorithm and hash.
  auto signed_with = [](std::string oid, std::string hash = "") {
    return ChainCertificate{std::move(oid), std::move(hash), 2048};
  };
  struct Case {
    const char* name;
    std::vector<ChainCertificate> chain;
    // This decides whether the last certificate is excused for its digest: leaf and sha1_anchor
    // are accepted up to an anchor with true, but too weak with false. The excuse does not cover
    // key size, so a 1024-bit anchor is refused. An empty chain is accepted.
    bool reaches_anchor;
    CertificateVerdict verdict;
  } cases[] = {
      {"SHA-256 up to an anchor signed with SHA-1",
       {leaf, intermediate, sha1_anchor},
       true,
       CertificateVerdict::kAccepted},
      {"a self-signed anchor alone, SHA-1", {sha1_anchor}, true, CertificateVerdict::kAccepted},
      {"a session resumed, judged when new", {}, true, CertificateVerdict::kAccepted},
      {"ECDSA P-384 and Ed25519",
       {signed_with("1.2.840.10045.4.3.3"), signed_with("1.3.101.112"), intermediate},
       true,
       CertificateVerdict::kAccepted},
      {"RSASSA-PSS with SHA-256",
       {signed_with(pss, sha256), intermediate},
       true,
       CertificateVerdict::kAccepted},
      {"a SHA-1 leaf named like its CA",
       {signed_with(sha1_rsa), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"SHA-1 with RSA by its other number",
       {signed_with("1.3.14.3.2.29"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"RSASSA-PSS with SHA-1",
       {signed_with(pss, "1.3.14.3.2.26"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"RSASSA-PSS with an unreadable hash",
       {signed_with(pss), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"MD2",
       {signed_with("1.2.840.113549.1.1.2"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"MD4",
       {signed_with("1.2.840.113549.1.1.3"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"MD5",
       {signed_with("1.2.840.113549.1.1.4"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"ECDSA with SHA-1",
       {signed_with("1.2.840.10045.4.1"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"DSA with SHA-1",
       {signed_with("1.2.840.10040.4.3"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"an algorithm not known",
       {signed_with("1.2.3.4"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"a SHA-1 intermediate",
       {leaf, signed_with(sha1_rsa), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"SHA-1 at the end of a chain that reaches no anchor",
       {leaf, sha1_anchor},
       false,
       CertificateVerdict::kTooWeak},
      {"an intermediate of 1024 bits the server did not send",
       {leaf, {sha256_rsa, "", 1024}, intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"an anchor of 1024 bits",
       {leaf, {sha256_rsa, "", 1024}},
       true,
       CertificateVerdict::kTooWeak},
  };
  for (const Case& c : cases) {
    platform::ServerCertificates server;
    server.chain = c.chain;
    server.reaches_anchor = c.reaches_anchor;
    // The name always matches, so a refusal can come only from the chain.
    server.dns_names = {"api.example"};
    EXPECT_EQ(judge_server(server, "api.example"), c.verdict) << c.name;
  }
}

// An address is matched against IP address entries alone, on every system;
// a certificate without subject alternative names names nothing (no
// fallback to its common name). Names are matched by libcurl.
TEST(CertificatePolicy, AnAddressIsNamedOnlyByAnAddressEntry) {
  // The length is given because the address contains zero bytes, at which a plain C string would
  // end after the first byte.
  const std::string loopback("\x7f\0\0\x01", 4);
  const std::string loopback6 = std::string(15, '\0') + "\x01";
  struct Case {
    const char* host;
    // Any address entry may match, not just the first, as the row with loopback6 before loopback
    // shows. An address written out as a DNS name does not count.
    std::vector<std::string> dns_names, ip_addresses;
    CertificateVerdict verdict;
  } cases[] = {
      {"127.0.0.1", {}, {loopback}, CertificateVerdict::kAccepted},
      {"127.0.0.1", {"localhost"}, {loopback6, loopback}, CertificateVerdict::kAccepted},
      {"127.0.0.1", {"127.0.0.1"}, {}, CertificateVerdict::kWrongName},
      {"127.0.0.2", {}, {loopback}, CertificateVerdict::kWrongName},
      {"[::1]", {}, {loopback6}, CertificateVerdict::kAccepted},
      {"[::1]", {"::1"}, {loopback}, CertificateVerdict::kWrongName},
      {"127.0.0.1", {}, {}, CertificateVerdict::kWrongName},
      {"api.example", {}, {}, CertificateVerdict::kWrongName},
      {"api.example", {"api.example"}, {}, CertificateVerdict::kAccepted},
  };
  for (const Case& c : cases) {
    platform::ServerCertificates server;
    // The chain stays empty, which the strength check accepts, so the verdict depends on names
    // alone.
    server.reaches_anchor = true;
    server.dns_names = c.dns_names;
    server.ip_addresses = c.ip_addresses;
    EXPECT_EQ(judge_server(server, c.host), c.verdict) << c.host;
  }
}

TEST(CertificatePolicy, ReadsAddressesAsLibcurlWritesThem) {
  struct Case {
    const char* host;
    std::string bytes;
  } cases[] = {
      {"192.0.2.1", std::string("\xc0\0\x02\x01", 4)},
      {"[::1]", std::string(15, '\0') + "\x01"},
      {"[::]", std::string(16, '\0')},
      {"[2001:db8::8:800:200c:417a]",
       std::string("\x20\x01\x0d\xb8\0\0\0\0\0\x08\x08\0\x20\x0c\x41\x7a", 16)},
      {"[1:2:3:4:5:6:7:8]", std::string("\0\1\0\2\0\3\0\4\0\5\0\6\0\7\0\x08", 16)},
      {"[::ffff:192.0.2.1]", std::string(10, '\0') + std::string("\xff\xff\xc0\0\x02\x01", 6)},
      {"[fe80::1%eth0]", "\xfe\x80" + std::string(13, '\0') + "\x01"},
      {"localhost", ""},
      {"256.0.0.1", ""},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"[1::2::3]", ""},
      {"[1:2:3:4:5:6:7]", ""},
      {"[1:2:3:4:5:6:7::8]", ""},
      {"[12345::]", ""},
      {"[1:]", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ip_address_bytes(c.host), c.bytes) << c.host;
}

TEST(UserAgent, NamesTheProgramAndLibcurlVersions) {
  const std::string agent = user_agent();
  // Only the start is compared, because the libcurl version that follows depends on the library in
  // use.
  EXPECT_TRUE(agent.starts_with(std::string("quorvath/") + QUORVATH_VERSION + " libcurl/"))
      << agent;
}

}  // namespace
