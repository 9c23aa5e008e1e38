#include "openai_api/http_session.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "openai_api/certificate_policy.h"
#include "openai_api/endpoint.h"
#include "openai_api/key_log.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/tls_chain.h"
#include "text/unicode.h"

namespace openai_api {

namespace {

constexpr int POLL_SLICE_MS = 100;
// How long reading the certificates of a refused server may take.
constexpr long PRESENTED_CHAIN_TIMEOUT_MS = 3'000;
constexpr std::string_view CERTINFO_PEM_FIELD = "Cert:";
// CURLE_TOO_LARGE, which libcurl 7.88's headers do not name yet.
constexpr int CURL_TOO_LARGE = 100;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's global state, one multi handle (which owns the connection cache)
// and one easy handle (which keeps the TLS session cache), for the process.
class Pool {
 public:
  Pool() {
    protect_key_log();  // libcurl opens the file as it starts
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl init");
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (multi_ == nullptr || easy_ == nullptr) throw std::runtime_error("curl init");
  }
  ~Pool() {
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    curl_global_cleanup();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  CURLM* multi() const { return multi_; }
  CURL* easy() const { return easy_; }

  // Asks for new handles before the next request: no connection and no TLS
  // session of the refused server is kept to be reused or resumed, since a
  // reused connection and a resumed session are not judged again.
  void forget_connections() { stale_ = true; }
  void renew_if_asked() {
    if (!stale_) return;
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (multi_ == nullptr || easy_ == nullptr) throw std::runtime_error("curl init");
    stale_ = false;
  }

 private:
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  bool stale_ = false;
};

Pool& pool() {
  static Pool instance;
  return instance;
}

// The easy handle is part of the multi handle's work only while alive, so an
// interruption never leaves it attached.
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) throw std::runtime_error("curl multi");
  }
  ~Attached() { curl_multi_remove_handle(multi_, easy_); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

// The handle points into the caller's frame while a request runs; this drops
// those pointers on every way out, keeping connections and TLS sessions.
class ForgetRequest {
 public:
  explicit ForgetRequest(CURL* easy) : easy_(easy) {}
  ~ForgetRequest() { curl_easy_reset(easy_); }
  ForgetRequest(const ForgetRequest&) = delete;
  ForgetRequest& operator=(const ForgetRequest&) = delete;

 private:
  CURL* easy_;
};

using Clock = std::chrono::steady_clock;

// The request's own time limit. libcurl 7.88 lets some peers keep a transfer
// busy past its CURLOPT_TIMEOUT (a proxy's endless 407 body, endless empty
// HTTP/2 frames), so the program keeps the limit itself as well.
class Deadline {
 public:
  explicit Deadline(long limit_ms)
      : limited_(limit_ms > 0), at_(Clock::now() + std::chrono::milliseconds(limit_ms)) {}
  bool passed() {
    if (limited_ && Clock::now() >= at_) passed_ = true;
    return passed_;
  }
  bool was_passed() const { return passed_; }

 private:
  bool limited_;
  Clock::time_point at_;
  bool passed_ = false;
};

// Whether the transfer must end now: a signal arrived or its time is up.
bool must_stop(Deadline& deadline) {
  return platform::is_interrupted() || deadline.passed();
}

// What the callbacks need: where the body goes, how much of it, and when to
// stop; the handle and the address, to judge the server before the request.
struct BodySink {
  HttpResponse* response;
  size_t max_bytes;
  bool drop_past_limit;
  Deadline* deadline;
  CURL* easy;
  const HttpRequest* request;
  bool new_connection = false;  // a socket was opened for this request
  bool request_sent = false;    // past the connection, its proxy and TLS
  CertificateRefusal refusal;
  std::string refused_address;  // an address not connected to (own_networks_only)
};

// Returning less than it was given makes libcurl stop the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (must_stop(*sink->deadline)) return 0;
  if (sink->response->body_too_large) return n;  // dropping the rest
  if (sink->response->body.size() + n > sink->max_bytes) {
    sink->response->body_too_large = true;
    return sink->drop_past_limit ? n : 0;
  }
  sink->response->body.append(data, n);
  return n;
}

// Called often during a transfer, also while no data moves: a signal or the
// deadline ends it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return must_stop(*static_cast<BodySink*>(user)->deadline) ? 1 : 0;
}

// The CA file the connection trusts instead of the system's stores: the
// name OpenSSL-based tools read, which libcurl alone would ignore.
std::string trusted_file() {
  return platform::get_variable("SSL_CERT_FILE").value_or("");
}

