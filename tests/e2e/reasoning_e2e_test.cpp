// Models that reason before they answer, as servers return them: the
// reasoning at the start of the content in each common form, or in a field
// of its own. The learner sees, and the grader reads, the answer alone; the
// learner's switch for the effort goes with every chat request when set;
// a server of the learner's own is waited for as long as such a model thinks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"

namespace {

using nlohmann::json;

const std::string KEY = "sk-proj-reasoning-test";
const std::string ONE_QUIZ = "1\nA\nA\nA\nA\nA\nn\n";
const std::string REASONING = "REASONING: the user wants a beginner question; the answer is A.";
const std::string QUESTION = "「水」は中国語でどれ？\nA. 水 (shuǐ)\nB. 火 (huǒ)";
const std::string GRADING = "--正--\n正解です。";
const std::string FULL_SCORE = "あなたの正解数は 5 / 5 です！";

// A chat reply whose message carries `fields` beside its content.
fake::Reply reply_with(const std::string& content, const json& fields) {
  json message = {{"role", "assistant"}, {"content", content}};
  message.update(fields);
  return fake::body_reply(
      200, json({{"object", "chat.completion"},
                 {"choices", {{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}}}})
               .dump());
}

struct Form {
  const char* name;
  fake::Reply (*reply)(const std::string& answer);
};

const Form FORMS[] = {
    {"a think block",
     [](const std::string& a) {
       return fake::chat_reply("<think>\n" + REASONING + "\n</think>\n\n" + a);
     }},
    {"a think block with CR LF",
     [](const std::string& a) {
       return fake::chat_reply("\r\n<think>\r\n" + REASONING + "\r\n</think>\r\n\r\n" + a);
     }},
    {"reasoning closed by a lone </think>",
     [](const std::string& a) { return fake::chat_reply(REASONING + "\n</think>\n\n" + a); }},
    {"Harmony channels",
     [](const std::string& a) {
       return fake::chat_reply("<|channel|>analysis<|message|>" + REASONING +
                               "<|end|><|start|>assistant<|channel|>final<|message|>" + a +
                               "<|return|>");
     }},
    {"Harmony, the answer straight after the analysis",
     [](const std::string& a) {
       return fake::chat_reply("<|channel|>analysis<|message|>" + REASONING + "<|end|>" + a);
     }},
    {"reasoning_content apart",
     [](const std::string& a) {
       return reply_with(a, {{"reasoning_content", REASONING}});
     }},
    {"reasoning apart",
     [](const std::string& a) {
       return reply_with(a, {{"reasoning", REASONING}});
     }},
};

class ReasoningE2E : public ::testing::Test {
 protected:
  ReasoningE2E() {
    testenv::write_file(testenv::env_file_in(home.path()), "OPENAI_API_KEY=" + KEY + "\n");
  }
  runner::Result run(fake::FakeOpenAi& server, const std::string& input = ONE_QUIZ,
                     const runner::Env& extra = {}) {
    return runner::run_with_pipe(testenv::program_env(home.path(), server.base_url(), extra),
                                 input);
  }

