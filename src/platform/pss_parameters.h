// The hash of an RSASSA-PSS signature, read from its parameters' DER (RFC
// 4055): for tls_chain_windows.cpp, where Windows' decoder may not read
// them, and for its tests. Pure: it reads bytes and nothing else.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What RFC 4055 takes when the parameters name no hash.
inline constexpr std::string_view PSS_DEFAULT_HASH = "1.3.14.3.2.26";  // SHA-1

namespace pss_detail {

// The content of the DER element with `tag` at `pos`, moving `pos` past it.
inline std::optional<std::string_view> element(std::string_view der, size_t& pos,
                                               unsigned char tag) {
  if (pos + 2 > der.size() || static_cast<unsigned char>(der[pos]) != tag) return std::nullopt;
  size_t length = static_cast<unsigned char>(der[pos + 1]);
  pos += 2;
  if (length >= 0x80) {  // the long form: that many bytes of length follow
    const size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || pos + bytes > der.size()) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < bytes; ++i)
      length = (length << 8) | static_cast<unsigned char>(der[pos++]);
  }
  if (length > der.size() - pos) return std::nullopt;
  const std::string_view content = der.substr(pos, length);
  pos += length;
  return content;
}

// An OBJECT IDENTIFIER's content in dotted form.
inline std::optional<std::string> dotted(std::string_view oid) {
  std::string text;
  unsigned long arc = 0;
  for (size_t i = 0; i < oid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(oid[i]);
    if (arc > (~0UL >> 7)) return std::nullopt;
    arc = (arc << 7) | (byte & 0x7F);
    if ((byte & 0x80) != 0) continue;
    const bool first_arcs = text.empty();
    const unsigned long first = arc < 80 ? arc / 40 : 2;
    if (first_arcs) {
      text.append(std::to_string(first));
      arc -= first * 40;
    }
    text.push_back('.');
    text.append(std::to_string(arc));
    arc = 0;
  }
  if (text.empty() || (static_cast<unsigned char>(oid.back()) & 0x80) != 0) return std::nullopt;
  return text;
}

}  // namespace pss_detail

// The dotted OID of the hash that RSASSA-PSS parameters name: [0] holds it,
// and its absence (or no parameters at all) means SHA-1. Nothing when the
// bytes are no such parameters.
inline std::optional<std::string> pss_hash_of(std::string_view parameters) {
  if (parameters.empty() || parameters == std::string_view("\x05\x00", 2))
    return std::string(PSS_DEFAULT_HASH);
  size_t pos = 0;
  const std::optional<std::string_view> fields = pss_detail::element(parameters, pos, 0x30);
  if (!fields || pos != parameters.size()) return std::nullopt;
  size_t at = 0;
  const std::optional<std::string_view> explicit_hash = pss_detail::element(*fields, at, 0xA0);
  if (!explicit_hash) return std::string(PSS_DEFAULT_HASH);
  at = 0;
  const std::optional<std::string_view> algorithm = pss_detail::element(*explicit_hash, at, 0x30);
  if (!algorithm) return std::nullopt;
  at = 0;
  const std::optional<std::string_view> oid = pss_detail::element(*algorithm, at, 0x06);
  if (!oid) return std::nullopt;
  return pss_detail::dotted(*oid);
}

}  // namespace platform