// The address a socket is about to reach, as its 4 or 16 bytes: a
// sockaddr_in keeps it 4 bytes in, a sockaddr_in6 8 bytes in, on every
// system; libcurl's storage behind `addr` holds the whole structure.
std::string connected_address(const curl_sockaddr& address) {
  const auto* raw = reinterpret_cast<const char*>(&address.addr);
  if (address.family == AF_INET && address.addrlen >= 8) return std::string(raw + 4, 4);
  if (address.family == AF_INET6 && address.addrlen >= 24) return std::string(raw + 8, 16);
  return {};
}

// Every new connection is judged in before_request; a reused one was judged
// when it was new. In the clear, the address itself is judged first, before
// anything is sent: a name may lead anywhere, and DNS may change its mind.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* sink = static_cast<BodySink*>(user);
  if (sink->request->own_networks_only) {
    const std::string bytes = connected_address(*address);
    if (address_scope(bytes) == AddressScope::kElsewhere) {
      sink->refused_address = bytes.empty() ? "?" : address_text(bytes);
      return CURL_SOCKET_BAD;
    }
  }
  sink->new_connection = true;
  return ::socket(address->family, address->socktype, address->protocol);
}

// Before each new connection's handshake: the TLS library's own refusals are
// kept with their place in the chain, which its error text does not give.
CURLcode on_tls_context(CURL*, void* tls_context, void*) {
  platform::watch_library_verification(tls_context);
  return CURLE_OK;
}

// Runs once the connection stands and before anything of the request (the
// key) is sent: the chain the TLS library verified and the names of the
// server's certificate are judged here, and a server that fails ends it.
int before_request(void* user, char*, char*, int, int) {
  auto* sink = static_cast<BodySink*>(user);
  if (!sink->new_connection || sink->request->url.rfind("https://", 0) != 0) {
    sink->request_sent = true;
    ++sink->response->sends;
    return CURL_PREREQFUNC_OK;
  }
  const curl_tlssessioninfo* tls = nullptr;
  std::optional<platform::ServerCertificates> server;
  if (curl_easy_getinfo(sink->easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls != nullptr &&
      tls->backend != CURLSSLBACKEND_NONE)
    server = platform::server_certificates(tls->internals, trusted_file());
  // What cannot be read cannot be judged: the key stays.
  if (server) {
    sink->refusal = judge_server(*server, sink->request->tls_host);
  } else {
    sink->refusal.reason = CertificateRefusal::Reason::kUnreadable;
    sink->refusal.by_own_rules = true;
  }
  if (sink->refusal.refused()) return CURL_PREREQFUNC_ABORT;
  sink->request_sent = true;
  ++sink->response->sends;
  return CURL_PREREQFUNC_OK;
}

// Also the headers of a proxy's answer to CONNECT, which may never end.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  if (must_stop(*sink->deadline)) return 0;
  HttpResponse* response = sink->response;
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    response->headers.clear();  // a new (possibly final) response begins
  } else if (text::trim(line).empty()) {
    // The end of a header block. Before the request, it was a proxy's
    // answer to CONNECT; a 1xx is not the answer either.
    long code = 0;
    curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &code);
    if (sink->request_sent && code >= 200) response->status = code;
  } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
    response->headers[text::to_lower(text::trim(line.substr(0, colon)))] =
        text::trim(line.substr(colon + 1));
  }
  return size * count;
}

void set_trusted_certificates(CURL* easy, const HttpRequest& request) {
  const std::string file = trusted_file();
  if (!file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, file.c_str());
  if (const auto dir = platform::get_variable("SSL_CERT_DIR"); dir && !dir->empty())
    curl_easy_setopt(easy, CURLOPT_CAPATH, dir->c_str());
  // Where libcurl would match an IP address against DNS names (and never
  // against IP address entries), before_request's check is the name check.
  if (!ip_address_bytes(request.tls_host).empty() &&
      !platform::library_matches_ip_addresses(!file.empty()))
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
}

HeaderList make_headers(const HttpRequest& request) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& header) {
    curl_slist* grown = curl_slist_append(list, header.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(list);
      throw std::bad_alloc();
    }
    list = grown;
  };
  if (!request.bearer_token.empty()) add("Authorization: Bearer " + request.bearer_token);
  if (!request.json_body.empty()) add("Content-Type: application/json");
  add("Expect:");  // no 100-continue round trip before a larger body
  return HeaderList(list);
}

