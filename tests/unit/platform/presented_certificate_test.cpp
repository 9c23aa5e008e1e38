// A certificate as each platform's own library reads it (OpenSSL natively,
// Windows' crypt32 under wine): the same signature, hash and dates.
#include <gtest/gtest.h>

#include <string>

#include "platform/tls_chain.h"

namespace {

// A server certificate signed with RSASSA-PSS and SHA-256 by an RSA
// authority, valid from 2024-02-29 12:34:56 UTC, a leap day, for one day.
const std::string PSS_SHA256_LEAF =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDdDCCAiigAwIBAgIBAjBBBgkqhkiG9w0BAQowNKAPMA0GCWCGSAFlAwQCAQUA\n"
    "oRwwGgYJKoZIhvcNAQEIMA0GCWCGSAFlAwQCAQUAogMCASAwHzEdMBsGA1UEAwwU\n"
    "UXVvcnZhdGggVGVzdCBQU1MgQ0EwHhcNMjQwMjI5MTIzNDU2WhcNMjQwMzAxMTIz\n"
    "NDU2WjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwggEiMA0GCSqGSIb3DQEBAQUAA4IB\n"
    "DwAwggEKAoIBAQDHukzKjPRE8SI6KDgXrB0W+ZYj9dNAQGXO2+SpPpRFOT9X9YMW\n"
    "EXM4pvr0AZETzk0l/D9mFad+otQ9Z5l2GgXtyUFDysxemnEI4fus3ZtrtvCNhn93\n"
    "KOZ9Tu3D6tqkqd9u5mLNxc5Y1MTYF+WequCtacbNW9Xsb0iTQv8674uDGiwW8H7/\n"
    "USRqLI48Xj5aGKDPWOUm/OzzP43RvPUbKAzh7ZuWsUw1/i3KphNegKePvUoEzoOV\n"
    "mx2FD+6XyP4OP8lu5lhQVIOQGaxe27CdEGAEi/81gAukOGuoC2mUxv8ZqXTykQbs\n"
    "8QsrHWSlOY+7I9tRvHYXcY9wupBS60UicYZZAgMBAAGjXjBcMBoGA1UdEQQTMBGH\n"
    "BH8AAAGCCWxvY2FsaG9zdDAdBgNVHQ4EFgQU+EcsDmqOmqqSUBqMH7YzLIKldRMw\n"
    "HwYDVR0jBBgwFoAUyIa11OCapNwbOUuAQdsNEFP8mr0wQQYJKoZIhvcNAQEKMDSg\n"
    "DzANBglghkgBZQMEAgEFAKEcMBoGCSqGSIb3DQEBCDANBglghkgBZQMEAgEFAKID\n"
    "AgEgA4IBAQBNEKz/7lEZPFFMzKYOXp07u5Hq7lOagDIGlRaVILJlOkMJO9h3uZmV\n"
    "3JWCTfZn1rU29/dcgytVsWNfG3SPCjC8Fjr8bhTU8FLYZZe1EJQP3mvxR898Glpl\n"
    "ZqrCjhwpldu/gUJt7aKQOrWqh3sZMjlUc8o8Y4c2XWdLcjNwU7Q6B5P3rEBmTbwm\n"
    "alKrD3c1SmfhFKHeJdwXHyw40p9CKDPbi7uX97/EuLNGC0EGMX9ktnMifZk4QBOk\n"
    "+M66I+khkQHeTTUt9RJjjN1zm81MjSEr7E6y/VgWIKtKnIvrcijKTKyTNco3PJLM\n"
    "QxLGhr3hUiSGMHzt8FVATMuHORFljj8N\n"
    "-----END CERTIFICATE-----\n";

// A root: a self-signed P-256 certificate, its subject its issuer.
const std::string SELF_SIGNED_ROOT =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBjzCCATWgAwIBAgIUAclLzhjzKIEJEOB1oc0FEBIumZ8wCgYIKoZIzj0EAwIw\n"
    "HTEbMBkGA1UEAwwSUXVvcnZhdGggVGVzdCBSb290MB4XDTI2MTIxODA5MDQ0NVoX\n"
    "DTI2MTIxOTA5MDQ0NVowHTEbMBkGA1UEAwwSUXVvcnZhdGggVGVzdCBSb290MFkw\n"
    "EwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE6SPOsAo2sqU0aG88UJ4ueHh/B+ZORVAG\n"
    "lrJnCxDyQhHD3BOduJD1HgTQZDBcAcoXEkijyhkxNvz4caJspIkWwaNTMFEwHQYD\n"
    "VR0OBBYEFNupdU9E7UxghsN0r9COZ5xSYd9OMB8GA1UdIwQYMBaAFNupdU9E7Uxg\n"
    "hsN0r9COZ5xSYd9OMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIh\n"
    "AKa6deZ37ZsvW2uOFpQZQVu+vbsDqXgOKLT75m0z/tv1AiAC6t7LTZyF1jk8RIuY\n"
    "60ZyxJH6z6m4kNQoy5Ydf3X4gg==\n"
    "-----END CERTIFICATE-----\n";

// The hash of an RSASSA-PSS signature is not part of its algorithm identifier, so the reader has
// to open the signature's parameters to find it. This certificate therefore fails a reader that
// only looks up the identifier, or that takes the hash from the key.
TEST(PresentedCertificate, ReadsTheSignaturesOwnHashAndTheDates) {
  const std::optional<platform::PresentedCertificate> read =
      platform::read_presented_certificate(PSS_SHA256_LEAF);
  // An assertion, not an expectation: the lines below dereference the optional, which is undefined
  // when it is empty.
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->certificate.signature_algorithm, "1.2.840.113549.1.1.10");  // RSASSA-PSS
  // From the signature's parameters: the key (rsaEncryption) names no hash.
  EXPECT_EQ(read->certificate.signature_hash, "2.16.840.1.101.3.4.2.1");  // SHA-256
  // The size is that of the key the certificate carries, in bits, not that of the authority's key
  // that signed it.
  EXPECT_EQ(read->certificate.rsa_bits, 2048);
  // Seconds since 1970 in UTC: midnight of 2024-02-29 is 1,709,164,800, and 12:34:56 adds 45,296.
  // Reading the date as local time, or miscounting the leap day, would shift the result.
  EXPECT_EQ(read->not_before, 1'709'210'096);
  // One day of 86,400 seconds later is March 1, so the end date also crosses the leap day.
  EXPECT_EQ(read->not_after, 1'709'210'096 + 86'400);
  // The issuer is the test authority and the subject is the server, so the two names differ.
  EXPECT_FALSE(read->self_issued);
}

TEST(PresentedCertificate, KnowsARootSentAlong) {
  const std::optional<platform::PresentedCertificate> read =
      platform::read_presented_certificate(SELF_SIGNED_ROOT);
  // Stops here when nothing was read, before the optional is dereferenced.
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->self_issued);
  // Here the identifier names the hash along with the scheme, unlike the PSS one above, where the
  // two are separate.
  EXPECT_EQ(read->certificate.signature_algorithm, "1.2.840.10045.4.3.2");  // ECDSA with SHA-256
}

TEST(PresentedCertificate, AnythingElseIsNoCertificate) {
  // An empty text gives an empty optional, not an exception.
  EXPECT_FALSE(platform::read_presented_certificate("").has_value());
  // The BEGIN and END lines are well formed, but the body is far too short for a certificate:
  // finding the markers is not enough, the content must parse as well.
  EXPECT_FALSE(platform::read_presented_certificate("-----BEGIN CERTIFICATE-----\nAAAA\n"
                                                    "-----END CERTIFICATE-----\n")
                   .has_value());
}

}  // namespace
