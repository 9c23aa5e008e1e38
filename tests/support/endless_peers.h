// Peers that never finish an answer, to hold the program to its own time
// limits: a proxy that refuses CONNECT with 407 and a body that never ends,
// and an HTTPS service that answers a request's headers and then sends empty
// HTTP/2 DATA frames for ever (when the client offers "h2" in ALPN), or an
// HTTP/1.1 body without end. Each serves on loopback until it is destroyed.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace fake {

class EndlessPeer {
 public:
  enum class Kind { kProxyLoginWithEndlessBody, kHttp2EmptyFrames };

  // `cert_file` and `key_file` are used by the HTTP/2 service only.
  explicit EndlessPeer(Kind kind, std::string cert_file = {}, std::string key_file = {});
  ~EndlessPeer();
  EndlessPeer(const EndlessPeer&) = delete;
  EndlessPeer& operator=(const EndlessPeer&) = delete;

  int port() const { return port_; }
  // Connections accepted, and whether any reached the endless part.
  int connections() const { return connections_; }
  bool went_endless() const { return went_endless_; }

 private:
  void serve(int peer);
  void serve_proxy(int peer);
  void serve_http2(int peer);

  Kind kind_;
  std::string cert_file_;
  std::string key_file_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> went_endless_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace fake
