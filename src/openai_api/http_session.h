// One HTTP connection pool for the whole run: the key check and every chat
// request go through it, so a kept-alive connection (and its TLS session) is
// reused. Requests run on the calling thread; while one waits, the caller's
// tick runs about every 100 ms and a signal ends the wait with Interrupted.
// A body is never held beyond the request's limit, and a request never runs
// past its time limit, whatever the peer sends. TLS is 1.2 or newer, and the
// key goes only to a server whose verified chain and names the program's own
// policy accepts (certificate_policy.h). Giving
// up on a request never waits for a name lookup that hangs.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "openai_api/certificate_policy.h"
#include "openai_api/failure.h"

namespace openai_api {

struct HttpRequest {
  std::string url;
  // The URL's host as the address's one parse gave it (ServiceAddress), for
  // the check of the server's certificate before the key is sent.
  std::string tls_host;
  std::string bearer_token;  // empty: no Authorization header
  std::string json_body;     // empty: GET; otherwise POST of this body
  long connect_timeout_ms = 0;
  long total_timeout_ms = 0;
  // The most decoded bytes of body kept; a longer body ends the transfer,
  // unless drop_past_limit: then the rest is read off the wire and dropped,
  // so that the status stands (body_too_large tells the body is cut).
  size_t max_body_bytes = 0;
  bool drop_past_limit = false;
  bool no_proxy = false;  // connect directly, whatever the proxy variables say
  // Plain http: connect only to this machine or the learner's own networks,
  // judged by the address each new connection is about to reach.
  bool own_networks_only = false;
};

struct HttpResponse {
  int transport_error = 0;  // a CURLcode; 0 when an answer arrived whole
  std::string transport_message;
  // The final answer's status code, from the moment its headers came whole:
  // also when the transfer then failed (a body cut short or broken, or still
  // arriving at the time limit); 0 when no answer's headers came.
  long status = 0;
  long proxy_status = 0;  // the proxy's answer to CONNECT, when one was asked
  bool body_too_large = false;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  // Why the server's certificate was refused, when the decision says.
  CertificateRefusal certificate;
  // The address a connection was refused for (own_networks_only), as a
  // report shows it; "" when none was.
  std::string refused_address;
  // How many times the request went out: libcurl sends it once more by
  // itself, on a fresh connection, when a reused one closes before any
  // byte of the answer. 0 when it never left.
  int sends = 0;

  bool arrived() const { return transport_error == 0; }
  // How the request failed; kNone when an answer arrived, whatever its status.
  Failure failure() const;
};

using WaitTick = std::function<void()>;

// "quorvath/<version> libcurl/<version>", sent with every request.
std::string user_agent();

// Performs `request` on the run's shared pool. Never throws for a failed
// request (see HttpResponse); throws platform::Interrupted on a signal.
HttpResponse perform(const HttpRequest& request, const WaitTick& tick = {});

}  // namespace openai_api
