/*
 * Listens on a loopback port chosen by the kernel and serves connections one after another on a
 * single thread, which the destructor ends through stopping_ and a shutdown of the listener.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace fake {

LoopbackServer::LoopbackServer(std::function<void(int peer)> serve) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero here, so bind picks a free port and getsockname writes it back into
  // address.
  socklen_t len = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), len) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &len) != 0)
    throw std::runtime_error("loopback server: cannot listen");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this, serve = std::move(serve)] {
    for (;;) {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (stopping_ || peer < 0) {
        if (peer >= 0) ::close(peer);
        return;
      }
      ++connections_;
      serve(peer);
      ::close(peer);
    }
  });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
  // Join also waits for a serve call in progress, so serve has to return once stopping() is true.
  thread_.join();
  ::close(listener_);
}

}  // namespace fake
