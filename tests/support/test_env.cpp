/*
 * Makes on disk what the end-to-end tests need: temporary folders, keys and certificates from the
 * openssl command, and the environment or command line a program is started with. The public
 * certificate functions hold a static TempDir and a static result, so the first call pays for the
 * key generation and later calls return the same files. The folder is declared before the result,
 * must exist before openssl runs, and is removed at normal process exit. Commands sent through
 * run_openssl name files relative to that folder, while the returned structs hold full paths.
 * Failures surface as exceptions, and a static whose initialiser threw is built again on the next
 * call.
 */
#include "test_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace testenv {

// mkdtemp writes the final name over the six X characters, so it needs a writable string, and
// path_ is set only once the folder exists.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvath-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

// The error_code overload reports a failed removal without throwing, since an exception leaving a
// destructor would end the test process.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// A self-signed certificate for 127.0.0.1 and localhost, made with the
// openssl command and the key options given.
Certificate make_certificate(const std::string& dir, const std::string& key_options) {
  Certificate c{dir + "/cert.pem", dir + "/key.pem"};
  // The key options are pasted in unquoted so that the shell splits them into separate words;
  // `dir` is unquoted too and must hold no spaces. -nodes leaves the key unencrypted, so nothing
  // asks for a passphrase.
  const std::string command =
      "openssl req -x509 " + key_options +
      " -nodes -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost "
      "-keyout " +
      c.key_file + " -out " + c.cert_file + " >/dev/null 2>&1";
  // Zero means that the shell ran and openssl succeeded. Its messages went to /dev/null, so rerun
  // the command by hand to see why it failed.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return c;
}

// The cd happens in the child shell, so the test's own working folder never changes. `arguments`
// is read by that shell: a subject with spaces needs its own single quotes, as in '/CN=Quorvath
// Test Root'.
void run_openssl(const std::string& dir, const std::string& arguments) {
  const std::string command = "cd '" + dir + "' && openssl " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl " + arguments);
}

// A key and a certificate signing request for `subject`, then the
// certificate `name`.pem signed by `ca` (its .pem and .key) with `digest`
// and the extensions `extensions`.
void issue(const std::string& dir, const std::string& name, const std::string& key_options,
           const std::string& subject, const std::string& ca, const std::string& digest,
           const std::string& extensions, int serial) {
  // The extensions go into a file because `x509 -req` takes them from -extfile; those for the
  // signed certificate are not put in the request.
  write_file(dir + "/" + name + ".ext", extensions + "\n");
  run_openssl(dir, "req -new " + key_options + " -nodes -subj '" + subject + "' -keyout " + name +
                       ".key -out " + name + ".csr");
  // The issuer's files are found by name: with `ca` "root" this reads root.pem and root.key, so
  // that certificate must have been made first. A digest "sha1" becomes the option -sha1.
  run_openssl(dir, "x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                       ".key -set_serial " + std::to_string(serial) + " -days 2 -" + digest +
                       " -extfile " + name + ".ext -out " + name + ".pem");
}

constexpr const char* SERVER_NAMES = "subjectAltName=IP:127.0.0.1,DNS:localhost";
// The newline separates two lines of the extension file. Without CA:TRUE a verifier would not
// accept the intermediate as an issuer.
constexpr const char* CA_EXTENSIONS =
    "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,"
    "keyCertSign,cRLSign";

// A self-signed certificate for 127.0.0.1 and localhost, valid from `start`
// to `end` (ASN.1 times such as "20000101000000Z"): only `openssl ca` sets
// dates that do not begin today.
Certificate dated_certificate(const std::string& d, const std::string& start,
                              const std::string& end) {
  // The paths in this configuration are relative and work because run_openssl enters `d` first.
  // Policy p demands only a common name, which is all that the request below supplies.
  write_file(d + "/ca.cnf",
             "[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\n"
             "default_md=sha256\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n");
  // `openssl ca` expects its database and serial file to exist already; an empty database means
  // that nothing has been issued yet.
  write_file(d + "/index.txt", "");
  write_file(d + "/serial", "01\n");
  write_file(d + "/names.ext", std::string(SERVER_NAMES) + "\n");
  run_openssl(d,
              "req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
              "/CN=localhost -keyout key.pem -out cert.csr");
  // -batch answers the confirmation questions, which would otherwise wait for input. -selfsign
  // signs with the key that made the request, so no separate CA is involved.
  run_openssl(d, "ca -batch -config ca.cnf -selfsign -keyfile key.pem -in cert.csr -startdate " +
                     start + " -enddate " + end + " -extfile names.ext -out cert.pem");
  return Certificate{d + "/cert.pem", d + "/key.pem"};
}

// In `d`: root.pem (RSA 2048), intermediate.pem with the key `intermediate_key`
// signed by it, and leaf.pem (P-256, for 127.0.0.1 and localhost) signed by
// the intermediate; each with its .key.
void root_intermediate_and_leaf(const std::string& d, const std::string& intermediate_key,
                                const std::string& intermediate_subject) {
  run_openssl(d,
              "req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Quorvath Test Root' "
              "-keyout root.key -out root.pem");
  // The order is fixed: the intermediate needs the root's key, and the leaf needs the
  // intermediate's.
  issue(d, "intermediate", intermediate_key, intermediate_subject, "root", "sha256", CA_EXTENSIONS,
        2);
  issue(d, "leaf", "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1", "/CN=localhost",
        "intermediate", "sha256", SERVER_NAMES, 3);
}

}  // namespace

