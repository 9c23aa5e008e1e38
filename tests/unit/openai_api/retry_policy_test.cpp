// Which failed chat requests are tried again, and after how long.
#include "openai_api/retry_policy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>

namespace {

using namespace openai_api;

// Stands for a request that was answered, so no transport error is set. Header names are given in
// lower case throughout, and a std::map with its default order treats names that differ in case as
// different keys.
HttpResponse answered(long status, std::map<std::string, std::string> headers = {}) {
  HttpResponse r;
  r.status = status;
  r.headers = std::move(headers);
  return r;
}

// The x-should-retry header overrules the status in both directions: "true" makes a 400 retried
// and "false" stops a 503. Any other value, such as "maybe", leaves the decision to the status.
TEST(RetryPolicy, RetriesTransientFailuresOnly) {
  HttpResponse dropped;
  dropped.transport_error = CURLE_GOT_NOTHING;
  EXPECT_TRUE(should_retry(dropped));
  for (long s : {408L, 409L, 429L, 500L, 502L, 503L, 504L})
    EXPECT_TRUE(should_retry(answered(s))) << s;
  for (long s : {400L, 401L, 403L, 404L, 422L}) EXPECT_FALSE(should_retry(answered(s))) << s;
  EXPECT_TRUE(should_retry(answered(400, {{"x-should-retry", "true"}})));
  EXPECT_FALSE(should_retry(answered(503, {{"x-should-retry", "false"}})));
  EXPECT_TRUE(should_retry(answered(503, {{"x-should-retry", "maybe"}})));
}

// The back-off starts at 500 ms and doubles with each retry done, reaching the 8000 ms cap at the
// fourth doubling. Jitter only shortens it: 0.999 of a quarter takes 249.75 ms off 1000, leaving
// 750 in whole milliseconds. A usable header wait is taken exactly, jitter or not, and zero means
// at once; an unusable one falls back to the back-off.
TEST(RetryPolicy, WaitsAsTheServiceAsksOrBacksOff) {
  // A fixed time makes the wait for a date header exact.
  const std::time_t now = 1'800'000'000;
  struct Case {
    const char* name;
    HttpResponse response;
    int retries_done;
    double jitter;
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

  char date[64];
  const std::time_t later = now + 7;
  // HTTP dates need English day and month names, which %a and %b give in the "C" locale a program
  // starts in. The result is 29 characters, well within the buffer.
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&later));
  EXPECT_EQ(retry_delay_ms(answered(503, {{"retry-after", date}}), 0, 0.0, now), 7000);
}

TEST(RetryPolicy, NeitherAnEmptyAccountNorAnOversizedReplyNorAnAddressOutsideIsRetried) {
  HttpResponse no_credit = answered(429);
  no_credit.body =
      R"({"error":{"message":"You exceeded your current quota","code":"insufficient_quota"}})";
  EXPECT_FALSE(should_retry(no_credit));
  HttpResponse old_no_credit = answered(429);
  // Here "code" is null and only "type" names the empty account, so both fields have to be looked
  // at.
  old_no_credit.body =
      R"({"error":{"message":"You exceeded your current quota","type":"insufficient_quota","code":null}})";
  EXPECT_FALSE(should_retry(old_no_credit));
  // Same status as the two above, so it is the body that separates a limit that passes from an
  // account without credit.
  HttpResponse rate_limited = answered(429);
  rate_limited.body = R"({"error":{"message":"Rate limit reached","code":"rate_limit_exceeded"}})";
  EXPECT_TRUE(should_retry(rate_limited));
  HttpResponse too_large;
  // The error libcurl reports when the write callback refuses data; the flag below says that the
  // size was the reason.
  too_large.transport_error = CURLE_WRITE_ERROR;
  too_large.body_too_large = true;
  EXPECT_FALSE(should_retry(too_large));
  // A name that led outside the learner's networks leads there again.
  for (int error : {CURLE_COULDNT_CONNECT, CURLE_OPERATION_TIMEDOUT, CURLE_RECV_ERROR}) {
    HttpResponse led_outside;
    led_outside.transport_error = error;
    led_outside.refused_address = "203.0.113.5";
    EXPECT_FALSE(should_retry(led_outside)) << error;
    // With the address cleared and the same error kept, the request is retried, which shows that
    // the address alone stopped it.
    led_outside.refused_address.clear();
    EXPECT_TRUE(should_retry(led_outside)) << error;
  }
}

}  // namespace
