/*
 * Writes the opening of a well-formed answer, then filler until a write fails or the server is
 * stopping. The constructor chooses one of two handlers, and LoopbackServer hands it each
 * connected socket. The HTTPS handler lets ALPN decide the protocol; for HTTP/2 it builds and
 * parses frames by hand and decodes no request headers. went_endless_ is set between the opening
 * and the first filler, so a test that sees it true knows the opening was written.
 */
#include "endless_peers.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fake {

namespace {

constexpr std::string_view HTTP2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr uint8_t FRAME_DATA = 0x0;
constexpr uint8_t FRAME_HEADERS = 0x1;
constexpr uint8_t FRAME_SETTINGS = 0x4;
constexpr uint8_t FLAG_ACK = 0x1;
constexpr uint8_t FLAG_END_HEADERS = 0x4;
constexpr uint8_t STATUS_200_INDEXED = 0x88;  // HPACK static table entry 8, ":status: 200"
constexpr size_t FRAME_HEADER_BYTES = 9;

// The 9-byte header is a 24-bit payload length, most significant byte first, then type, flags and
// stream. The length leaves out the header itself: a 1-byte payload gives 00 00 01.
std::string frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload = {}) {
  std::string bytes;
  const size_t n = payload.size();
  bytes += static_cast<char>((n >> 16) & 0xff);
  bytes += static_cast<char>((n >> 8) & 0xff);
  bytes += static_cast<char>(n & 0xff);
  bytes += static_cast<char>(type);
  bytes += static_cast<char>(flags);
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((stream >> shift) & 0x7f);
  bytes += payload;
  return bytes;
}

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// HTTP/2 when the client offers it; otherwise no ALPN, and HTTP/1.1 follows.
int select_h2(SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* in,
              unsigned int in_len, void*) {
  static const unsigned char h2[] = {2, 'h', '2'};
  unsigned char* chosen = nullptr;
  // When nothing matches, the function can still point `chosen` at a fallback, so `out` is set
  // only after a real match.
  if (SSL_select_next_proto(&chosen, out_len, h2, sizeof h2, in, in_len) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

bool speaks_h2(SSL* ssl) {
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &protocol, &length);
  // The length is tested first because `protocol` is null when no ALPN was agreed.
  return length == 2 && protocol[0] == 'h' && protocol[1] == '2';
}

// Reads exactly `n` bytes; false when the peer went away.
bool read_exactly(SSL* ssl, std::string& into, size_t n) {
  into.resize(n);
  size_t got = 0;
  while (got < n) {
    // SSL_read may return less than asked, at most one record, hence the loop. With `n` 0 nothing
    // is read and the result is true, as an empty payload needs.
    const int r = SSL_read(ssl, into.data() + got, static_cast<int>(n - got));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Partial writes are not enabled, so SSL_write succeeds only for the whole buffer.
bool write_all(SSL* ssl, std::string_view bytes) {
  return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

}  // namespace

EndlessPeer::EndlessPeer(Kind kind, std::string cert_file, std::string key_file)
    : cert_file_(std::move(cert_file)),
      key_file_(std::move(key_file)),
      server_([this, kind](int peer) {
        if (kind == Kind::kProxyLoginWithEndlessBody) {
          serve_proxy(peer);
        } else {
          serve_https(peer);
        }
      }) {}

void EndlessPeer::serve_proxy(int peer) {
  char request[4096];
  (void)::recv(peer, request, sizeof request, 0);  // CONNECT and its headers
  // The promised length keeps a client that drains the refused body reading.
  const std::string head =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
      "realm=\"corp\"\r\nContent-Length: 999999999999\r\n\r\n";
  if (::send(peer, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
  went_endless_ = true;
  const std::string filler(16 * 1024, 'x');
  while (!server_.stopping() && ::send(peer, filler.data(), filler.size(), MSG_NOSIGNAL) > 0) {
  }
}

// Just enough HTTP/2 to answer one request's headers: then empty DATA frames,
// which cost no flow-control window, without end.
void EndlessPeer::serve_https(int peer) {
  const std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), cert_file_.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), key_file_.c_str(), SSL_FILETYPE_PEM) != 1)
    return;
  SSL_CTX_set_alpn_select_cb(ctx.get(), select_h2, nullptr);
  const std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx.get()));
  SSL_set_fd(ssl.get(), peer);
  if (SSL_accept(ssl.get()) != 1) return;
  std::string bytes;
  if (!speaks_h2(ssl.get())) {  // the same trap in HTTP/1.1: a body without end
    char request[4096];
    (void)SSL_read(ssl.get(), request, sizeof request);
    if (!write_all(ssl.get(), "HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n")) return;
    went_endless_ = true;
    const std::string filler(16 * 1024, 'x');
    while (!server_.stopping() && write_all(ssl.get(), filler)) {
    }
    return;
  }
  if (!read_exactly(ssl.get(), bytes, HTTP2_PREFACE.size()) || bytes != HTTP2_PREFACE) return;
  // The server's side must open with SETTINGS too; an empty one keeps every default.
  if (!write_all(ssl.get(), frame(FRAME_SETTINGS, 0, 0))) return;
  for (;;) {
    if (!read_exactly(ssl.get(), bytes, FRAME_HEADER_BYTES)) return;
    const size_t length = (static_cast<uint8_t>(bytes[0]) << 16) |
                          (static_cast<uint8_t>(bytes[1]) << 8) | static_cast<uint8_t>(bytes[2]);
    const uint8_t type = static_cast<uint8_t>(bytes[3]);
    const uint8_t flags = static_cast<uint8_t>(bytes[4]);
    uint32_t stream = 0;
    for (int i = 5; i < 9; ++i) stream = (stream << 8) | static_cast<uint8_t>(bytes[i]);
    stream &= 0x7fffffff;
    std::string payload;
    // Read even when unused: the next frame header starts right after it.
    if (!read_exactly(ssl.get(), payload, length)) return;
    // An ACK is not acknowledged in turn.
    if (type == FRAME_SETTINGS && (flags & FLAG_ACK) == 0) {
      if (!write_all(ssl.get(), frame(FRAME_SETTINGS, FLAG_ACK, 0))) return;
    } else if (type == FRAME_HEADERS) {
      const std::string status(1, static_cast<char>(STATUS_200_INDEXED));
      // END_STREAM is left out here and in the DATA frames, so the client keeps waiting for the
      // rest of the body.
      if (!write_all(ssl.get(), frame(FRAME_HEADERS, FLAG_END_HEADERS, stream, status))) return;
      went_endless_ = true;
      const std::string empty = frame(FRAME_DATA, 0, stream);
      std::string many;
      // 512 frames of 9 bytes make 4,608 bytes for each write.
      for (int i = 0; i < 512; ++i) many += empty;
      while (!server_.stopping() && write_all(ssl.get(), many)) {
      }
      return;
    }
  }
}

}  // namespace fake
