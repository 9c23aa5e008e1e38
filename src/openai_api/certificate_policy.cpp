/*
 * Decides whether a server's certificates are good enough, and says why not as a
 * CertificateRefusal. judge_server looks at the chain first and at the names only when the chain
 * shows no weakness. A refusal by the TLS library takes another path: refusal_in_library_message
 * turns its text into a reason, with_library_place can add the place, and explained_by_presented
 * can narrow the reasons that wants_presented_chain picks out. Refusals are passed by value and no
 * changing state is shared, so each step can be used alone. Addresses are compared as raw bytes,
 * so their spelling does not matter.
 */
#include "openai_api/certificate_policy.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "text/unicode.h"

namespace openai_api {

namespace {

// This number names the signature scheme alone; the hash is a parameter beside it. It therefore
// stays out of STRONG_SIGNATURES, where it would count as strong with any hash.
constexpr std::string_view RSASSA_PSS = "1.2.840.113549.1.1.10";
// Signature algorithms known to be strong. Anything else (SHA-1, MD5, MD4 and
// MD2 under every name and number, DSA, what is yet unknown) is refused.
constexpr std::string_view STRONG_SIGNATURES[] = {
    "1.2.840.113549.1.1.11",    // sha256WithRSAEncryption
    "1.2.840.113549.1.1.12",    // sha384WithRSAEncryption
    "1.2.840.113549.1.1.13",    // sha512WithRSAEncryption
    "2.16.840.1.101.3.4.3.14",  // RSA with SHA3-256
    "2.16.840.1.101.3.4.3.15",  // RSA with SHA3-384
    "2.16.840.1.101.3.4.3.16",  // RSA with SHA3-512
    "1.2.840.10045.4.3.2",      // ecdsa-with-SHA256
    "1.2.840.10045.4.3.3",      // ecdsa-with-SHA384
    "1.2.840.10045.4.3.4",      // ecdsa-with-SHA512
    "2.16.840.1.101.3.4.3.10",  // ECDSA with SHA3-256
    "2.16.840.1.101.3.4.3.11",  // ECDSA with SHA3-384
    "2.16.840.1.101.3.4.3.12",  // ECDSA with SHA3-512
    "1.3.101.112",              // Ed25519
    "1.3.101.113",              // Ed448
};
// The hashes that make an RSASSA-PSS signature strong.
constexpr std::string_view STRONG_PSS_HASHES[] = {
    "2.16.840.1.101.3.4.2.1",   // SHA-256
    "2.16.840.1.101.3.4.2.2",   // SHA-384
    "2.16.840.1.101.3.4.2.3",   // SHA-512
    "2.16.840.1.101.3.4.2.8",   // SHA3-256
    "2.16.840.1.101.3.4.2.9",   // SHA3-384
    "2.16.840.1.101.3.4.2.10",  // SHA3-512
};

// Compares whole strings, so a number that merely begins like a listed one does not match, and an
// empty one is never listed.
template <size_t N>
bool is_listed(std::string_view oid, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), oid) != std::end(list);
}

bool has_strong_signature(const platform::ChainCertificate& certificate) {
  // For RSASSA-PSS the hash decides: 2.16.840.1.101.3.4.2.1 is strong, while 1.3.14.3.2.26 or an
  // empty hash is not.
  if (certificate.signature_algorithm == RSASSA_PSS)
    return is_listed(certificate.signature_hash, STRONG_PSS_HASHES);
  return is_listed(certificate.signature_algorithm, STRONG_SIGNATURES);
}

// The digests that make a signature weak, by the algorithm's number (and,
// for RSASSA-PSS, its hash's).
std::string signature_name(const platform::ChainCertificate& certificate) {
  // For display only: a number missing here is still refused by has_strong_signature and merely
  // shows as digits.
  static constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
      {"1.2.840.113549.1.1.5", "SHA-1"}, {"1.3.14.3.2.29", "SHA-1"},
      {"1.2.840.10045.4.1", "SHA-1"},    {"1.2.840.10040.4.3", "SHA-1"},
      {"1.3.14.3.2.26", "SHA-1"},        {"1.2.840.113549.1.1.4", "MD5"},
      {"1.2.840.113549.1.1.3", "MD4"},   {"1.2.840.113549.1.1.2", "MD2"},
  };
  const std::string& oid = certificate.signature_algorithm == RSASSA_PSS
                               ? certificate.signature_hash
                               : certificate.signature_algorithm;
  for (const auto& [number, name] : NAMES)
    if (oid == number) return std::string(name);
  // An RSASSA-PSS certificate without a hash number falls back to the scheme's own number, so the
  // message still has something to show.
  return oid.empty() ? certificate.signature_algorithm : oid;
}