  testenv::TempDir home;
};

// Five right answers score 5 / 5 with every form, the dialogue is byte for
// byte the one of a model that answers directly, and the grader is asked
// about the question alone.
TEST_F(ReasoningE2E, TheAnswerAloneIsShownAndGraded) {
  fake::FakeOpenAi plain;
  for (int i = 0; i < 5; ++i) {
    plain.script("gpt-4", fake::chat_reply(QUESTION));
    plain.script("gpt-3.5-turbo", fake::chat_reply(GRADING));
  }
  const runner::Result expected = run(plain);
  ASSERT_EQ(expected.exit_code, 0) << expected.err;
  ASSERT_NE(expected.out.find(FULL_SCORE), std::string::npos) << expected.out;

  for (const Form& form : FORMS) {
    fake::FakeOpenAi server;
    for (int i = 0; i < 5; ++i) {
      server.script("gpt-4", form.reply(QUESTION));
      server.script("gpt-3.5-turbo", form.reply(GRADING));
    }
    const runner::Result result = run(server);
    EXPECT_EQ(result.exit_code, 0) << form.name << ": " << result.err;
    EXPECT_EQ(result.out, expected.out) << form.name;
    EXPECT_EQ(result.err, "") << form.name;
    const auto chats = server.chat_requests();
    ASSERT_EQ(chats.size(), 10u) << form.name;
    for (const auto& request : chats)
      EXPECT_EQ(request.body.find("REASONING"), std::string::npos) << form.name << request.body;
  }
}

// Content that is reasoning and nothing else is a reply without text: the
// quiz goes on, and standard error says once what helps.
TEST_F(ReasoningE2E, ReasoningAloneCountsAsAnEmptyReplyAndIsSaidOnce) {
  fake::FakeOpenAi server;
  server.script("gpt-4", fake::chat_reply("<think>\n" + REASONING));  // a token limit cut it
  server.script("gpt-3.5-turbo", reply_with("", {{"reasoning_content", REASONING}}));
  server.script("gpt-4",
                fake::chat_reply("<|channel|>analysis<|message|>" + REASONING + "<|end|>"));
  const runner::Result result = run(server);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("【第1問】\n\nあなたの答えを入力してください: \n【採点結果】\n\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("【第2問】\n\nあなたの答えを入力してください: "), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("REASONING"), std::string::npos);
  EXPECT_EQ(result.err,
            "注意: モデル「gpt-4」は考える過程（推論）だけを返し、答えを返しませんでした。推論をし"
            "ないモデルを使うか、サーバーの出力トークンの上限を増やすか、QUORVATH_REASONING_"
            "EFFORT=none（または low）を設定してください。\n");
  EXPECT_EQ(server.chat_requests()[1].body.find("REASONING"), std::string::npos);
}

// The notice names the model as every line does: a key pasted into a model
// setting shows as 「sk-***」.
TEST_F(ReasoningE2E, TheReasoningOnlyNoticeMasksAKeyLikeModel) {
  const std::string pasted = "sk-proj-Pasted_Into_Model-123";
  fake::FakeOpenAi server;
  server.script(pasted, fake::chat_reply("<think>\n" + REASONING));
  const runner::Result result = run(server, ONE_QUIZ, {{"QUORVATH_QUESTION_MODEL", pasted}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err,
              ::testing::HasSubstr("注意: モデル「sk-***」は考える過程（推論）だけを返し"));
  EXPECT_EQ(result.err.find("Pasted_Into_Model"), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("Pasted_Into_Model"), std::string::npos);
}

TEST_F(ReasoningE2E, TheEffortGoesWithEveryChatRequestOnlyWhenSet) {
  struct Case {
    const char* name;
    runner::Env environment;
    std::string env_file_line;
    std::string effort;  // "" for none sent
  } cases[] = {
      {"unset", {}, "", ""},
      {"blank in the environment", {{"QUORVATH_REASONING_EFFORT", " "}}, "", ""},
      {"in the environment", {{"QUORVATH_REASONING_EFFORT", "none"}}, "", "none"},
      {"in the env file", {}, "QUORVATH_REASONING_EFFORT=low\n", "low"},
      {"the environment wins",
       {{"QUORVATH_REASONING_EFFORT", "high"}},
       "QUORVATH_REASONING_EFFORT=low\n",
       "high"},
      {"blank in the environment, the env file counts",
       {{"QUORVATH_REASONING_EFFORT", ""}},
       "QUORVATH_REASONING_EFFORT=minimal\n",
       "minimal"},
  };
  for (const Case& c : cases) {
    testenv::write_file(testenv::env_file_in(home.path()),
                        "OPENAI_API_KEY=" + KEY + "\n" + c.env_file_line);
    fake::FakeOpenAi server;
    const runner::Result result = run(server, ONE_QUIZ, c.environment);
    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 11u) << c.name;
    EXPECT_EQ(requests[0].path, "/v1/models");
    EXPECT_EQ(requests[0].body, "") << c.name << ": the key check carries nothing";
    for (size_t i = 1; i < requests.size(); ++i) {
      const json body = json::parse(requests[i].body);
      if (c.effort.empty()) {
        EXPECT_EQ(body.size(), 2u) << c.name << ": exactly model and messages";
        EXPECT_TRUE(body.contains("model") && body.contains("messages")) << c.name;
      } else {
        EXPECT_EQ(body.size(), 3u) << c.name;
        EXPECT_EQ(body.value("reasoning_effort", ""), c.effort) << c.name;
      }
    }
    if (c.effort.empty()) {
      EXPECT_EQ(result.err, "") << c.name;
    } else {
      EXPECT_EQ(result.err,
                "お知らせ: QUORVATH_REASONING_EFFORT の指定により、推論の度合い"
                "（reasoning_effort）に「" +
                    c.effort + "」を指定して問題の作成と採点を頼みます。\n")
          << c.name;
    }
  }
}

TEST_F(ReasoningE2E, AnEffortThatIsNoPlainWordStopsBeforeAnyRequest) {
  struct Case {
    const char* name;
    runner::Env environment;
    std::string env_file_line;
    std::string report;
  } cases[] = {
      {"upper case",
       {{"QUORVATH_REASONING_EFFORT", "Low"}},
       "",
       "エラー: QUORVATH_REASONING_EFFORT の値「Low」は、推論の度合いとして使えません（環境変数で"
       "指定）。\n"},
      {"a key pasted into it",
       {},
       "QUORVATH_REASONING_EFFORT=sk-proj-Pasted_Key-123\n",
       "エラー: QUORVATH_REASONING_EFFORT の値「sk-***」は、推論の度合いとして使えません（設定ファ"
       "イル " +
           testenv::env_file_in(home.path()) + "で指定）。\n"},
      {"17 letters",
       {{"QUORVATH_REASONING_EFFORT", "abcdefghijklmnopq"}},
       "",
       "エラー: QUORVATH_REASONING_EFFORT の値「abcdefghijklmnopq」は、推論の度合いとして使えませ"
       "ん（環境変数で指定）。\n"},
  };
  for (const Case& c : cases) {
    testenv::write_file(testenv::env_file_in(home.path()),
                        "OPENAI_API_KEY=" + KEY + "\n" + c.env_file_line);
    fake::FakeOpenAi server;
    const runner::Result result = run(server, ONE_QUIZ, c.environment);
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err,
              c.report +
                  "16 バイト以内の英小文字だけの語（例: none、low、medium、high）を指定するか、行を"
                  "消してください。\n")
        << c.name;
    EXPECT_TRUE(server.requests().empty()) << c.name;
  }
}

// The service's answer for a model that does not reason, recorded in its
// published error format.
// Refused by name in the message, or (the service's own shape for a value it
// does not know) in the error's `param` alone.
TEST_F(ReasoningE2E, AnEffortTheModelRefusesEndsWithWhatToChange) {
  const struct {
    std::string effort;
    std::string message;
    std::string param_and_code;
  } refusals[] = {
      {"low", "Unsupported parameter: 'reasoning_effort' is not supported with this model.",
       R"("param":"reasoning_effort","code":"unsupported_parameter")"},
      {"ultra", "Invalid value: 'ultra'. Supported values are: 'low', 'medium', and 'high'.",
       R"("param":"reasoning_effort","code":"invalid_value")"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.effort);
    fake::FakeOpenAi server;
    server.script("gpt-4", fake::body_reply(400, R"({"error":{"message":")" + refusal.message +
                                                     R"(","type":"invalid_request_error",)" +
                                                     refusal.param_and_code + "}}"));
    const runner::Result result =
        run(server, ONE_QUIZ, {{"QUORVATH_REASONING_EFFORT", refusal.effort}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err,
                ::testing::EndsWith(
                    "エラー: 問題の作成に使うモデル「gpt-4」は、QUORVATH_REASONING_EFFORT で指定"
                    "された「" +
                    refusal.effort +
                    "」を受け付けませんでした（HTTP 400）。\n"
                    "推論をしないモデルには指定できません。環境変数 QUORVATH_REASONING_EFFORT "
                    "か、" +
                    testenv::env_file_in(home.path()) +
                    " の QUORVATH_REASONING_EFFORT= の行を消すか、モデルが受け付ける値に変えてく"
                    "ださい。\n"
                    "サービスからのメッセージ: " +
                    refusal.message + "\n"));
    EXPECT_EQ(server.chat_requests().size(), 1u) << "a 400 is not tried again";
  }
}

