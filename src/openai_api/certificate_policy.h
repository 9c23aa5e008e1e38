// Which servers the key is never sent to, whatever the TLS library accepted:
// Windows' own TLS still takes a 1024-bit RSA key and SHA-1 signatures from
// a trusted authority, and libcurl's name checks differ between its back
// ends. Pure: it judges what platform::server_certificates read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tls_chain.h"

namespace openai_api {

inline constexpr long MIN_RSA_BITS = 2048;

enum class CertificateVerdict {
  kAccepted,
  kTooWeak,    // an RSA key under MIN_RSA_BITS, or a signature not known to be strong
  kWrongName,  // no subject alternative names, or none that names the address
};

// Why a server was refused, as the decision that refused it knows it: the
// program's own check, or the TLS library's words.
struct CertificateRefusal {
  enum class Reason {
    kNone,             // not refused, or the reason is not known
    kWrongName,        // the certificate names another host than `host`
    kNoNames,          // no subject alternative names at all
    kExpired,          // past its validity
    kNotYetValid,      // before its validity
    kOutsideValidity,  // one of the two, the library does not say which
    kUntrusted,        // no path to a trusted root
    kWeakKey,          // an RSA key under MIN_RSA_BITS
    kWeakSignature,    // a signature not known to be strong
    kBadSignature,     // a signature the library could not verify, it does not say where
    kUnreadable,       // the chain could not be read, so not judged
  };
  Reason reason = Reason::kNone;
  std::string host;  // kWrongName: the name or address asked for
  // kWeakKey, kWeakSignature, kExpired, kNotYetValid: where, when the
  // program's check or the library's verification said.
  bool position_known = false;
  size_t position = 0;  // 0: the server's own certificate
  bool at_anchor = false;
  long rsa_bits = 0;      // kWeakKey, an RSA key
  long ec_bits = 0;       // kWeakKey, an elliptic-curve key
  std::string signature;  // kWeakSignature: "SHA-1", "MD5", … or the algorithm's number
  // Whether the program's own rules decided (rather than the TLS library's).
  bool by_own_rules = false;

  bool refused() const { return reason != Reason::kNone; }
  CertificateVerdict verdict() const;
};

// Every certificate of the verified chain must have no RSA key under
// MIN_RSA_BITS, and every one but a trust anchor at its end a signature
// known to be strong (SHA-2 or SHA-3 with RSA, RSASSA-PSS or ECDSA, or
// EdDSA): an anchor is trusted for itself, its own signature never checked.
// A resumed session has no chain; it was judged when it was new. The server
// certificate must have subject alternative names, and for an address given
// as an IP, an IP address entry equal to it; a name is left to libcurl.
// Returns the first refusal found, or none.
CertificateRefusal judge_server(const platform::ServerCertificates& server, std::string_view host);

// The reason the TLS library gave in its error text for refusing `host`'s
// certificate (OpenSSL's and Schannel's words, as libcurl passes them on);
// kNone when the text names none of them.
CertificateRefusal refusal_in_library_message(std::string_view message, std::string_view host);

// `refusal` (the library's words) with the place and the certificate that
// the library's verification refused, for a weak key or signature (what and
// where, as the program's own check would say it) or a date (where).
CertificateRefusal with_library_place(CertificateRefusal refusal,
                                      const platform::LibraryRefusal& where);

// Whether what the server presents can make `refusal` precise where the
// library's words leave it open: which of its validity dates, which
// signature.
bool wants_presented_chain(const CertificateRefusal& refusal);

// `refusal` made precise with the certificates the server presents (its
// own first): a validity that has not begun or has ended, at `now` (seconds
// since 1970), and the signature not known to be strong, each with its place
// (a root sent along at the end is the anchor).
// Unchanged when they tell nothing more.
CertificateRefusal explained_by_presented(
    CertificateRefusal refusal, const std::vector<platform::PresentedCertificate>& presented,
    std::int64_t now);

// `host` as libcurl's parser gives it (an IPv4 address in dotted decimal, an
// IPv6 one in brackets), as the 4 or 16 bytes a certificate holds; empty
// when it is a name.
std::string ip_address_bytes(std::string_view host);

}  // namespace openai_api
