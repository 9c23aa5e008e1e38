// What the TLS library verified about a server, read from its own session:
// the chain it built (leaf first, trust anchor last) and the names the
// server's certificate holds. The chain is the verified one, not the one the
// server sent: the system completes a chain from its own stores. libcurl's
// OpenSSL back end on POSIX systems, Schannel on Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ChainCertificate {
  std::string signature_algorithm;  // its signature's algorithm, as a dotted OID
  std::string signature_hash;       // for RSASSA-PSS, its hash's dotted OID; else empty
  long rsa_bits = 0;                // the size of its key when that is RSA; else 0
  long ec_bits = 0;                 // the size of its key when that is an elliptic curve; else 0
};

struct ServerCertificates {
  // Empty when the session was resumed: no chain was built for it then.
  std::vector<ChainCertificate> chain;
  bool reaches_anchor = false;  // the chain's last certificate is a trust anchor
  // The server certificate's subject alternative names.
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;  // 4 or 16 bytes each, as in the certificate
};

// What was verified for the TLS session `session` (what libcurl gives for
// CURLINFO_TLS_SSL_PTR: an SSL* for OpenSSL, a CtxtHandle* for Schannel),
// where `trusted_file` (empty for the system's stores) is the CA file the
// connection trusts. Nothing when the session cannot be read.
std::optional<ServerCertificates> server_certificates(void* session,
                                                      const std::string& trusted_file);

// Where the TLS library's own verification refused a chain during a
// handshake, and the certificate it refused there: what its error text does
// not say. The chain is gone once the handshake failed, so it is kept as the
// library verifies.
struct LibraryRefusal {
  size_t depth = 0;        // 0: the server's own certificate
  bool at_anchor = false;  // the top of the chain as built: its trust anchor
  ChainCertificate certificate;
};

// Called with the TLS library's context before each new connection's
// handshake (what libcurl gives its CURLOPT_SSL_CTX_FUNCTION: an SSL_CTX*
// for OpenSSL); from then on, the first certificate its verification refuses
// is kept for last_library_refusal. Windows' Schannel has no such context,
// and libcurl never calls for it there.
void watch_library_verification(void* tls_context);

// That refusal, for the handshake last watched on this thread; nothing when
// its verification refused none.
std::optional<LibraryRefusal> last_library_refusal();

// A certificate as a server presented it, read from PEM, with its validity
// in seconds since 1970 (UTC).
struct PresentedCertificate {
  ChainCertificate certificate;
  std::int64_t not_before = 0;
  std::int64_t not_after = 0;
  // Its subject names its issuer, as a root's does: for naming the
  // certificate in a report, never for trusting it.
  bool self_issued = false;
};

// `pem` (one "-----BEGIN CERTIFICATE-----" block) read; nothing when it is
// not a certificate.
std::optional<PresentedCertificate> read_presented_certificate(const std::string& pem);

// Whether libcurl's own check of the server's name reads IP address entries
// when the address is an IP: not on Windows with a CA file of one's own,
// where libcurl 7.88 compares the address with DNS names alone.
bool library_matches_ip_addresses(bool with_trusted_file);

}  // namespace platform
