// Feeds arbitrary bytes to everything that reads what the service sends: the
// reply decoder, the error-message reader, the verdict, and the request
// encoder (which must always produce valid JSON).
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "app/question.h"
#include "openai_api/chat_client.h"
#include "openai_api/service_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  try {
    const std::string text = openai_api::decode_chat_reply(input);
    app::read_verdict(text);
  } catch (const openai_api::ServiceError&) {
  }
  openai_api::service_error_message(input);
  app::read_verdict(input);
  const std::string body = openai_api::encode_chat_request("gpt-4", {{"user", input}});
  if (nlohmann::json::parse(body, nullptr, false).is_discarded()) std::abort();
  return 0;
}