// Starts at the server's own certificate and stops at the first weakness, so a weak server
// certificate is reported before a weak issuer. An empty chain gives no refusal.
CertificateRefusal weakness_in_chain(const platform::ServerCertificates& server) {
  const auto& chain = server.chain;
  for (size_t i = 0; i < chain.size(); ++i) {
    // A fresh refusal for each certificate, with its place filled in before the tests, so that
    // both returns below carry it.
    CertificateRefusal refusal;
    refusal.position_known = true;
    refusal.position = i;
    // The last certificate is an anchor only when the chain reaches one. With three certificates
    // and reaches_anchor set, index 2 is the anchor; without it, index 2 needs a strong signature
    // like the others.
    refusal.at_anchor = server.reaches_anchor && i + 1 == chain.size();
    refusal.by_own_rules = true;
    // A size of 0 means there is no RSA size to judge, and passes. 2047 is refused and 2048
    // passes. The anchor is tested here too, unlike in the signature test below.
    if (chain[i].rsa_bits > 0 && chain[i].rsa_bits < MIN_RSA_BITS) {
      refusal.reason = CertificateRefusal::Reason::kWeakKey;
      refusal.rsa_bits = chain[i].rsa_bits;
      return refusal;
    }
    if (!refusal.at_anchor && !has_strong_signature(chain[i])) {
      refusal.reason = CertificateRefusal::Reason::kWeakSignature;
      refusal.signature = signature_name(chain[i]);
      return refusal;
    }
  }
  return {};
}

std::optional<std::string> ipv4_bytes(std::string_view text) {
  std::string bytes;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    // The size is tested before the index is used, and pos steps over the dot in the same
    // expression.
    if (part > 0 && (pos >= text.size() || text[pos++] != '.')) return std::nullopt;
    int value = 0;
    size_t digits = 0;
    // Three digits at most keep value at 999 or less, so it cannot overflow. A fourth digit stays
    // unread and then fails as a missing dot or as leftover text.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
      value = value * 10 + (text[pos++] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    bytes += static_cast<char>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return bytes;
}

// Groups of up to four hex digits separated by ':', one "::" for a run of
// zero groups, and an IPv4 address in place of the last two.
std::optional<std::string> ipv6_bytes(std::string_view text) {
  // Bytes before "::" gather in head and those after it in tail. The pointer `into` also records
  // whether "::" has been seen, which the checks below rely on.
  std::string head, tail;
  std::string* into = &head;
  size_t pos = 0;
  if (text.starts_with("::")) {
    into = &tail;
    pos = 2;
  }
  while (pos < text.size()) {
    const size_t end = std::min(text.find(':', pos), text.size());
    const std::string_view group = text.substr(pos, end - pos);
    if (group.find('.') != std::string_view::npos && end == text.size()) {
      const auto v4 = ipv4_bytes(group);
      if (!v4) return std::nullopt;
      *into += *v4;
    } else {
      if (group.empty() || group.size() > 4) return std::nullopt;
      // Four hex digits at most fit in 16 bits, written high byte first: "db8" becomes 0D B8.
      int value = 0;
      for (char c : group) {
        if (text::hex_value(c) < 0) return std::nullopt;
        value = value * 16 + text::hex_value(c);
      }
      *into += static_cast<char>(value >> 8);
      *into += static_cast<char>(value & 0xFF);
    }
    pos = end;
    if (pos == text.size()) break;
    // A second "::" is refused, since nothing would tell how many zeros belong to each gap.
    if (text.substr(pos, 2) == "::") {
      if (into == &tail) return std::nullopt;
      into = &tail;
      pos += 2;
    } else if (++pos == text.size()) {
      return std::nullopt;  // a trailing single ':'
    }
  }
  const size_t total = head.size() + tail.size();
  // Without "::" all 16 bytes must be written out; with it at most 14, so that it stands for at
  // least one zero group. "fe80::1" has 2 + 2 bytes and gets 12 zeros between them.
  if (into == &head ? total != 16 : total > 14) return std::nullopt;
  return head + std::string(16 - total, '\0') + tail;
}

// The result carries the host and by_own_rules even when nothing is wrong, so a caller must ask
// refused(), which looks at the reason alone.
CertificateRefusal wrong_names(const platform::ServerCertificates& server, std::string_view host) {
  CertificateRefusal refusal;
  refusal.host = std::string(host);
  refusal.by_own_rules = true;
  if (server.dns_names.empty() && server.ip_addresses.empty()) {
    refusal.reason = CertificateRefusal::Reason::kNoNames;
    return refusal;
  }
  // Empty means that host is a name, and then nothing is compared here. As bytes, "[::1]" and
  // "[0:0:0:0:0:0:0:1]" match the same entry.
  const std::string address = ip_address_bytes(host);
  if (!address.empty() && std::find(server.ip_addresses.begin(), server.ip_addresses.end(),
                                    address) == server.ip_addresses.end())
    refusal.reason = CertificateRefusal::Reason::kWrongName;
  return refusal;
}

// The search is case-sensitive, so phrases must be written in lower case to match the lowered
// message.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (const std::string_view phrase : phrases)
    if (text.find(phrase) != std::string_view::npos) return true;
  return false;
}

