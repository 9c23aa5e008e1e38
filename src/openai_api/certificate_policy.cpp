#include "openai_api/certificate_policy.h"

#include <optional>
#include <string_view>

#include "text/unicode.h"

namespace openai_api {

namespace {

std::optional<std::string> field(const CertificateFields& fields, std::string_view name) {
  for (const std::string& entry : fields) {
    const size_t colon = entry.find(':');
    if (colon != std::string::npos && std::string_view(entry).substr(0, colon) == name)
      return entry.substr(colon + 1);
  }
  return std::nullopt;
}

// The key's size: Schannel names it, OpenSSL gives the modulus in hex.
std::optional<long> rsa_bits(const CertificateFields& fields) {
  if (const auto bits = field(fields, "RSA Public Key")) {
    try {
      return std::stol(*bits);
    } catch (const std::exception&) {
      return 0;  // a size that cannot be read counts as none
    }
  }
  if (auto modulus = field(fields, "rsa(n)")) {
    const size_t first = modulus->find_first_not_of("0:");
    if (first == std::string::npos) return 0;
    long digits = 0;
    for (size_t i = first; i < modulus->size(); ++i) digits += (*modulus)[i] != ':';
    return digits * 4;
  }
  return std::nullopt;
}

bool has_weak_digest(const CertificateFields& fields) {
  const std::string algorithm = text::to_lower(field(fields, "Signature Algorithm").value_or(""));
  return algorithm.find("sha1") != std::string::npos || algorithm.find("md5") != std::string::npos;
}

bool is_self_signed(const CertificateFields& fields) {
  const auto subject = field(fields, "Subject");
  return subject && subject == field(fields, "Issuer");
}

}  // namespace

bool is_too_weak(const CertificateFields& fields) {
  if (const auto bits = rsa_bits(fields); bits && *bits < MIN_RSA_BITS) return true;
  return has_weak_digest(fields) && !is_self_signed(fields);
}

}  // namespace openai_api