const SignedCertificate& sha1_leaf_named_like_its_ca() {
  static TempDir dir;
  static const SignedCertificate made = [] {
    const std::string d = dir.path();
    run_openssl(d,
                "req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Quorvath Test CA' "
                "-keyout ca.key -out ca.pem");
    // The leaf's issuer and subject are the same name although another key signed it, so comparing
    // names alone would take it for self-signed.
    issue(d, "leaf", "-newkey rsa:2048", "/CN=Quorvath Test CA", "ca", "sha1", SERVER_NAMES, 2);
    return SignedCertificate{{d + "/leaf.pem", d + "/leaf.key"}, d + "/ca.pem"};
  }();
  return made;
}

const SignedCertificate& leaf_under_a_weak_intermediate() {
  static TempDir dir;
  static const SignedCertificate made = [] {
    const std::string d = dir.path();
    root_intermediate_and_leaf(d, "-newkey rsa:1024", "/CN=Quorvath Test Intermediate");
    // The client gets both certificates in one file because the served file holds only the leaf;
    // without the intermediate it could not link the leaf to the root.
    write_file(d + "/trusted.pem", read_file(d + "/root.pem") + read_file(d + "/intermediate.pem"));
    return SignedCertificate{{d + "/leaf.pem", d + "/leaf.key"}, d + "/trusted.pem"};
  }();
  return made;
}

const SignedCertificate& leaf_under_a_p192_intermediate() {
  static TempDir dir;
  static const SignedCertificate made = [] {
    const std::string d = dir.path();
    root_intermediate_and_leaf(d, "-newkey ec -pkeyopt ec_paramgen_curve:prime192v1",
                               "/CN=Quorvath Test P-192 Intermediate");
    // The server's own certificate comes first, then its issuer, the order in which TLS presents a
    // chain. The key that goes with this file is still the leaf's.
    write_file(d + "/chain.pem", read_file(d + "/leaf.pem") + read_file(d + "/intermediate.pem"));
    return SignedCertificate{{d + "/chain.pem", d + "/leaf.key"}, d + "/root.pem"};
  }();
  return made;
}

const SignedCertificate& ecdsa_chain() {
  static TempDir dir;
  static const SignedCertificate made = [] {
    const std::string d = dir.path();
    run_openssl(d,
                "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:secp384r1 -sha384 -nodes -days 2 "
                "-subj '/CN=Quorvath Test ECDSA Root' -keyout root.key -out root.pem");
    issue(d, "leaf", "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1", "/CN=localhost", "root",
          "sha256", SERVER_NAMES, 2);
    return SignedCertificate{{d + "/leaf.pem", d + "/leaf.key"}, d + "/root.pem"};
  }();
  return made;
}

const Certificate& self_signed_naming(const std::string& names) {
  static TempDir dir;
  static std::map<std::string, Certificate> made;
  // One certificate is kept for each distinct `names`, so asking again costs no new key.
  if (const auto found = made.find(names); found != made.end()) return found->second;
  // The map's size numbers the folders: 0 for the first value, 1 for the second. Entries are never
  // erased, so a stored certificate's folder is not reused.
  const std::string d = dir.path() + "/" + std::to_string(made.size());
  std::filesystem::create_directories(d);
  const std::string extension = names.empty() ? "" : " -addext 'subjectAltName=" + names + "'";
  run_openssl(d,
              "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
              "-subj /CN=127.0.0.1" +
                  extension + " -keyout key.pem -out cert.pem");
  // References handed out earlier stay valid, because inserting into a std::map does not move its
  // existing elements.
  return made.emplace(names, Certificate{d + "/cert.pem", d + "/key.pem"}).first->second;
}

const Certificate& test_certificate() {
  static TempDir dir;
  static const Certificate cert =
      make_certificate(dir.path(), "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1");
  return cert;
}

const Certificate& expired_test_certificate() {
  static TempDir dir;
  // A one-day window, 1 to 2 January 2000.
  static const Certificate cert =
      dated_certificate(dir.path(), "20000101000000Z", "20000102000000Z");
  return cert;
}

const Certificate& not_yet_valid_test_certificate() {
  static TempDir dir;
  static const Certificate cert =
      dated_certificate(dir.path(), "20990101000000Z", "20990102000000Z");
  return cert;
}

