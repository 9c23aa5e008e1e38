// The service's own explanation of a failure: one short line, keys masked.
#include "openai_api/service_error.h"

#include <gtest/gtest.h>

namespace {

using namespace openai_api;

// Drops the error code and keeps the text, so the checks below can compare plain strings.
std::string service_error_message(const std::string& body) {
  return read_service_error(body).message;
}

TEST(ServiceMessage, OneShortLineWithKeysMasked) {
  // Masking stops at the last character that belongs to the key: sk-proj-abcDEF_12-x becomes
  // sk-***, while the full stop after it and the next sentence stay.
  EXPECT_EQ(
      service_error_message(
          R"({"error":{"message":"Incorrect API key provided: sk-proj-abcDEF_12-x. Check it."}})"),
      "Incorrect API key provided: sk-***. Check it.");
  // The asterisk in sk-ccc*3 goes with the key, so no tail such as *3 is left behind the mask.
  EXPECT_EQ(service_error_message(
                R"({"error":{"message":"sk-proj-aaa-1 and sk-proj-bbb-2, then sk-ccc*3"}})"),
            "sk-*** and sk-***, then sk-***")
      << "every key in a message is masked, not only the first";
  // Plain text goes straight in here, with no JSON around it; the closing bracket ends the key and
  // the newline ends the result.
  EXPECT_EQ(service_message_line("I'm sorry (sk-live-x-Y9)\nsecond"), "I'm sorry (sk-***)");
  EXPECT_EQ(service_message_line("key sk-pr\u200Boj-x%2DY9 bad"), "key sk-*** bad")
      << "an invisible character or an escape inside does not end the key";
  EXPECT_EQ(service_error_message(R"({"error":{"message":"first\nsecond"}})"), "first");
  for (const char* separator : {"\\u2028", "\\u2029", "\\u0085", "\\r", "\\f"})
    EXPECT_EQ(service_error_message(R"({"error":{"message":"first)" + std::string(separator) +
                                    R"(second"}})"),
              "first")
        << separator;
  // An error that is not an object, like a body that is not JSON, gives an empty message and no
  // exception.
  EXPECT_EQ(service_error_message(R"({"error":"flat"})"), "");
  EXPECT_EQ(service_error_message("<html>"), "");
  const std::string long_message = std::string(400, 'a');
  // The limit counts bytes: 400 letters come back as 300.
  EXPECT_EQ(service_error_message(R"({"error":{"message":")" + long_message + "\"}}").size(), 300u);
  // a cut that would fall inside a character backs off to its start
  const std::string cut =
      service_error_message(R"({"error":{"message":")" + std::string(299, 'c') + "あ\"}}");
  // The last character takes three bytes from offset 299, so a cut at 300 would keep one of them;
  // all three go and 299 bytes remain.
  EXPECT_EQ(cut, std::string(299, 'c'));
}

TEST(ServiceMessage, ReadsTheErrorCode) {
  const ServiceErrorBody said = read_service_error(
      R"({"error":{"message":"The model `gpt-4` does not exist","type":"invalid_request_error","code":"model_not_found"}})");
  EXPECT_EQ(said.code, "model_not_found");
  EXPECT_EQ(said.message, "The model `gpt-4` does not exist");
  EXPECT_EQ(read_service_error(R"({"error":{"message":"x","code":null}})").code, "");
  EXPECT_EQ(read_service_error("{\"error\":{\"message\":\"bad \xff byte\"}}").message,
            "bad \uFFFD byte")
      << "a malformed byte does not cost the whole message";
}

// Replies of 2023 name the error in its type alone, with a null code.
TEST(ServiceMessage, ReadsTheCodeFromTheTypeToo) {
  const ServiceErrorBody old_quota = read_service_error(
      R"({"error":{"message":"You exceeded your current quota","type":"insufficient_quota","param":null,"code":null}})");
  EXPECT_TRUE(old_quota.names(INSUFFICIENT_QUOTA));
  EXPECT_TRUE(read_service_error(R"({"error":{"type":"x","code":"insufficient_quota"}})")
                  .names(INSUFFICIENT_QUOTA));
  EXPECT_FALSE(read_service_error(R"({"error":{"type":"requests","code":"rate_limit_exceeded"}})")
                   .names(INSUFFICIENT_QUOTA));
  EXPECT_FALSE(read_service_error(R"({"error":{"type":"server_error","code":null}})")
                   .names(INSUFFICIENT_QUOTA));
}

}  // namespace
