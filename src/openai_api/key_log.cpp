#include "openai_api/key_log.h"

#include <curl/curl.h>

#include <optional>
#include <string>

#include "dialogue/dialogue.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "text/display.h"

namespace openai_api {

namespace {

// Only libcurl's OpenSSL back end reads the variable; Windows' own TLS never
// writes such a file, so there is nothing to create there.
bool tls_library_writes_key_log() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  return curl->ssl_version != nullptr && std::string_view(curl->ssl_version).starts_with("OpenSSL");
}

bool others_could_see(const std::string& path) {
  try {
    platform::check_private(path, platform::home_dir());
    return platform::others_can_read(path);
  } catch (const platform::FileError&) {
    return true;
  }
}

}  // namespace

void protect_key_log() {
  const std::optional<std::string> path = platform::get_variable(KEY_LOG_VARIABLE);
  if (!path || path->empty() || !tls_library_writes_key_log()) return;
  try {
    platform::create_private_file_if_missing(*path);
  } catch (const platform::FileError&) {
    return;  // where it cannot be made, the TLS library cannot open it either
  }
  if (!others_could_see(*path)) return;
  platform::set_variable(KEY_LOG_VARIABLE, "");
  dialogue::print_error_line(
      text::displayable("注意: SSLKEYLOGFILE のファイル " + *path +
                        " は、ほかのユーザーも読み書きできるため、TLS の鍵を書き込みません。"));
}

}  // namespace openai_api
