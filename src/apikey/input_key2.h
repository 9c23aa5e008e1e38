// API key acceptance: the key saved in the env file is used when it has the
// right form and the service accepts it; otherwise the user is asked until a
// key passes both tests, and that key is saved. Afterwards OPENAI_API_KEY in
// the process environment holds the accepted key.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "openai_api/certificate_policy.h"
#include "openai_api/endpoint.h"
#include "openai_api/http_session.h"
#include "openai_api/list_models.h"

namespace apikey {

inline constexpr std::string_view CONFIG_DIR = "~/.config/myapp";
inline constexpr std::string_view ENV_FILE = "~/.config/myapp/.env";
inline constexpr const char* API_KEY_NAME = "OPENAI_API_KEY";
inline constexpr std::string_view API_KEY_PREFIX = "sk-";

// The home folder, CONFIG_DIR and ENV_FILE with "~" expanded: decided at the
// first call, before the env file is read, so nothing in the file (a HOME=
// line) can move where the key is kept.
struct StoragePaths {
  std::string home;
  std::string config_dir;
  std::string env_file;
};
const StoragePaths& storage_paths();

// Loads ENV_FILE into the process environment. A file that someone else
// could change (see platform::check_private) decides where the key goes and
// what the program loads, so nothing is taken from it: FileError instead.
// The key it holds (or the environment's), when well-formed, is masked in
// everything shown from then on. Returns whether others can read the file.
bool load_saved_settings();

struct AcceptedKey {
  std::string key;
  // The models the service offers the key, from the check that accepted it.
  openai_api::ModelList offered;
};

// Returns the accepted key; does not return before it has one. Throws
// platform::FileError, InputEnded or Interrupted.
AcceptedKey get_or_prompt_api_key();

// The prefix, lower-case letters, a hyphen, then letters, digits, '_' or '-'.
bool check_api_key_format(std::string_view key);

// A key of the shape the service itself issues: "sk-proj-…" (project keys),
// "sk-svcacct-…" (service accounts), "sk-admin-…" (administration). Such a
// key never goes over plain http beyond this machine; any other key of the
// program's form (a server's own, "sk-local-…") may.
bool is_service_key(std::string_view key);

// The saved key (env file or environment) is the service's, and the
// address is plain http beyond this machine: the run stops before
// connecting.
class ServiceKeyInTheClear : public std::runtime_error {
 public:
  explicit ServiceKeyInTheClear(std::string base_url)
      : std::runtime_error("the service's key would travel in the clear"),
        base_url_(std::move(base_url)) {}
  const std::string& base_url() const { return base_url_; }

 private:
  std::string base_url_;
};

// True if and only if the service answers the list-models request with 200
// (its headers whole within the time limit, whatever then becomes of its
// body). Any other outcome counts as a rejection, and one line on standard
// error says why (never showing the key). A key of the service's shape is
// rejected without a request where it would travel in the clear. When it is accepted, `offered`
// (if given) receives the models the reply lists; its verdict never depends
// on them.
bool is_api_key_valid(const std::string& key, openai_api::ModelList* offered = nullptr);

// That line: the status, time-out, proxy, certificate or connection problem.
// `address` is where the check went: nothing answering at a plain-http
// address (this machine's) means a server of the learner's own not running.
std::string describe_key_check_failure(const openai_api::HttpResponse& response,
                                       const openai_api::ServiceAddress& address = {});

// The line after it for a refused certificate, naming the reason the
// decision that refused it gave: another name, its validity, no trusted
// root, or a weak key or signature (which, and where in the chain). "" when
// no reason is known.
std::string describe_certificate_refusal(const openai_api::CertificateRefusal& refusal);

// The second line, when the verdict says nothing about the key itself: the
// server's certificate was refused (the key was not sent), no answer came
// (the key was not judged), or 429 (the key may be fine and the account lack
// credit). "" otherwise.
std::string describe_unjudged_key(const openai_api::HttpResponse& response);

// The reason line for a key of the service's shape that is not sent to a
// plain-http address beyond this machine.
std::string describe_service_key_refused(const openai_api::ServiceAddress& address);

// The reason line for a failure of the check itself (libcurl failing to
// start, for one), which is not the service's answer either.
std::string describe_unexpected_check_failure(const std::exception& error);

}  // namespace apikey
