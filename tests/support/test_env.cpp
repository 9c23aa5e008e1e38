#include "test_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testenv {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvath-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// A self-signed certificate for 127.0.0.1 and localhost, made with the
// openssl command and the key options given.
Certificate make_certificate(const std::string& dir, const std::string& key_options) {
  Certificate c{dir + "/cert.pem", dir + "/key.pem"};
  const std::string command =
      "openssl req -x509 " + key_options +
      " -nodes -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost "
      "-keyout " +
      c.key_file + " -out " + c.cert_file + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return c;
}

}  // namespace

const Certificate& test_certificate() {
  static TempDir dir;
  static const Certificate cert =
      make_certificate(dir.path(), "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1");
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
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  const mode_t saved = ::umask(077);  // private, as the program itself creates them
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ::umask(saved);
  if (!out) throw std::runtime_error("cannot write " + path);
}

unsigned file_mode(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

runner::Env program_env(const std::string& home, const std::string& base_url,
                        const runner::Env& extra) {
  runner::Env env = {{"HOME", home}, {"OPENAI_BASE_URL", base_url}, {"PATH", "/usr/bin:/bin"}};
  if (base_url.rfind("https://", 0) == 0) env["SSL_CERT_FILE"] = test_certificate().cert_file;
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

std::string env_file_in(const std::string& home) {
  return home + "/.config/myapp/.env";
}

std::vector<std::string> with_private_mounts(
    const std::vector<std::pair<std::string, std::string>>& binds,
    const std::vector<std::string>& argv) {
  static const bool allowed =
      ::geteuid() == 0 && std::system("unshare -m true >/dev/null 2>&1") == 0;
  if (!allowed) return {};
  const std::string script =
      "while [ \"$1\" != -- ]; do mount --bind \"$1\" \"$2\" || exit 125; shift 2; done; "
      "shift; exec \"$@\"";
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