// Without the effort set, a server's 400 that speaks of thinking (Ollama's
// words for a model that cannot think) is its plain refusal, reported as
// any 400: there is no effort to blame.
TEST_F(ReasoningE2E, WithoutTheEffortA400AboutThinkingIsThePlainRefusal) {
  fake::FakeOpenAi server;
  server.script(
      "gpt-4",
      fake::body_reply(
          400,
          R"({"error":{"message":"\"gpt-4\" does not support thinking","param":"reasoning_effort"}})"));
  const runner::Result result = run(server);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, ::testing::StartsWith(
                              "エラー: サービスが要求を受け付けませんでした（HTTP 400）。\n"));
  EXPECT_EQ(result.err.find("QUORVATH_REASONING_EFFORT"), std::string::npos) << result.err;
}

// Sped up under libfaketime: the key check's 5 s are 167 ms here, room
// enough for a loopback answer on a loaded machine.
constexpr int SPEED = 30;

// A reply that a server on this machine sends after 450 s of the program's
// time (15 s here), past the service's 120 s limit and past half the local
// limit, is waited for: the limit is the whole 600 s.
TEST_F(ReasoningE2E, ALocalServerIsWaitedForPastTheServicesLimit) {
  if (testenv::faketime_library().empty())
    GTEST_SKIP() << "libfaketime (Debian's faketime) is not installed";
  fake::FakeOpenAi server;
  fake::Reply slow = fake::chat_reply(QUESTION);
  slow.delay_ms = 450 * 1000 / SPEED;
  server.script("gpt-4", slow);
  const runner::Result result = run(server, ONE_QUIZ, testenv::sped_up(SPEED));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("【第1問】\n" + QUESTION + "\n"), std::string::npos) << result.out;
  EXPECT_EQ(server.chat_requests().size(), 10u);
}

// A server on this machine that never answers: after its limit of 600 s of
// the program's time (20 s here), once, with no second attempt that would
// start the whole generation again. The run lasts the one limit: not half
// of it, not two of it.
TEST_F(ReasoningE2E, ALocalServersTimeOutIsNotTriedAgain) {
  if (testenv::faketime_library().empty())
    GTEST_SKIP() << "libfaketime (Debian's faketime) is not installed";
  fake::FakeOpenAi server;
  server.script("gpt-4", fake::action_reply(fake::Reply::Action::kNeverAnswer));
  const runner::Result result = run(server, ONE_QUIZ, testenv::sped_up(SPEED));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, ::testing::HasSubstr("応答が時間内に届きませんでした"));
  EXPECT_EQ(server.chat_requests().size(), 1u);
  const double limit_seconds = 600.0 / SPEED;
  EXPECT_GT(result.wall_seconds, limit_seconds * 0.9);
  EXPECT_LT(result.wall_seconds, limit_seconds * 1.9);
}

}  // namespace
