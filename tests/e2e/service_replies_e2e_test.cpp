// Replies shaped as the real service sends them, written by hand from its
// published format: the fields newer models add around the text (refusal,
// annotations, service_tier, logprobs, usage details), a null or empty
// system_fingerprint, a refusal instead of an answer, chunked and gzip
// bodies. (Errors of 2023, which name their code in the type alone, are
// among the service's error codes in hostile_reply_e2e_test.cpp.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"

namespace {

const std::string KEY = "sk-proj-shapes-test";
const std::string ONE_QUIZ = "1\na\nb\nc\nd\ne\nn\n";
const std::string ANSWER_PROMPT = "あなたの答えを入力してください: ";
const std::string QUESTION = "「水」は中国語でどれ？\nA. 水 (shuǐ)\nB. 火 (huǒ)";
// QUESTION as it stands inside a JSON string.
const std::string QUESTION_JSON = R"(「水」は中国語でどれ？\nA. 水 (shuǐ)\nB. 火 (huǒ))";

class ServiceRepliesE2E : public ::testing::Test {
 protected:
  ServiceRepliesE2E() {
    testenv::write_file(testenv::env_file_in(home.path()), "OPENAI_API_KEY=" + KEY + "\n");
  }
  runner::Result run(const std::string& input) {
    return runner::run_with_pipe(testenv::program_env(home.path(), server.base_url()), input);
  }

  testenv::TempDir home;
  fake::FakeOpenAi server;
};

fake::Reply body_reply(const std::string& body, bool chunked = false) {
  fake::Reply r = fake::body_reply(200, body);
  r.chunked = chunked;
  return r;
}

TEST_F(ServiceRepliesE2E, TheTextIsReadWhateverSurroundsIt) {
  const std::string gpt4o =
      R"({"id":"chatcmpl-hand1","object":"chat.completion","created":1741570283,"model":"gpt-4o-2024-08-06",)"
      R"("choices":[{"index":0,"message":{"role":"assistant","content":")" +
      QUESTION_JSON +
      R"(","refusal":null,"annotations":[]},"logprobs":null,"finish_reason":"stop"}],)"
      R"("usage":{"prompt_tokens":80,"completion_tokens":30,"total_tokens":110,)"
      R"("prompt_tokens_details":{"cached_tokens":0,"audio_tokens":0},)"
      R"("completion_tokens_details":{"reasoning_tokens":0,"audio_tokens":0,)"
      R"("accepted_prediction_tokens":0,"rejected_prediction_tokens":0}},)"
      R"("service_tier":"default","system_fingerprint":"fp_0000hand"})";
  const std::string gpt35_of_2023 =
      R"({"id":"chatcmpl-hand2","object":"chat.completion","created":1690000000,"model":"gpt-3.5-turbo-0613",)"
      R"("choices":[{"index":0,"message":{"role":"assistant","content":")" +
      QUESTION_JSON +
      R"("},"finish_reason":"stop"}],"usage":{"prompt_tokens":9,"completion_tokens":12,"total_tokens":21},)"
      R"("system_fingerprint":null})";
  const std::string reasoning_model =
      R"({"id":"chatcmpl-hand3","object":"chat.completion","created":1760000000,"model":"gpt-5-2025-08-07",)"
      R"("choices":[{"index":0,"message":{"role":"assistant","content":")" +
      QUESTION_JSON +
      R"(","refusal":null,"annotations":[]},"finish_reason":"stop"}],)"
      R"("usage":{"prompt_tokens":20,"completion_tokens":400,"total_tokens":420,)"
      R"("completion_tokens_details":{"reasoning_tokens":384}},"service_tier":"default","system_fingerprint":""})";
  // logprobs carry a "refusal" of their own, which is not the message's.
  const std::string with_logprobs =
      R"({"id":"chatcmpl-hand4","object":"chat.completion","created":1741570283,"model":"gpt-4o-mini",)"
      R"("choices":[{"index":0,"message":{"role":"assistant","content":")" +
      QUESTION_JSON +
      R"(","refusal":null},"logprobs":{"content":[{"token":"水","logprob":-0.01,)"
      R"("bytes":[230,176,180],"top_logprobs":[]}],"refusal":"not this one"},"finish_reason":"stop"}]})";
  struct Case {
    const char* name;
    fake::Reply reply;
  } cases[] = {
      {"gpt-4o: refusal null, annotations, usage details, service tier", body_reply(gpt4o)},
      {"gpt-3.5-turbo of 2023: system_fingerprint null", body_reply(gpt35_of_2023)},
      {"a reasoning model: empty system_fingerprint", body_reply(reasoning_model)},
      {"logprobs with a refusal field of their own", body_reply(with_logprobs)},
      {"a chunked body", body_reply(gpt4o, true)},
  };
  for (const Case& c : cases) {
    fake::FakeOpenAi s;
    s.script("gpt-4", c.reply);
    const runner::Result result =
        runner::run_with_pipe(testenv::program_env(home.path(), s.base_url()), ONE_QUIZ);
    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
    EXPECT_NE(result.out.find("【第1問】\n" + QUESTION + "\n" + ANSWER_PROMPT), std::string::npos)
        << c.name << ":\n"
        << result.out;
    EXPECT_EQ(result.err, "") << c.name;
  }
}

// Every reply of the fake service is gzip-compressed when the client allows
// it, as the real service's are: the program asks for it and reads it.
TEST_F(ServiceRepliesE2E, GzipBodiesAreAskedForAndRead) {
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  for (const auto& request : server.chat_requests())
    EXPECT_NE(request.accept_encoding.find("gzip"), std::string::npos) << request.accept_encoding;
}

// A refusal in place of the text: the dialogue goes on exactly as for an
// empty question, and standard error says why it is empty.
TEST_F(ServiceRepliesE2E, ARefusalIsNamedOnStandardError) {
  server.script(
      "gpt-4",
      body_reply(
          R"({"id":"chatcmpl-hand5","object":"chat.completion","model":"gpt-4o-2024-08-06",)"
          R"("choices":[{"index":0,"message":{"role":"assistant","content":null,)"
          R"("refusal":"I'm sorry, I can't help with that.\nsk-proj-leaked-1 \u001b[2J","annotations":[]},)"
          R"("logprobs":null,"finish_reason":"stop"}]})"));
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("【第1問】\n\n" + ANSWER_PROMPT), std::string::npos) << result.out;
  EXPECT_EQ(result.err,
            "注意: サービスが回答を断りました。サービスからのメッセージ: I'm sorry, I can't help "
            "with that.\n")
      << "one line, cut at the line break";
}

}  // namespace
