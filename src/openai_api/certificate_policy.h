// Which server certificates are too weak to send the key to, whatever the
// TLS library would accept: Windows' own TLS still takes a 1024-bit RSA key
// and SHA-1 signatures from a trusted authority. Pure: it reads the
// "Name:value" fields libcurl reports for each certificate of the chain.
#pragma once

#include <string>
#include <vector>

namespace openai_api {

inline constexpr long MIN_RSA_BITS = 2048;

// One certificate's fields, as in libcurl's certificate information, such as
// "Subject:CN=x", "Signature Algorithm:sha256WithRSAEncryption",
// "RSA Public Key:2048" (Schannel) or "rsa(n):C0FFEE..." (OpenSSL).
using CertificateFields = std::vector<std::string>;

// True when the certificate has an RSA key under MIN_RSA_BITS, or carries a
// SHA-1 or MD5 signature and is not self-signed (a trust anchor's own
// signature is never checked, so its digest does not matter).
bool is_too_weak(const CertificateFields& fields);

}  // namespace openai_api