// A leaf (RSA 2048, a plain rsaEncryption key) signed with RSASSA-PSS and
// `digest` by an RSA 2048 CA.
SignedCertificate pss_leaf(const std::string& d, const std::string& digest, int salt_length) {
  run_openssl(d,
              "req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Quorvath Test PSS CA' "
              "-keyout ca.key -out ca.pem");
  write_file(d + "/leaf.ext", std::string(SERVER_NAMES) + "\n");
  run_openssl(
      d, "req -new -newkey rsa:2048 -nodes -subj /CN=localhost -keyout leaf.key -out leaf.csr");
  // Only the signature on the leaf uses PSS; both keys are ordinary RSA keys. The callers pass a
  // salt as long as the digest: 20 bytes for SHA-1, 32 for SHA-256.
  run_openssl(d, "x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2 -" +
                     digest + " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:" +
                     std::to_string(salt_length) + " -extfile leaf.ext -out leaf.pem");
  return SignedCertificate{{d + "/leaf.pem", d + "/leaf.key"}, d + "/ca.pem"};
}

const SignedCertificate& pss_sha1_leaf() {
  static TempDir dir;
  static const SignedCertificate made = pss_leaf(dir.path(), "sha1", 20);
  return made;
}

const SignedCertificate& pss_sha256_leaf() {
  static TempDir dir;
  static const SignedCertificate made = pss_leaf(dir.path(), "sha256", 32);
  return made;
}

const Certificate& p192_test_certificate() {
  static TempDir dir;
  static const Certificate cert =
      make_certificate(dir.path(), "-newkey ec -pkeyopt ec_paramgen_curve:prime192v1");
  return cert;
}

const Certificate& common_name_only_certificate() {
  static TempDir dir;
  static const Certificate cert = [] {
    const std::string d = dir.path();
    run_openssl(d,
                "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                "-subj /CN=localhost -keyout key.pem -out cert.pem");
    return Certificate{d + "/cert.pem", d + "/key.pem"};
  }();
  return cert;
}

const Certificate& weak_test_certificate() {
  static TempDir dir;
  static const Certificate cert = make_certificate(dir.path(), "-newkey rsa:1024 -sha1");
  return cert;
}

fake::ServerOptions tls_options(const Certificate& cert, int max_tls_version) {
  fake::ServerOptions options;
  options.cert_file = cert.cert_file;
  options.key_file = cert.key_file;
  options.max_tls_version = max_tls_version;
  return options;
}

fake::ServerOptions https_options() {
  return tls_options(test_certificate());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  // For an empty file this inserts nothing and sets the fail bit on `content`, but str() still
  // returns "".
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  // The mask turns the default 0777 for folders into 0700 and 0666 for files into 0600. A file
  // that already exists is truncated and keeps its mode.
  const mode_t saved = ::umask(077);  // private, as the program itself creates them
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ::umask(saved);
  if (!out) throw std::runtime_error("cannot write " + path);
}

unsigned file_mode(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link reports its own mode. A path that cannot be
  // examined gives 0.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600 becomes
  // 0600.
  return st.st_mode & 07777;
}

runner::Env program_env(const std::string& home, const std::string& base_url,
                        const runner::Env& extra) {
  runner::Env env = {{"HOME", home}, {"OPENAI_BASE_URL", base_url}, {"PATH", "/usr/bin:/bin"}};
  // rfind with position 0 matches only at the start, so this is a prefix test. The CA file is the
  // certificate that https_options() serves.
  if (base_url.rfind("https://", 0) == 0) env["SSL_CERT_FILE"] = test_certificate().cert_file;
  // Applied last, so a test can replace a default, such as SSL_CERT_FILE for a server with another
  // certificate.
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

std::string faketime_library() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
                           "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1",
                           "/usr/lib/faketime/libfaketimeMT.so.1"})
    if (::access(path, R_OK) == 0) return path;
  return {};
}

runner::Env sped_up(int speed) {
  // A speed of 60 gives "+0 x60": no offset, sixty times the rate. If faketime_library() finds
  // nothing, LD_PRELOAD is empty and the clocks run normally, so a test that relies on the speed
  // must check that first.
  return {{"LD_PRELOAD", faketime_library()},
          {"FAKETIME", "+0 x" + std::to_string(speed)},
          // A sanitized program checks that its runtime comes first.
          {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
}

std::string env_file_in(const std::string& home) {
  return home + "/.config/myapp/.env";
}

std::vector<std::string> with_private_mounts(
    const std::vector<std::pair<std::string, std::string>>& binds,
    const std::vector<std::string>& argv) {
  // Tried once per process; a user other than root is turned down before any command is started.
  static const bool allowed =
      ::geteuid() == 0 && std::system("unshare -m true >/dev/null 2>&1") == 0;
  if (!allowed) return {};
  // Takes the arguments two at a time as source and target until "--", mounting each pair; a
  // failed mount ends with status 125. exec then replaces the shell, so signals and the exit
  // status are those of the command itself.
  const std::string script =
      "while [ \"$1\" != -- ]; do mount --bind \"$1\" \"$2\" || exit 125; shift 2; done; "
      "shift; exec \"$@\"";
  // The last "sh" becomes $0, so the first source is $1. For the pair (/tmp/r, /etc/resolv.conf)
  // the list goes on with /tmp/r /etc/resolv.conf -- and then `argv`. Passed as arguments, paths
  // with spaces need no quoting.
  std::vector<std::string> command = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh"};
  for (const auto& [source, target] : binds) {
    command.push_back(source);
    command.push_back(target);
  }
  command.push_back("--");
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

}  // namespace testenv
