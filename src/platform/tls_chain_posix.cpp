/*
 * Reads from OpenSSL what it verified about a server, and keeps the first certificate its
 * verification refuses. After a handshake, server_certificates takes the names from the peer
 * certificate and passes each link of the verified chain through describe. To explain a failed
 * handshake, watch_library_verification has to install on_verify beforehand; on_verify then fills
 * a thread-local refusal, which last_library_refusal returns on that same thread. Certificates
 * read from PEM go through describe too, so their fields compare directly with those of a chain.
 */
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <optional>

#include "platform/tls_chain.h"

namespace platform {

namespace {

constexpr int OID_TEXT_BYTES = 128;

struct GeneralNamesDeleter {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
struct BioFreer {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Freer {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// Seconds since 1970 of an ASN.1 time, through OpenSSL's own reading.
std::optional<std::int64_t> seconds_of(const ASN1_TIME* time) {
  std::tm parts{};
  // OpenSSL takes a null time to mean the current time, so null is refused before the call.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  // timegm reads the parts as UTC; mktime would shift them by the local time zone.
  return static_cast<std::int64_t>(::timegm(&parts));
}

std::string oid_text(const ASN1_OBJECT* oid) {
  char text[OID_TEXT_BYTES];
  const int length = OBJ_obj2txt(text, sizeof text, oid, 1);
  // OBJ_obj2txt returns the full length even when it had to cut the text: 127 characters fit
  // beside the final zero, 128 or more give an empty string.
  if (length <= 0 || length >= OID_TEXT_BYTES) return {};
  return std::string(text, static_cast<size_t>(length));
}

ChainCertificate describe(X509* certificate) {
  ChainCertificate described;
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(nullptr, &algorithm, certificate);
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  described.signature_algorithm = oid_text(oid);
  // The PSS identifier is the same for every hash; the hash stands in the signature's parameters.
  if (OBJ_obj2nid(oid) == NID_rsassaPss) {
    int hash = NID_undef;
    if (X509_get_signature_info(certificate, &hash, nullptr, nullptr, nullptr) == 1 &&
        hash != NID_undef)
      described.signature_hash = oid_text(OBJ_nid2obj(hash));
  }
  // The key is borrowed from the certificate, and null when OpenSSL cannot decode it: both sizes
  // then stay 0. A P-256 key gives ec_bits 256 and rsa_bits 0.
  const EVP_PKEY* key = X509_get0_pubkey(certificate);
  const int type = key == nullptr ? NID_undef : EVP_PKEY_get_base_id(key);
  if (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) described.rsa_bits = EVP_PKEY_get_bits(key);
  if (type == EVP_PKEY_EC) described.ec_bits = EVP_PKEY_get_bits(key);
  return described;
}

void read_names(X509* certificate, ServerCertificates& server) {
  const std::unique_ptr<GENERAL_NAMES, GeneralNamesDeleter> names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    const ASN1_STRING* value = nullptr;
    std::vector<std::string>* into = nullptr;
    if (name->type == GEN_DNS) {
      value = name->d.dNSName;
      into = &server.dns_names;
    } else if (name->type == GEN_IPADD) {
      value = name->d.iPAddress;
      into = &server.ip_addresses;
    }
    if (into == nullptr || value == nullptr) continue;
    into->emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                       static_cast<size_t>(ASN1_STRING_length(value)));
  }
}

// The refusal of the handshake in progress on this thread (one transfer at a
// time per thread, as libcurl runs them).
thread_local std::optional<LibraryRefusal> t_refusal;

// OpenSSL asks this at each certificate it verifies; the verdict stays its
// own, and the first refusal is kept with its place.
int on_verify(int ok, X509_STORE_CTX* store) {
  if (ok == 0 && !t_refusal) {
    LibraryRefusal refusal;
    const int depth = X509_STORE_CTX_get_error_depth(store);
    refusal.depth = depth > 0 ? static_cast<size_t>(depth) : 0;
    if (X509* refused = X509_STORE_CTX_get_current_cert(store); refused != nullptr)
      refusal.certificate = describe(refused);
    const STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
    // Depth counts from 0 at the server's certificate: in a chain of three, depth 2 is the top (2
    // + 1 == 3) and depth 1 is not.
    refusal.at_anchor = chain != nullptr && depth + 1 == sk_X509_num(chain);
    t_refusal = refusal;
  }
  // Returning 1 here for a refused certificate would make OpenSSL accept it.
  return ok;
}

}  // namespace

void watch_library_verification(void* tls_context) {
  t_refusal.reset();
  auto* context = static_cast<SSL_CTX*>(tls_context);
  // This call sets mode and callback together, so the mode already chosen is read and handed back
  // unchanged.
  SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), on_verify);
}

std::optional<LibraryRefusal> last_library_refusal() {
  return t_refusal;
}

std::optional<PresentedCertificate> read_presented_certificate(const std::string& pem) {
  const std::unique_ptr<BIO, BioFreer> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  const std::unique_ptr<X509, X509Freer> certificate(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) return std::nullopt;
  const std::optional<std::int64_t> not_before = seconds_of(X509_get0_notBefore(certificate.get()));
  const std::optional<std::int64_t> not_after = seconds_of(X509_get0_notAfter(certificate.get()));
  // One unreadable date rejects the whole certificate, so a 0 never stands in for a missing time.
  if (!not_before || !not_after) return std::nullopt;
  const bool self_issued = X509_NAME_cmp(X509_get_subject_name(certificate.get()),
                                         X509_get_issuer_name(certificate.get())) == 0;
  return PresentedCertificate{describe(certificate.get()), *not_before, *not_after, self_issued};
}

// OpenSSL verified the chain itself (libcurl asks it to); the file it
// trusted is already in the chain it built.
std::optional<ServerCertificates> server_certificates(void* session, const std::string&) {
  SSL* ssl = static_cast<SSL*>(session);
  if (ssl == nullptr) return std::nullopt;
  X509* server = SSL_get0_peer_certificate(ssl);
  if (server == nullptr) return std::nullopt;
  ServerCertificates result;
  read_names(server, result);
  STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl);
  if (chain == nullptr) {
    // A resumed session still holds the server's certificate, so its names are returned, with an
    // empty chain and reaches_anchor false.
    if (SSL_session_reused(ssl) == 1) return result;
    return std::nullopt;
  }
  for (int i = 0; i < sk_X509_num(chain); ++i)
    result.chain.push_back(describe(sk_X509_value(chain, i)));
  result.reaches_anchor = SSL_get_verify_result(ssl) == X509_V_OK;
  return result;
}

bool library_matches_ip_addresses(bool) {
  return true;
}

}  // namespace platform
