// Which servers the key is never sent to, whatever the TLS library accepted:
// Windows' own TLS still takes a 1024-bit RSA key and SHA-1 signatures from
// a trusted authority, and libcurl's name checks differ between its back
// ends. Pure: it judges what platform::server_certificates read.
#pragma once

#include <string_view>

#include "platform/tls_chain.h"

namespace openai_api {

inline constexpr long MIN_RSA_BITS = 2048;

enum class CertificateVerdict {
  kAccepted,
  kTooWeak,    // an RSA key under MIN_RSA_BITS, or a signature not known to be strong
  kWrongName,  // no subject alternative names, or none that names the address
};

// Every certificate of the verified chain must have no RSA key under
// MIN_RSA_BITS, and every one but a trust anchor at its end a signature
// known to be strong (SHA-2 or SHA-3 with RSA, RSASSA-PSS or ECDSA, or
// EdDSA): an anchor is trusted for itself, its own signature never checked.
// A resumed session has no chain; it was judged when it was new. The server
// certificate must have subject alternative names, and for an address given
// as an IP, an IP address entry equal to it; a name is left to libcurl.
CertificateVerdict judge_server(const platform::ServerCertificates& server, std::string_view host);

// `host` as libcurl's parser gives it (an IPv4 address in dotted decimal, an
// IPv6 one in brackets), as the 4 or 16 bytes a certificate holds; empty
// when it is a name.
std::string ip_address_bytes(std::string_view host);

}  // namespace openai_api
