// A TCP listener on 127.0.0.1 at a free port that hands each connection, one
// at a time on a thread of its own, to a function, then closes it: the base
// of the test peers that speak raw bytes. Stops when destroyed.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace fake {

class LoopbackServer {
 public:
  // `serve` gets the connected socket; it is closed after `serve` returns.
  explicit LoopbackServer(std::function<void(int peer)> serve);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_; }
  // True once the server is being destroyed: a `serve` that loops ends then.
  bool stopping() const { return stopping_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace fake