void configure(CURL* easy, const HttpRequest& request, const curl_slist* headers, BodySink& sink,
               char* error_buffer) {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  if (request.no_proxy) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  // A lookup that hangs must not hold up Ctrl-C or a time-out: when a
  // transfer ends, its resolver thread is left to finish on its own.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  static const std::string agent = user_agent();
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // HTTP/1.1 only. libcurl 7.88 reads HTTP/2 frames in a loop that returns
  // only when the socket runs dry, so a peer sending endless empty frames
  // held a request, Ctrl-C and every limit for minutes. One request at a time
  // on a kept-alive connection gains nothing from HTTP/2.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // Windows' TLS checks revocation and fails when the list cannot be fetched,
  // as behind many company proxies; a certificate known to be revoked still
  // fails. (Other TLS libraries ignore this option.)
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  // Windows' TLS would otherwise still agree to TLS 1.0 and 1.1.
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (request.connect_timeout_ms > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  if (request.total_timeout_ms > 0)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
  if (!request.json_body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.json_body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.json_body.size()));
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, before_request);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &sink);
  set_trusted_certificates(easy, request);
  // Only OpenSSL-based libcurl takes it; Schannel's says CURLE_NOT_BUILT_IN.
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, on_tls_context);
}

// Drives the transfer until it ends or its deadline passes; returns its
// result code.
CURLcode run_to_completion(CURLM* multi, CURL* easy, Deadline& deadline, const WaitTick& tick) {
  Attached attached(multi, easy);
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
    }
    platform::throw_if_interrupted();
    if (deadline.passed()) return CURLE_OPERATION_TIMEDOUT;
    curl_multi_poll(multi, nullptr, 0, POLL_SLICE_MS, nullptr);
    platform::throw_if_interrupted();
    if (tick) tick();
  }
}

int stop_on_signal(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return platform::is_interrupted() ? 1 : 0;
}

// The certificates a refused server presents, its own first, read over a
// handshake of their own that verifies nothing and is followed by nothing
// (no request, so no key): only to name what the verifying handshake's
// refusal left open (Schannel's "not time valid" says neither which date
// nor which certificate). A signal or PRESENTED_CHAIN_TIMEOUT_MS ends it.
std::vector<platform::PresentedCertificate> presented_chain(const HttpRequest& request) {
  const std::unique_ptr<CURL, EasyDeleter> owner(curl_easy_init());
  CURL* easy = owner.get();
  if (easy == nullptr) return {};
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(easy, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, PRESENTED_CHAIN_TIMEOUT_MS);
  if (request.no_proxy) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, stop_on_signal);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_certinfo* info = nullptr;
  if (curl_easy_perform(easy) != CURLE_OK ||
      curl_easy_getinfo(easy, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr)
    return {};
  std::vector<platform::PresentedCertificate> presented;
  for (int i = 0; i < info->num_of_certs; ++i) {
    for (const curl_slist* field = info->certinfo[i]; field != nullptr; field = field->next) {
      const std::string_view text = field->data;
      if (!text.starts_with(CERTINFO_PEM_FIELD)) continue;
      if (auto read = platform::read_presented_certificate(
              std::string(text.substr(CERTINFO_PEM_FIELD.size()))))
        presented.push_back(std::move(*read));
    }
  }
  return presented;
}

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What OpenSSL says when the two sides share no TLS version, and what
// Schannel says when the peer ends the handshake with an alert (most often
// for the same reason) or offers nothing it accepts.
bool names_tls_version(const std::string& message) {
  static constexpr const char* PHRASES[] = {
      "unsupported protocol",       "protocol version",
      "no protocols available",     "version too low",
      "SEC_E_ILLEGAL_MESSAGE",      "SEC_E_ALGORITHM_MISMATCH",
      "SEC_E_UNSUPPORTED_FUNCTION",
  };
  for (const char* phrase : PHRASES)
    if (message.find(phrase) != std::string::npos) return true;
  return false;
}

// What libcurl says when a reply breaks HTTP's rules, under error codes it
// also gives for a connection that failed.
bool names_broken_reply(const std::string& message) {
  static constexpr const char* PHRASES[] = {
      "response headers",  // more headers than libcurl keeps
      "chunked-encoding",  // a chunk size that is no number, or past 2^64 (libcurl 7.88)
      "chunk hex-length",  // the same, as libcurl 8 says it
      "HTTP/0.9",          // no status line at all
  };
  for (const char* phrase : PHRASES)
    if (message.find(phrase) != std::string::npos) return true;
  return false;
}

}  // namespace

