// Which servers the key is never sent to: the verified chain and the names.
#include "openai_api/certificate_policy.h"

#include <gtest/gtest.h>

namespace {

using namespace openai_api;

// The chain as the TLS library verified it, leaf first, each certificate by
// its signature algorithm's number (what OpenSSL and Windows alike give) and
// its RSA key size. Only the trust anchor at the end of a chain that reaches
// one may carry an old digest, whatever its names say; anything not known to
// be strong is refused.
TEST(CertificatePolicy, WeakKeysAndSignaturesAreRefusedByTheirPlaceInTheChain) {
  using platform::ChainCertificate;
  // RSASSA-PSS has one number for every digest, so that number alone can't show whether a
  // signature is strong. Its digest goes in the second field of ChainCertificate, which the other
  // certificates here leave empty.
  const std::string sha256_rsa = "1.2.840.113549.1.1.11", sha1_rsa = "1.2.840.113549.1.1.5";
  const std::string pss = "1.2.840.113549.1.1.10", sha256 = "2.16.840.1.101.3.4.2.1";
  // Both pass every rule, so a row that puts one unusual certificate among them gets its verdict
  // from that certificate alone.
  const ChainCertificate leaf{sha256_rsa, "", 2048}, intermediate{sha256_rsa, "", 4096};
  // Used in two settings: at the end of a chain that reaches its anchor it is accepted, at the end
  // of one that does not it is refused. The same bytes of data thus show that the flag decides,
  // not the certificate.
  const ChainCertificate sha1_anchor{sha1_rsa, "", 4096};
  // The key is fixed at 2048 bits, a size that passes, so that a refusal can come from the
  // signature only. Leaving out the hash matters for PSS alone, where it stands for a digest that
  // could not be read and must be refused.
  auto signed_with = [](std::string oid, std::string hash = "") {
    return ChainCertificate{std::move(oid), std::move(hash), 2048};
  };
  struct Case {
    const char* name;
    // Leaf first, so the last element is the one that may be the anchor. Elliptic-curve
    // certificates carry 0 for the RSA size; that has to be read as no RSA key, since taken as a
    // size it would fall below any minimum and refuse the ECDSA row. An empty chain gives nothing
    // to judge and passes.
    std::vector<ChainCertificate> chain;
    // Frees the last certificate from the digest rule but not from the key rule: an anchor signed
    // with SHA-1 is accepted, an anchor of 1024 bits is still refused. With false, the last
    // certificate is judged like the others.
    bool reaches_anchor;
    CertificateVerdict verdict;
  } cases[] = {
      {"SHA-256 up to an anchor signed with SHA-1",
       {leaf, intermediate, sha1_anchor},
       true,
       CertificateVerdict::kAccepted},
      {"a self-signed anchor alone, SHA-1", {sha1_anchor}, true, CertificateVerdict::kAccepted},
      {"a session resumed, judged when new", {}, true, CertificateVerdict::kAccepted},
      {"ECDSA P-384 and Ed25519",
       {signed_with("1.2.840.10045.4.3.3"), signed_with("1.3.101.112"), intermediate},
       true,
       CertificateVerdict::kAccepted},
      {"ECDSA with SHA-256 up to an ECDSA anchor, as the service presents",
       {{"1.2.840.10045.4.3.2", "", 0},
        {"1.2.840.10045.4.3.2", "", 0},
        {"1.2.840.10045.4.3.3", "", 0}},
       true,
       CertificateVerdict::kAccepted},
      {"RSASSA-PSS with SHA-256",
       {signed_with(pss, sha256), intermediate},
       true,
       CertificateVerdict::kAccepted},
      {"a SHA-1 leaf named like its CA",
       {signed_with(sha1_rsa), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"SHA-1 with RSA by its other number",
       {signed_with("1.3.14.3.2.29"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"RSASSA-PSS with SHA-1",
       {signed_with(pss, "1.3.14.3.2.26"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"RSASSA-PSS with an unreadable hash",
       {signed_with(pss), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"MD2",
       {signed_with("1.2.840.113549.1.1.2"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"MD4",
       {signed_with("1.2.840.113549.1.1.3"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"MD5",
       {signed_with("1.2.840.113549.1.1.4"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"ECDSA with SHA-1",
       {signed_with("1.2.840.10045.4.1"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"DSA with SHA-1",
       {signed_with("1.2.840.10040.4.3"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"an algorithm not known",
       {signed_with("1.2.3.4"), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"a SHA-1 intermediate",
       {leaf, signed_with(sha1_rsa), intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"SHA-1 at the end of a chain that reaches no anchor",
       {leaf, sha1_anchor},
       false,
       CertificateVerdict::kTooWeak},
      {"an intermediate of 1024 bits the server did not send",
       {leaf, {sha256_rsa, "", 1024}, intermediate},
       true,
       CertificateVerdict::kTooWeak},
      {"an anchor of 1024 bits",
       {leaf, {sha256_rsa, "", 1024}},
       true,
       CertificateVerdict::kTooWeak},
  };
  // Each row gets a fresh server, so neither chain nor names carry over from the row before.
  for (const Case& c : cases) {
    platform::ServerCertificates server;
    server.chain = c.chain;
    server.reaches_anchor = c.reaches_anchor;
    // The certificate names the very host that is asked for, so the names can't cause a refusal
    // and the verdict depends on the chain.
    server.dns_names = {"api.example"};
    // judge_server returns a whole CertificateRefusal, also when it accepts; verdict() reduces it
    // to the three outcomes compared here. The row's name is printed because the loop has a single
    // expectation for all of them.
    EXPECT_EQ(judge_server(server, "api.example").verdict(), c.verdict) << c.name;
  }
}

// An address is matched against IP address entries alone, on every system;
// a certificate without subject alternative names names nothing (no
// fallback to its common name). Names are matched by libcurl.
TEST(CertificatePolicy, AnAddressIsNamedOnlyByAnAddressEntry) {
  // The length is given because the address holds zero bytes: built from the literal alone, the
  // string would end at the first of them and hold one byte instead of four.
  const std::string loopback("\x7f\0\0\x01", 4);
  // Fifteen zero bytes and a one make the sixteen bytes of ::1, in network order.
  const std::string loopback6 = std::string(15, '\0') + "\x01";
  struct Case {
    // IPv6 hosts stand in brackets, as in a URL, and must be unwrapped before their bytes are
    // compared.
    const char* host;
    std::vector<std::string> dns_names, ip_addresses;
    // A certificate with no names and one with other names share kWrongName here; the reason in
    // the refusal tells them apart, which the next test checks.
    CertificateVerdict verdict;
  } cases[] = {
      {"127.0.0.1", {}, {loopback}, CertificateVerdict::kAccepted},
      {"127.0.0.1", {"localhost"}, {loopback6, loopback}, CertificateVerdict::kAccepted},
      {"127.0.0.1", {"127.0.0.1"}, {}, CertificateVerdict::kWrongName},
      {"127.0.0.2", {}, {loopback}, CertificateVerdict::kWrongName},
      {"[::1]", {}, {loopback6}, CertificateVerdict::kAccepted},
      {"[::1]", {"::1"}, {loopback}, CertificateVerdict::kWrongName},
      {"127.0.0.1", {}, {}, CertificateVerdict::kWrongName},
      {"api.example", {}, {}, CertificateVerdict::kWrongName},
      {"api.example", {"api.example"}, {}, CertificateVerdict::kAccepted},
  };
  for (const Case& c : cases) {
    platform::ServerCertificates server;
    // The chain stays empty, which the test above shows is accepted together with this flag, so
    // only the names are judged here.
    server.reaches_anchor = true;
    server.dns_names = c.dns_names;
    server.ip_addresses = c.ip_addresses;
    EXPECT_EQ(judge_server(server, c.host).verdict(), c.verdict) << c.host;
  }
}

// A refusal says what was weak and where, for the report.
TEST(CertificatePolicy, ARefusalNamesWhatAndWhere) {
  using platform::ChainCertificate;
  using Reason = CertificateRefusal::Reason;
  // Placed before and after the certificate at fault, so that a position counted from the wrong
  // end or a report that always names the leaf would fail.
  const ChainCertificate strong{"1.2.840.113549.1.1.11", "", 2048};
  struct Case {
    const char* name;
    std::vector<ChainCertificate> chain;
    // The one source of names in this test, as dns_names is never filled. Rows that leave it empty
    // describe a certificate that names nothing.
    std::vector<std::string> ip_addresses;
    Reason reason;
    // Counted from the leaf as 0. In {strong, 1024-bit, strong} the fault is at 1, between the
    // server's certificate and the anchor.
    size_t position;
    // True only where the certificate at fault is the last of the chain: the 1024-bit key at 1 of
    // two is at the anchor, the one at 1 of three is not.
    bool at_anchor;
    std::string detail;  // the signature's name, or the key's bits
  } cases[] = {
      {"a SHA-1 leaf",
       {{"1.2.840.113549.1.1.5", "", 2048}, strong},
       {},
       Reason::kWeakSignature,
       0,
       false,
       "SHA-1"},
      {"PSS with SHA-1 in the middle",
       {strong, {"1.2.840.113549.1.1.10", "1.3.14.3.2.26", 2048}, strong},
       {},
       Reason::kWeakSignature,
       1,
       false,
       "SHA-1"},
      {"ECDSA with SHA-1",
       {{"1.2.840.10045.4.1", "", 0}, strong},
       {},
       Reason::kWeakSignature,
       0,
       false,
       "SHA-1"},
      {"MD5",
       {{"1.2.840.113549.1.1.4", "", 2048}, strong},
       {},
       Reason::kWeakSignature,
       0,
       false,
       "MD5"},
      {"an unknown algorithm, by its number",
       {{"1.2.3.4", "", 2048}, strong},
       {},
       Reason::kWeakSignature,
       0,
       false,
       "1.2.3.4"},
      {"a 1024-bit intermediate",
       {strong, {"1.2.840.113549.1.1.11", "", 1024}, strong},
       {},
       Reason::kWeakKey,
       1,
       false,
       "1024"},
      {"a 1024-bit anchor",
       {strong, {"1.2.840.113549.1.1.11", "", 1024}},
       {},
       Reason::kWeakKey,
       1,
       true,
       "1024"},
      {"no names at all", {strong}, {}, Reason::kNoNames, 0, false, ""},
      {"another address",
       {strong},
       {std::string("\x7f\0\0\x02", 4)},
       Reason::kWrongName,
       0,
       false,
       ""},
  };
  for (const Case& c : cases) {
    platform::ServerCertificates server;
    server.chain = c.chain;
    server.reaches_anchor = true;
    // The rows with a weak chain also name nothing, yet they expect the weak key or signature as
    // the reason. The chain is thus reported ahead of the names, and swapping the two checks would
    // turn those rows into kNoNames.
    server.ip_addresses = c.ip_addresses;
    const CertificateRefusal refusal = judge_server(server, "127.0.0.1");
    EXPECT_EQ(refusal.reason, c.reason) << c.name;
    // Marks a refusal decided by judge_server itself, as against one read from the TLS library's
    // message, where the flag is false.
    EXPECT_TRUE(refusal.by_own_rules) << c.name;
    // Place and detail mean something only for a fault in the chain. In the rows about names those
    // columns are fillers and are not compared.
    if (c.reason == Reason::kWeakKey || c.reason == Reason::kWeakSignature) {
      EXPECT_TRUE(refusal.position_known) << c.name;
      EXPECT_EQ(refusal.position, c.position) << c.name;
      EXPECT_EQ(refusal.at_anchor, c.at_anchor) << c.name;
      // The detail column serves both reasons: a key's size is turned into decimal text, 1024 into
      // "1024", and a signature's name is compared as it is.
      EXPECT_EQ(c.reason == Reason::kWeakKey ? std::to_string(refusal.rsa_bits) : refusal.signature,
                c.detail)
          << c.name;
    }
    if (c.reason == Reason::kWrongName) {
      EXPECT_EQ(refusal.host, "127.0.0.1");
    }
  }
}

// The TLS library's own refusals, in the words libcurl passes on from
// OpenSSL (7.88 and 8.x) and from Schannel (its own codes, and libcurl's
// checks against a CA file).
TEST(CertificatePolicy, ReadsTheReasonInTheLibrarysWords) {
  using Reason = CertificateRefusal::Reason;
  struct Case {
    // Wordings of several library releases stand side by side, such as "host name" and "hostname",
    // or "self-signed" and "self signed". Matching on a longer phrase than they share would lose
    // one of them.
    const char* message;
    // kOutsideValidity is for words that don't say whether the date is past or still to come,
    // kNone for refusals without a reason of their own, such as revocation or a wrong purpose. The
    // error mask is read by its bits: 0x18 is 0x10 and 0x8 together and gives kBadSignature like
    // 0x8 alone, while 0x10 alone gives kNone.
    Reason reason;
  } cases[] = {
      {"SSL: no alternative certificate subject name matches target host name 'localhost'",
       Reason::kWrongName},
      {"SSL: no alternative certificate subject name matches target hostname 'localhost'",
       Reason::kWrongName},
      {"SSL: certificate subject name 'other.example' does not match target host name 'localhost'",
       Reason::kWrongName},
      {"schannel: CertGetNameString() failed to match connection hostname (localhost) against "
       "server "
       "certificate names",
       Reason::kWrongName},
      {"schannel: SEC_E_WRONG_PRINCIPAL (0x80090322) - The target principal name is incorrect.",
       Reason::kWrongName},
      {"SSL certificate problem: certificate has expired", Reason::kExpired},
      {"schannel: SEC_E_CERT_EXPIRED (0x80090328) - A required certificate is not within its "
       "validity "
       "period",
       Reason::kOutsideValidity},
      {"SSL certificate problem: certificate is not yet valid", Reason::kNotYetValid},
      {"schannel: this certificate or one of the certificates in the certificate chain is not time "
       "valid",
       Reason::kOutsideValidity},
      {"schannel: CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID",
       Reason::kOutsideValidity},
      {"schannel: CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT",
       Reason::kUntrusted},
      {"schannel: CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN",
       Reason::kUntrusted},
      {"schannel: CertGetCertificateChain trust error CERT_TRUST_IS_REVOKED", Reason::kNone},
      {"SSL certificate problem: self-signed certificate", Reason::kUntrusted},
      {"SSL certificate problem: self signed certificate in certificate chain", Reason::kUntrusted},
      {"SSL certificate problem: unable to get local issuer certificate", Reason::kUntrusted},
      {"schannel: the certificate or certificate chain is based on an untrusted root",
       Reason::kUntrusted},
      {"schannel: the certificate chain is incomplete", Reason::kUntrusted},
      {"schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate chain was issued by an "
       "authority that is not trusted.",
       Reason::kUntrusted},
      {"SSL certificate problem: EE certificate key too weak", Reason::kWeakKey},
      {"SSL certificate problem: CA signature digest algorithm too weak", Reason::kWeakSignature},
      {"schannel: CertGetCertificateChain error mask: 0x00000008", Reason::kBadSignature},
      {"schannel: CertGetCertificateChain error mask: 0x00000018", Reason::kBadSignature},
      {"schannel: CertGetCertificateChain error mask: 0x00000010", Reason::kNone},
      {"schannel: CertGetCertificateChain trust error CERT_TRUST_IS_NOT_SIGNATURE_VALID",
       Reason::kBadSignature},
      {"schannel: CertFindExtension() returned no extension.", Reason::kNoNames},
      {"SSL certificate problem: unsuitable certificate purpose", Reason::kNone},
      {"schannel: the revocation status is unknown", Reason::kNone},
      {"", Reason::kNone},
  };
  for (const Case& c : cases) {
    // The host is passed in beside the message because many of the messages don't contain it.
    const CertificateRefusal refusal = refusal_in_library_message(c.message, "localhost");
    EXPECT_EQ(refusal.reason, c.reason) << c.message;
    // Holds for kNone too: a message that isn't understood is still the library's refusal, not one
    // of our rules.
    EXPECT_FALSE(refusal.by_own_rules) << c.message;
  }
  // This message names no host, so the "h" in the result can only come from the argument.
  EXPECT_EQ(
      refusal_in_library_message("SSL: no alternative certificate subject name matches", "h").host,
      "h");
}

// Where the library's words leave it open (Schannel's "not time valid" and
// "signature not valid"), the certificates the server presents say which
// date and which signature.
TEST(CertificatePolicy, WhatTheServerPresentsMakesAnOpenReasonPrecise) {
  using Reason = CertificateRefusal::Reason;
  using platform::PresentedCertificate;
  // A fixed time handed to the function, so the outcome doesn't depend on the clock of the machine
  // that runs the test. The dates below are set around it in steps of 86,400 seconds, one day.
  const std::int64_t now = 1'797'500'000;  // 2026-12-17
  const platform::ChainCertificate sha256{"1.2.840.113549.1.1.11", "", 2048, 0};
  const platform::ChainCertificate pss_sha1{"1.2.840.113549.1.1.10", "1.3.14.3.2.26", 2048, 0};
  const PresentedCertificate valid{sha256, now - 86'400, now + 86'400};
  // The period ended one day before now, and not_yet begins one day after it. Neither lies near
  // the edge, so these rows don't settle what happens at the exact second.
  const PresentedCertificate expired{sha256, now - 2 * 86'400, now - 86'400};
  const PresentedCertificate not_yet{sha256, now + 86'400, now + 2 * 86'400};
  // Same dates as expired; only the last flag differs, which marks the certificate as self-issued.
  // It makes an anchor only at the end of the list and not in first place, where the certificate
  // is the server's own.
  const PresentedCertificate expired_root{sha256, now - 2 * 86'400, now - 86'400, true};
  // Sets nothing but the reason, so any position, anchor flag or signature found afterwards was
  // filled in by explained_by_presented.
  const auto refused = [](Reason reason) {
    CertificateRefusal refusal;
    refusal.reason = reason;
    return refusal;
  };
  struct Case {
    const char* name;
    Reason said;
    std::vector<PresentedCertificate> presented;
    // The first certificate that explains the refusal decides: in {valid, valid, not_yet, expired}
    // that is not_yet at 2, so the expired one at 3 is not reported. If none explains it, the
    // reason stays as the library gave it.
    Reason reason;
    size_t position;
    bool at_anchor = false;
  } cases[] = {
      {"an expired server certificate",
       Reason::kOutsideValidity,
       {expired, valid},
       Reason::kExpired,
       0},
      {"an intermediate not yet valid",
       Reason::kOutsideValidity,
       {valid, not_yet},
       Reason::kNotYetValid,
       1},
      {"an expired intermediate under a valid server certificate",
       Reason::kOutsideValidity,
       {valid, expired, valid},
       Reason::kExpired,
       1},
      {"an expired root sent along at the end",
       Reason::kOutsideValidity,
       {valid, valid, expired_root},
       Reason::kExpired,
       2,
       true},
      {"a self-issued certificate before the end is no anchor",
       Reason::kOutsideValidity,
       {valid, expired_root, valid},
       Reason::kExpired,
       1,
       false},
      {"a self-issued server certificate is the server's",
       Reason::kOutsideValidity,
       {expired_root},
       Reason::kExpired,
       0,
       false},
      {"the first of two out of their dates",
       Reason::kOutsideValidity,
       {valid, valid, not_yet, expired},
       Reason::kNotYetValid,
       2},
      {"nothing presented", Reason::kOutsideValidity, {}, Reason::kOutsideValidity, 0},
      {"RSASSA-PSS with SHA-1 in the middle",
       Reason::kBadSignature,
       {valid, {pss_sha1, now - 86'400, now + 86'400}},
       Reason::kWeakSignature,
       1},
      {"no weak signature presented", Reason::kBadSignature, {valid}, Reason::kBadSignature, 0},
  };
  for (const Case& c : cases) {
    // Callers ask this before they fetch what the server presents, so it must be true for both
    // open reasons. ASSERT ends the test here, as the rest would have no meaning for a reason that
    // is not open.
    ASSERT_TRUE(openai_api::wants_presented_chain(refused(c.said))) << c.name;
    const CertificateRefusal refusal =
        openai_api::explained_by_presented(refused(c.said), c.presented, now);
    EXPECT_EQ(refusal.reason, c.reason) << c.name;
    // A position is known exactly when the reason became more precise. With nothing presented,
    // kOutsideValidity stays and no position may be claimed.
    EXPECT_EQ(refusal.position_known, c.reason != c.said) << c.name;
    if (refusal.position_known) {
      EXPECT_EQ(refusal.position, c.position) << c.name;
    }
    EXPECT_EQ(refusal.at_anchor, c.at_anchor) << c.name;
    if (c.reason == Reason::kWeakSignature) {
      // Found by way of the digest number of the PSS certificate, as its signature number alone
      // names no digest.
      EXPECT_EQ(refusal.signature, "SHA-1") << c.name;
    }
  }
  // These already say what is wrong, so there is nothing to learn from the server's certificates.
  for (const Reason precise : {Reason::kExpired, Reason::kWrongName, Reason::kWeakKey})
    EXPECT_FALSE(openai_api::wants_presented_chain(refused(precise)));
}

TEST(CertificatePolicy, ReadsAddressesAsLibcurlWritesThem) {
  struct Case {
    const char* host;
    // Four or sixteen bytes in network order, or empty when the host is no address. A zone such as
    // %eth0 is dropped, and an IPv4-mapped address keeps its sixteen bytes. In [1:2:3:4:5:6:7::8]
    // all eight groups are written out, so the "::" has nothing to stand for and the host is
    // refused.
    std::string bytes;
  } cases[] = {
      {"192.0.2.1", std::string("\xc0\0\x02\x01", 4)},
      {"[::1]", std::string(15, '\0') + "\x01"},
      {"[::]", std::string(16, '\0')},
      {"[2001:db8::8:800:200c:417a]",
       std::string("\x20\x01\x0d\xb8\0\0\0\0\0\x08\x08\0\x20\x0c\x41\x7a", 16)},
      {"[1:2:3:4:5:6:7:8]", std::string("\0\1\0\2\0\3\0\4\0\5\0\6\0\7\0\x08", 16)},
      {"[::ffff:192.0.2.1]", std::string(10, '\0') + std::string("\xff\xff\xc0\0\x02\x01", 6)},
      {"[fe80::1%eth0]", "\xfe\x80" + std::string(13, '\0') + "\x01"},
      {"localhost", ""},
      {"256.0.0.1", ""},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"[1::2::3]", ""},
      {"[1:2:3:4:5:6:7]", ""},
      {"[1:2:3:4:5:6:7::8]", ""},
      {"[12345::]", ""},
      {"[1:]", ""},
  };
  // The length tells the unspecified address from a failure: [::] gives sixteen zero bytes,
  // "localhost" none.
  for (const Case& c : cases) EXPECT_EQ(ip_address_bytes(c.host), c.bytes) << c.host;
}

}  // namespace