// CERT_TRUST_IS_NOT_SIGNATURE_VALID, which libcurl 7.88 reports by number in
// "CertGetCertificateChain error mask: 0x00000008".
constexpr unsigned long NOT_SIGNATURE_VALID = 0x8;
constexpr std::string_view ERROR_MASK = "error mask: 0x";

// Expects lower-cased text, as ERROR_MASK is lower case. Without the named error, the first mask
// in the text decides.
bool names_unverified_signature(std::string_view text) {
  if (text.find("cert_trust_is_not_signature_valid") != std::string_view::npos) return true;
  const size_t at = text.find(ERROR_MASK);
  if (at == std::string_view::npos) return false;
  unsigned long mask = 0;
  // Stops at the first character that is not a hex digit. Just one bit matters: 0x00000028 counts,
  // 0x00000020 does not. In an overlong mask the top digits are shifted out without touching that
  // bit.
  for (size_t i = at + ERROR_MASK.size(); i < text.size() && text::hex_value(text[i]) >= 0; ++i)
    mask = (mask << 4) | static_cast<unsigned long>(text::hex_value(text[i]));
  return (mask & NOT_SIGNATURE_VALID) != 0;
}

}  // namespace

// Brackets choose the IPv6 parser, so "::1" without them is taken for a name and gives an empty
// result, as malformed addresses do.
std::string ip_address_bytes(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    // "fe80::1%25eth0" is cut to "fe80::1"; without a '%', find returns npos and substr keeps the
    // whole text.
    host = host.substr(0, host.find('%'));  // a zone names no part of the address
    return ipv6_bytes(host).value_or("");
  }
  return ipv4_bytes(host).value_or("");
}

// Of the reasons judge_server can give, only a weak key and a weak signature reach the default.
CertificateVerdict CertificateRefusal::verdict() const {
  switch (reason) {
    case Reason::kNone:
      return CertificateVerdict::kAccepted;
    case Reason::kWrongName:
    case Reason::kNoNames:
      return CertificateVerdict::kWrongName;
    default:
      return CertificateVerdict::kTooWeak;
  }
}

CertificateRefusal with_library_place(CertificateRefusal refusal,
                                      const platform::LibraryRefusal& where) {
  using Reason = CertificateRefusal::Reason;
  // Other reasons, such as a wrong name or an unknown root, pass through untouched, without a
  // place.
  if (refusal.reason != Reason::kWeakKey && refusal.reason != Reason::kWeakSignature &&
      refusal.reason != Reason::kExpired && refusal.reason != Reason::kNotYetValid)
    return refusal;
  refusal.position_known = true;
  refusal.position = where.depth;
  refusal.at_anchor = where.at_anchor;
  // A date needs only its place; the key and signature details below belong to the weak reasons.
  if (refusal.reason == Reason::kExpired || refusal.reason == Reason::kNotYetValid) return refusal;
  if (refusal.reason == Reason::kWeakKey) {
    refusal.rsa_bits = where.certificate.rsa_bits;
    refusal.ec_bits = where.certificate.ec_bits;
  } else {
    refusal.signature = signature_name(where.certificate);
  }
  return refusal;
}

