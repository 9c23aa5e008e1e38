// Feeds arbitrary bytes to everything that reads what the service sends: the
// reply decoder, the error-body reader, the verdict, the display filter (whose
// output must be valid UTF-8 with nothing a terminal acts on), and the request
// encoder (which must always produce valid JSON).
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "app/question.h"
#include "openai_api/chat_client.h"
#include "openai_api/service_error.h"
#include "platform/text.h"

namespace {

// No C0 control but TAB and LF, no DEL, no C1 control, and well-formed UTF-8.
bool is_inert(const std::string& shown) {
  if (platform::valid_utf8(shown) != shown) return false;
  size_t pos = 0;
  while (pos < shown.size()) {
    const char32_t c = platform::next_code_point(shown, pos);
    if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  try {
    const std::string text = openai_api::decode_chat_reply(input);
    app::read_verdict(text);
    if (!is_inert(platform::displayable(text))) std::abort();
  } catch (const openai_api::ServiceError&) {
  }
  if (!is_inert(platform::displayable(openai_api::read_service_error(input).message))) std::abort();
  app::read_verdict(input);
  if (!is_inert(platform::displayable(input))) std::abort();
  const std::string body = openai_api::encode_chat_request("gpt-4", {{"user", input}});
  if (nlohmann::json::parse(body, nullptr, false).is_discarded()) std::abort();
  return 0;
}
