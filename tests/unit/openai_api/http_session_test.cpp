// How a request that got no usable answer is named, and the User-Agent.
#include "openai_api/http_session.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "openai_api/retry_policy.h"

namespace {

using namespace openai_api;

// How a request that failed is named decides the report and whether it is
// tried again: HTTP/2 and HTTP/1.1 cut-offs alike, and a reply that breaks
// HTTP's rules (headers without end, a header line past libcurl's limit, a
// chunk size past 2^64) is malformed, not a failed connection, in libcurl's
// words for each.
TEST(HttpFailure, IsClassifiedAsTheLearnerWouldNameIt) {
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
      {CURLE_RECV_ERROR, "chunk hex-length longer than 16", Failure::kMalformed, false},  // 8.x
      {static_cast<CURLcode>(100), "Too large response headers: 307201 > 307200",         // 8.6 on
       Failure::kMalformed, false},
      {CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9 when not allowed", Failure::kMalformed,
       false},
      {CURLE_WEIRD_SERVER_REPLY, "", Failure::kMalformed, false},
      {CURLE_RECV_ERROR, "Connection reset by peer", Failure::kConnection, true},
      {CURLE_OPERATION_TIMEDOUT, "", Failure::kTimeout, true},
      {CURLE_COULDNT_CONNECT, "", Failure::kConnection, true},
      {CURLE_PEER_FAILED_VERIFICATION, "", Failure::kCertificate, true},
  };
  for (const Case& c : cases) {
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

TEST(UserAgent, NamesTheProgramAndLibcurlVersions) {
  const std::string agent = user_agent();
  EXPECT_TRUE(agent.starts_with(std::string("quorvath/") + QUORVATH_VERSION + " libcurl/"))
      << agent;
}

}  // namespace