// Names the same two reasons that explained_by_presented acts on, so the two functions must change
// together.
bool wants_presented_chain(const CertificateRefusal& refusal) {
  return refusal.reason == CertificateRefusal::Reason::kOutsideValidity ||
         refusal.reason == CertificateRefusal::Reason::kBadSignature;
}

// The first certificate that explains the reason wins, starting with the server's own. Any reason
// but the two open ones comes back unchanged.
CertificateRefusal explained_by_presented(
    CertificateRefusal refusal, const std::vector<platform::PresentedCertificate>& presented,
    std::int64_t now) {
  using Reason = CertificateRefusal::Reason;
  for (size_t i = 0; i < presented.size(); ++i) {
    const platform::PresentedCertificate& p = presented[i];
    // Both limits are inclusive: with a validity from 100 to 200, a `now` of 200 is still valid,
    // 201 is expired and 99 is not yet valid.
    if (refusal.reason == Reason::kOutsideValidity && (now < p.not_before || now > p.not_after)) {
      refusal.reason = now < p.not_before ? Reason::kNotYetValid : Reason::kExpired;
      refusal.position_known = true;
      refusal.position = i;
      // A server may send its root along at the end: that one is the
      // trusted top, not an intermediate.
      refusal.at_anchor = i > 0 && i + 1 == presented.size() && p.self_issued;
      return refusal;
    }
    // The library did not say which signature failed, so the first one not known to be strong is
    // taken as the cause. If all are strong, kBadSignature stays.
    if (refusal.reason == Reason::kBadSignature && !has_strong_signature(p.certificate)) {
      refusal.reason = Reason::kWeakSignature;
      refusal.position_known = true;
      refusal.position = i;
      refusal.signature = signature_name(p.certificate);
      return refusal;
    }
  }
  return refusal;
}

CertificateRefusal judge_server(const platform::ServerCertificates& server, std::string_view host) {
  // The weak chain is returned before the names are read, so a certificate with both problems is
  // reported for its weakness.
  if (CertificateRefusal weak = weakness_in_chain(server); weak.refused()) return weak;
  return wrong_names(server, host);
}

CertificateRefusal refusal_in_library_message(std::string_view message, std::string_view host) {
  using Reason = CertificateRefusal::Reason;
  // Lowering the text once lets a single spelling of each phrase match messages and error codes in
  // any case.
  const std::string text = text::to_lower(message);
  CertificateRefusal refusal;
  refusal.host = std::string(host);
  // OpenSSL's words (through libcurl), then Schannel's and libcurl's own
  // checks of a CA file on Windows (7.88 names the chain's trust error, 8.x
  // says it in words); the order matters where one phrase holds another.
  if (contains_any(text, {"no alternative certificate subject name", "does not match target host",
                          "failed to match connection hostname", "sec_e_wrong_principal",
                          "cert_e_cn_no_match", "hostname mismatch"}))
    refusal.reason = Reason::kWrongName;
  else if (contains_any(text, {"certificate has expired"}))
    refusal.reason = Reason::kExpired;
  else if (contains_any(text, {"certificate is not yet valid"}))
    refusal.reason = Reason::kNotYetValid;
  // Schannel's codes say "not within its validity period" for both.
  else if (contains_any(text, {"not time valid", "cert_trust_is_not_time_valid",
                               "sec_e_cert_expired", "cert_e_expired"}))
    refusal.reason = Reason::kOutsideValidity;
  else if (contains_any(text, {"key too weak"}))
    refusal.reason = Reason::kWeakKey;
  else if (contains_any(text, {"md too weak", "digest algorithm too weak"}))
    refusal.reason = Reason::kWeakSignature;
  else if (names_unverified_signature(text))
    refusal.reason = Reason::kBadSignature;
  // libcurl's own name check on Windows, finding no subject alternative names.
  else if (contains_any(text, {"certfindextension() returned no extension"}))
    refusal.reason = Reason::kNoNames;
  else if (contains_any(
               text,
               {"self-signed certificate", "self signed certificate", "unable to get local issuer",
                "unable to get issuer", "unable to verify the first certificate", "untrusted root",
                "chain is incomplete", "sec_e_untrusted_root", "cert_trust_is_untrusted_root",
                "cert_trust_is_partial_chain", "cert_e_untrustedroot", "cert_e_chaining"}))
    refusal.reason = Reason::kUntrusted;
  return refusal;
}

}  // namespace openai_api