Failure HttpResponse::failure() const {
  if (arrived()) return Failure::kNone;
  if (!refused_address.empty()) return Failure::kOutsideOwnNetworks;
  // A body dropped past its limit ends nothing: only a transfer it ended counts.
  if (body_too_large && transport_error == CURLE_WRITE_ERROR) return Failure::kTooLarge;
  // Headers past libcurl's limit: CURLE_TOO_LARGE from libcurl 8.6 on, which
  // the program meets at run time (Debian 13) even when built against 7.88.
  if (transport_error == CURL_TOO_LARGE) return Failure::kMalformed;
  switch (transport_error) {
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::kTimeout;
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2_STREAM:  // HTTP/2's word for a reply that stopped mid-way
      return Failure::kCutOff;
    case CURLE_OUT_OF_MEMORY:  // what libcurl says of a header line past its own limit
    case CURLE_WEIRD_SERVER_REPLY:
      return Failure::kMalformed;
    case CURLE_RECV_ERROR:
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (names_broken_reply(transport_message)) return Failure::kMalformed;
      return proxy_status != 0 && proxy_status != 200 ? Failure::kProxy : Failure::kConnection;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return Failure::kProxy;
    case CURLE_SSL_CONNECT_ERROR:
      return names_tls_version(transport_message) ? Failure::kTlsVersion : Failure::kCertificate;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return Failure::kCertificate;
    default:
      return proxy_status != 0 && proxy_status != 200 ? Failure::kProxy : Failure::kConnection;
  }
}

std::string user_agent() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  return std::string("quorvath/") + QUORVATH_VERSION + " libcurl/" + curl->version;
}

HttpResponse perform(const HttpRequest& request, const WaitTick& tick) {
  Pool& p = pool();
  p.renew_if_asked();
  HttpResponse response;
  Deadline deadline(request.total_timeout_ms);
  BodySink sink{&response,
                request.max_body_bytes,
                request.drop_past_limit,
                &deadline,
                p.easy(),
                &request,
                false,
                false,
                {},
                {}};
  char error_buffer[CURL_ERROR_SIZE] = {};
  const HeaderList headers = make_headers(request);
  configure(p.easy(), request, headers.get(), sink, error_buffer);
  const ForgetRequest forget(p.easy());
  CURLcode result = run_to_completion(p.multi(), p.easy(), deadline, tick);
  platform::throw_if_interrupted();  // a callback may have ended the transfer for it
  curl_easy_getinfo(p.easy(), CURLINFO_HTTP_CONNECTCODE, &response.proxy_status);
  if (deadline.was_passed() && result != CURLE_OK) {
    result = CURLE_OPERATION_TIMEDOUT;
    error_buffer[0] = '\0';
  }
  if (sink.refusal.refused()) {
    p.forget_connections();
    result = CURLE_PEER_FAILED_VERIFICATION;
    response.certificate = sink.refusal;
    if (sink.refusal.verdict() == CertificateVerdict::kTooWeak)
      std::snprintf(error_buffer, CURL_ERROR_SIZE,
                    "the server's certificate chain is too weak (RSA under %ld bits, or a "
                    "signature not known to be strong), or could not be read",
                    MIN_RSA_BITS);
    else
      std::snprintf(error_buffer, CURL_ERROR_SIZE,
                    "the server's certificate does not name %s in its subject alternative names",
                    request.tls_host.c_str());
  }
  // Refused addresses decide only when no address of the learner's own was
  // tried: a name that also leads home, with no server there yet, is a
  // server to start, as for an address written out.
  if (result != CURLE_OK && !sink.refused_address.empty() && !sink.new_connection) {
    response.transport_error = result;
    response.refused_address = sink.refused_address;
    response.transport_message = "not connected to " + sink.refused_address +
                                 ", outside this machine and the learner's own networks";
    return response;
  }
  if (result != CURLE_OK) {
    response.transport_error = result;
    response.transport_message =
        error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
    if (!response.certificate.refused() && response.failure() == Failure::kCertificate) {
      response.certificate =
          refusal_in_library_message(response.transport_message, request.tls_host);
      if (const std::optional<platform::LibraryRefusal> where = platform::last_library_refusal())
        response.certificate = with_library_place(response.certificate, *where);
      if (wants_presented_chain(response.certificate)) {
        response.certificate =
            explained_by_presented(response.certificate, presented_chain(request), seconds_now());
        platform::throw_if_interrupted();
      }
    }
    return response;
  }
  curl_easy_getinfo(p.easy(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace openai_api
