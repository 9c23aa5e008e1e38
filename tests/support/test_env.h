// Fixtures shared by the end-to-end tests: a temporary folder that cleans up
// after itself, a throw-away TLS certificate, small file helpers, and the
// clean environment the program runs in.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fake_openai.h"
#include "program_runner.h"

namespace testenv {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Certificate {
  std::string cert_file;
  std::string key_file;
};

// A self-signed certificate for 127.0.0.1 and localhost, made once per test
// process with the openssl command.
const Certificate& test_certificate();

// Server options for HTTPS with that certificate.
fake::ServerOptions https_options();

// A self-signed certificate like test_certificate() that expired on
// 2000-01-02, made once per test process with the openssl command.
const Certificate& expired_test_certificate();

// The same, valid only from 2099-01-01.
const Certificate& not_yet_valid_test_certificate();

// The same with a 192-bit elliptic-curve key (P-192), too short today.
const Certificate& p192_test_certificate();

// A certificate for localhost named only in its subject's common name, with
// no subject alternative names, as certificates were made before 2000.
const Certificate& common_name_only_certificate();

// A certificate no client should accept any more: a 1024-bit RSA key, signed
// with SHA-1, otherwise like the one above.
const Certificate& weak_test_certificate();

// A server's certificate (with its key) and the CA file a client trusts.
struct SignedCertificate {
  Certificate served;
  std::string trusted_file;
};

// Certificates that the program's own check refuses before the key is sent,
// made once per test process with the openssl command, each for 127.0.0.1
// unless said otherwise:
// a SHA-1 leaf whose Subject is its CA's, signed by that CA (RSA 2048);
const SignedCertificate& sha1_leaf_named_like_its_ca();
// a leaf signed by a 1024-bit intermediate that the server does not send:
// the client trusts the root and has the intermediate beside it;
const SignedCertificate& leaf_under_a_weak_intermediate();
// a leaf signed with RSASSA-PSS and SHA-1 by a CA (RSA 2048) the client
// trusts;
const SignedCertificate& pss_sha1_leaf();
// a P-256 leaf signed by a P-192 intermediate that the server sends with
// it, under an RSA 2048 root the client trusts;
const SignedCertificate& leaf_under_a_p192_intermediate();
// the same signed with RSASSA-PSS and SHA-256: strong, and accepted;
const SignedCertificate& pss_sha256_leaf();
// ECDSA throughout, as the service presents its chain: a P-256 leaf signed
// with ECDSA and SHA-256 by a P-384 root, which the client trusts;
const SignedCertificate& ecdsa_chain();
// a self-signed certificate whose names are `names` (an openssl
// subjectAltName value), or none at all when empty, with CN=127.0.0.1.
const Certificate& self_signed_naming(const std::string& names);

// Server options for HTTPS with `cert`, offering TLS versions up to
// `max_tls_version` (an OpenSSL constant; 0 for the library's own range).
fake::ServerOptions tls_options(const Certificate& cert, int max_tls_version = 0);

std::string read_file(const std::string& path);
// Creates missing folders (0700) and the file (0600, when new) as the program would.
void write_file(const std::string& path, const std::string& content);
unsigned file_mode(const std::string& path);  // permission bits, e.g. 0600

// The program's environment: HOME, the service address, the CA file (for
// https), PATH; plus `extra`.
runner::Env program_env(const std::string& home, const std::string& base_url,
                        const runner::Env& extra = {});

// libfaketime, which makes the program's clocks, and so its time limits,
// run faster than the test's: minutes of the program's time pass in
// seconds. "" when Debian's faketime is not installed.
std::string faketime_library();

// Variables that run the program `speed` times faster under libfaketime.
runner::Env sped_up(int speed);

// The env file's path under a HOME.
std::string env_file_in(const std::string& home);

// A command line that runs `argv` in a private mount namespace where each
// (source, target) pair is bind-mounted first, so a test can replace a
// system file (/etc/resolv.conf) or the user's real home folder without
// touching them for anyone else. Empty when this machine does not allow it
// (it needs root and a working `unshare -m`): the caller skips.
std::vector<std::string> with_private_mounts(
    const std::vector<std::pair<std::string, std::string>>& binds,
    const std::vector<std::string>& argv);

}  // namespace testenv
