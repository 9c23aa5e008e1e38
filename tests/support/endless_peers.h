// Peers that never finish an answer, to hold the program to its own time
// limits: a proxy that refuses CONNECT with 407 and a body that never ends,
// and an HTTPS service that answers a request's headers and then sends empty
// HTTP/2 DATA frames for ever (when the client offers "h2" in ALPN), or an
// HTTP/1.1 body without end. Each serves on loopback until it is destroyed.
#pragma once

#include <atomic>
#include <string>

#include "loopback_server.h"

namespace fake {

class EndlessPeer {
 public:
  enum class Kind { kProxyLoginWithEndlessBody, kHttp2EmptyFrames };

  // `cert_file` and `key_file` are used by the HTTPS service only.
  explicit EndlessPeer(Kind kind, std::string cert_file = {}, std::string key_file = {});

  int port() const { return server_.port(); }
  // Whether any connection reached the endless part.
  bool went_endless() const { return went_endless_; }

 private:
  void serve_proxy(int peer);
  void serve_https(int peer);

  std::string cert_file_;
  std::string key_file_;
  std::atomic<bool> went_endless_{false};
  LoopbackServer server_;  // last: it serves on its thread until it is gone
};

}  // namespace fake
