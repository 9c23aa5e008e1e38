/*
 * Rebuilds through the Windows certificate API the chain behind a Schannel session, and reads
 * single certificates from PEM. server_certificates takes the server's certificate from the
 * session, picks the engine that decides which roots count, has Windows build the chain, then
 * copies names and key facts into plain strings and numbers. With a CA file, anchors_from loads it
 * into a memory store and engine_for makes that store the only source of roots; without one, a
 * null engine stands for the current user's default. Handles are held by owning pointers, so each
 * early return releases what was acquired. The two refusal functions do nothing here.
 */
#include <windows.h>
// After windows.h:
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <memory>
#include <string_view>

#include "platform/errors.h"
#include "platform/file_time.h"
#include "platform/files.h"
#include "platform/pss_parameters.h"
#include "platform/tls_chain.h"
#include "platform/wide_text.h"

namespace platform {

namespace {

// libcurl reads no larger CA file either.
constexpr size_t MAX_CA_FILE_BYTES = 1024 * 1024;
constexpr std::string_view BEGIN_CERTIFICATE = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view END_CERTIFICATE = "-----END CERTIFICATE-----";
constexpr DWORD ENCODING = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct CertificateFreer {
  void operator()(const CERT_CONTEXT* c) const { ::CertFreeCertificateContext(c); }
};
struct StoreCloser {
  void operator()(void* store) const { ::CertCloseStore(store, 0); }
};
// The default engine is a null handle, and unique_ptr does not call its deleter on null, so only
// an engine created here is freed.
struct EngineFreer {
  void operator()(void* engine) const { ::CertFreeCertificateChainEngine(engine); }
};
struct ChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};
// CRYPT_DECODE_ALLOC_FLAG makes the decoder allocate with LocalAlloc, so the result must go back
// through LocalFree.
struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using Store = std::unique_ptr<void, StoreCloser>;
using Engine = std::unique_ptr<void, EngineFreer>;

// What CryptDecodeObjectEx makes of `blob` as `type`, or nothing.
template <typename T>
std::unique_ptr<T, LocalFreer> decoded(LPCSTR type, const BYTE* data, DWORD size) {
  void* out = nullptr;
  DWORD out_size = 0;
  if (!::CryptDecodeObjectEx(ENCODING, type, data, size, CRYPT_DECODE_ALLOC_FLAG, nullptr, &out,
                             &out_size))
    return nullptr;
  // The structure and the data it points to share one allocation: its inner pointers are valid
  // only while this pointer lives. The cast is unchecked, so T must be the structure that `type`
  // decodes to.
  return std::unique_ptr<T, LocalFreer>(static_cast<T*>(out));
}

// The CA file's certificates as the trust anchors alone, as libcurl trusts
// them when it verifies the chain itself.
Store anchors_from(const std::string& file) {
  Store store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) return nullptr;
  std::optional<std::string> pem;
  try {
    pem = read_file_if_exists(file, MAX_CA_FILE_BYTES);
  } catch (const FileError&) {
    // Null travels on from here: engine_for then gives no engine, and server_certificates returns
    // nothing.
    return nullptr;
  }
  if (!pem) return nullptr;
  for (size_t begin = pem->find(BEGIN_CERTIFICATE); begin != std::string::npos;
       begin = pem->find(BEGIN_CERTIFICATE, begin + 1)) {
    const size_t end = pem->find(END_CERTIFICATE, begin);
    // A block without its end marker ends the search; the certificates already added stay in the
    // store.
    if (end == std::string::npos) break;
    // The end marker belongs to the block: with begin at 100 and the marker found at 900, the
    // length is 900 + 25 - 100 = 825.
    const std::string block = pem->substr(begin, end + END_CERTIFICATE.size() - begin);
    DWORD size = 0;
    // The first call, without a buffer, only asks for the decoded size; the second fills the
    // buffer. A block that does not decode is skipped and the next one tried.
    if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
      continue;
    std::string der(size, '\0');
    if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                               CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                               &size, nullptr, nullptr))
      ::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(der.data()), size,
                                         CERT_STORE_ADD_ALWAYS, nullptr);
  }
  return store;
}

// The engine that built the chain: the CA file's anchors alone where one is
// given (libcurl's own verification), else the user's stores (Schannel's).
Engine engine_for(const Store& anchors) {
  if (!anchors) return nullptr;
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  // An exclusive root store replaces the system's roots for this engine instead of adding to them.
  config.hExclusiveRoot = anchors.get();
  HCERTCHAINENGINE engine = nullptr;
  if (!::CertCreateCertificateChainEngine(&config, &engine)) return nullptr;
  return Engine(engine);
}

ChainCertificate describe(const CERT_CONTEXT* certificate) {
  const CERT_INFO* info = certificate->pCertInfo;
  ChainCertificate described;
  described.signature_algorithm = info->SignatureAlgorithm.pszObjId;
  if (described.signature_algorithm == szOID_RSA_SSA_PSS) {
    // Read by hand: wine's decoder knows no PSS parameters, and a hash left
    // out means SHA-1, which a decoder may not fill in.
    const CRYPT_OBJID_BLOB& parameters = info->SignatureAlgorithm.Parameters;
    // Parameters that pss_hash_of cannot read leave the hash empty.
    described.signature_hash =
        pss_hash_of(
            std::string_view(reinterpret_cast<const char*>(parameters.pbData), parameters.cbData))
            .value_or("");
  }
  const std::string_view key = info->SubjectPublicKeyInfo.Algorithm.pszObjId;
  // The API takes a non-const pointer, hence the cast. It returns 0 when it cannot tell the
  // length, so an unreadable key has size 0.
  const long bits = static_cast<long>(::CertGetPublicKeyLength(
      ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&info->SubjectPublicKeyInfo)));
  if (key == szOID_RSA_RSA || key == szOID_RSA_SSA_PSS) described.rsa_bits = bits;
  if (key == szOID_ECC_PUBLIC_KEY) described.ec_bits = bits;
  return described;
}

void read_names(const CERT_CONTEXT* certificate, ServerCertificates& server) {
  const CERT_INFO* info = certificate->pCertInfo;
  // The extension found points into the certificate, so it is not freed here. A certificate
  // without one adds no names.
  const CERT_EXTENSION* extension =
      ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return;
  const auto names = decoded<CERT_ALT_NAME_INFO>(X509_ALTERNATE_NAME, extension->Value.pbData,
                                                 extension->Value.cbData);
  if (!names) return;
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && entry.pwszDNSName != nullptr)
      server.dns_names.push_back(to_utf8(entry.pwszDNSName));
    // The address is kept as raw bytes with its length, 4 for IPv4 and 16 for IPv6, while DNS
    // names arrive as UTF-16 and are converted.
    if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS)
      server.ip_addresses.emplace_back(reinterpret_cast<const char*>(entry.IPAddress.pbData),
                                       entry.IPAddress.cbData);
  }
}

// Seconds since 1970 of a FILETIME.
std::int64_t seconds_of(const FILETIME& time) {
  return seconds_since_1970(time.dwHighDateTime, time.dwLowDateTime);
}

}  // namespace

std::optional<ServerCertificates> server_certificates(void* session,
                                                      const std::string& trusted_file) {
  if (session == nullptr) return std::nullopt;
  const CERT_CONTEXT* raw = nullptr;
  if (::QueryContextAttributesW(static_cast<CtxtHandle*>(session), SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                &raw) != SEC_E_OK ||
      raw == nullptr)
    return std::nullopt;
  const std::unique_ptr<const CERT_CONTEXT, CertificateFreer> server(raw);
  // The store is declared before the engine that uses it, so the engine is destroyed first.
  Store anchors;
  Engine engine;
  if (!trusted_file.empty()) {
    anchors = anchors_from(trusted_file);
    engine = engine_for(anchors);
    // Without this return, the null engine would mean the user's default one, and the chain would
    // be built on the system's roots instead of the CA file's.
    if (!engine) return std::nullopt;
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  const CERT_CHAIN_CONTEXT* built = nullptr;
  // The null time means now, and the flags ask for no revocation check. The store that came with
  // the server's certificate offers the intermediates the server sent. Success means only that a
  // chain was built; what is wrong with it stands in its trust status.
  if (!::CertGetCertificateChain(static_cast<HCERTCHAINENGINE>(engine.get()), server.get(), nullptr,
                                 server->hCertStore, &para, 0, nullptr, &built))
    return std::nullopt;
  const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer> chain(built);
  if (chain->cChain == 0) return std::nullopt;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  ServerCertificates result;
  read_names(server.get(), result);
  for (DWORD i = 0; i < simple->cElement; ++i)
    result.chain.push_back(describe(simple->rgpElement[i]->pCertContext));
  // Only an incomplete or circular chain clears this; an expired certificate, for instance, sets
  // another bit and leaves it true.
  result.reaches_anchor = (simple->TrustStatus.dwErrorStatus &
                           (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC)) == 0;
  return result;
}

std::optional<PresentedCertificate> read_presented_certificate(const std::string& pem) {
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    return std::nullopt;
  std::string der(size, '\0');
  if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr))
    return std::nullopt;
  const std::unique_ptr<const CERT_CONTEXT, CertificateFreer> certificate(
      ::CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     size));
  if (!certificate) return std::nullopt;
  const CERT_INFO* info = certificate->pCertInfo;
  // Only the two names are compared; no signature is checked.
  const bool self_issued =
      ::CertCompareCertificateName(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&info->Subject),
                                   const_cast<CERT_NAME_BLOB*>(&info->Issuer)) != FALSE;
  return PresentedCertificate{describe(certificate.get()), seconds_of(info->NotBefore),
                              seconds_of(info->NotAfter), self_issued};
}

// Schannel takes no verification callback: what it refuses, it says in its
// own codes, and the program's check reads its chain.
void watch_library_verification(void*) {}

std::optional<LibraryRefusal> last_library_refusal() {
  return std::nullopt;
}

bool library_matches_ip_addresses(bool with_trusted_file) {
  return !with_trusted_file;
}

}  // namespace platform
