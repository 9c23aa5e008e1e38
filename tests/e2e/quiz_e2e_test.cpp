// The quiz as a learner meets it: the real program, a temporary HOME with a
// saved key, the fake service on loopback, answers through a pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"

namespace {

using nlohmann::json;

// The env file gets this same value and each recorded request must carry it after "Bearer ", so a
// change here moves both sides together.
const std::string KEY = "sk-proj-Valid_Key-123";
const std::string S3 = "\u3000\u3000\u3000";
const std::string BANNER_RULE = S3 + std::string(43, '*');

// The adjacent literals join with no separator, and the result must equal the whole user message
// sent after menu choice 2.
const std::string LEVEL_2_INSTRUCTION =
    "中級レベルの中国語の問題を1問出してください。問題文は日本語で、選択肢は中国語(発音付きで)"
    "のみでお願いします。"
    "'你好'と'谢谢'は使用禁止。覚えている限りの同じ問題や似た問題は出さないでください。";

// The leading line break, the four-space indents and the trailing line break with its indent are
// part of the compared text. The answer goes in exactly as given, so callers pass what was typed,
// outer spaces included.
std::string expected_grading_prompt(const std::string& question, const std::string& answer) {
  return "\n    以下は中国語の問題です。\n\n    " + question + "\n\n    ユーザーの回答: " + answer +
         "\n\n    "
         "この回答が正しいかどうかを採点し、正しい時は、--正--、間違っている時は、--誤--"
         "と表記してください。"
         "その理由を日本語で説明してください。\n    ";
}

// GoogleTest builds a new fixture for each test, so scripted replies and recorded requests never
// carry over from one test to the next. Several runs inside one test do share the home and the
// server.
class QuizE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a key already saved, the first line of piped input answers the level menu instead of a
    // prompt for a key.
    testenv::write_file(testenv::env_file_in(home.path()), "OPENAI_API_KEY=" + KEY + "\n");
  }

  runner::Result run(const std::string& input) {
    return runner::run_with_pipe(testenv::program_env(home.path(), server.base_url()), input);
  }

  testenv::TempDir home;
  fake::FakeOpenAi server;
};

TEST_F(QuizE2E, WholeDialogueOfOneQuiz) {
  const std::vector<std::string> questions = {
      "「ありがとう」は？\nA. 多谢 (duō xiè)\nB. 再见 (zài jiàn)",
      "「水」は？\nA. 火 (huǒ)\nB. 水 (shuǐ)", "「山」は？\nA. 山 (shān)\nB. 木 (mù)",
      "「駅」は？\nA. 车站 (chē zhàn)\nB. 学校 (xué xiào)", "「本」は？\nA. 书 (shū)\nB. 笔 (bǐ)"};
  // The score expected below is 3 of 5. Ideographic spaces or a line break around the marker do
  // not matter, but the fourth reply has more text on the marker's line and does not count.
  const std::vector<std::string> gradings = {"--正--\n正解です。", "--誤--\n正解はBです。",
                                             "\u3000--正--\u3000\n正解！", "--正--です\n惜しい",
                                             "\n--正--\n正解です。"};
  // Replies are queued per model, so reply i of each model belongs to question i although the two
  // kinds of request alternate.
  for (size_t i = 0; i < 5; ++i) {
    server.script("gpt-4", fake::chat_reply(questions[i]));
    server.script("gpt-3.5-turbo", fake::chat_reply(gradings[i]));
  }
  // The padded second answer must reach the grader with its spaces, as the check of the grading
  // requests shows.
  const std::vector<std::string> answers = {"A", "  A  ", "A", "A", "A"};
  std::string input = "2\n";
  for (const std::string& a : answers) input += a + "\n";
  input += "n\n";

  const runner::Result result = run(input);

  std::string expected = "保存されたAPIキーが確認されました。アクセスを許可します。\n";
  expected += "\n" + BANNER_RULE + "\n\n" + S3 + " Quorvath\u3000【Pellirand】\n\n";
  // Only the indent of this line is fixed here: eleven ideographic spaces, an ASCII space and one
  // more ideographic space. The rest is copied from the output, so its wording is not tested.
  const size_t credit_at = result.out.find(S3 + S3 + S3 + "\u3000\u3000 \u3000");
  // Without this stop, substr would throw on a position of npos.
  ASSERT_NE(credit_at, std::string::npos);
  const std::string credit_line =
      result.out.substr(credit_at, result.out.find('\n', credit_at) - credit_at);
  expected += credit_line + "\n\n" + BANNER_RULE + "\n\n";
  expected +=
      "問題のレベルを選んでください：\n1: 初級  2: 中級  3: "
      "上級\nレベル番号（1〜3）を入力してください: ";
  // Piped input is not echoed, so the line break that opens the grading block follows the answer
  // prompt directly.
  for (size_t i = 0; i < 5; ++i) {
    expected += "\n【第" + std::to_string(i + 1) + "問】\n" + questions[i] +
                "\nあなたの答えを入力してください: ";
    expected += "\n【採点結果】\n" + gradings[i] + "\n";
  }
  expected +=
      "\n【最終結果】あなたの正解数は 3 / 5 です！\nよく頑張ったね！あと少しで満点だったよ！🍂\n";
  expected +=
      "\nもう一度挑戦しますか？（y / n）: またいつでも挑戦してね！🦊\n";
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);

  const auto requests = server.requests();
  // One key check, then five questions and five gradings.
  ASSERT_EQ(requests.size(), 11u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1/models");
  for (const auto& r : requests) EXPECT_EQ(r.authorization, "Bearer " + KEY);
  for (size_t i = 0; i < 5; ++i) {
    // Request 0 is the key check, so question i sits at 1 + 2i and its grading right after: for i
    // = 2, requests 5 and 6. Comparing whole JSON values ignores the order of keys but fails on an
    // extra field.
    const json ask = json::parse(requests[1 + 2 * i].body);
    EXPECT_EQ(ask,
              json({{"model", "gpt-4"},
                    {"messages",
                     {{{"role", "system"}, {"content", "あなたは親切な教育アシスタントです。"}},
                      {{"role", "user"}, {"content", LEVEL_2_INSTRUCTION}}}}}));
    const json grade = json::parse(requests[2 + 2 * i].body);
    EXPECT_EQ(grade, json({{"model", "gpt-3.5-turbo"},
                           {"messages",
                            {{{"role", "system"}, {"content", "あなたは親切な中国語教師です。"}},
                             {{"role", "user"},
                              {"content", expected_grading_prompt(questions[i], answers[i])}}}}}));
  }
}

TEST_F(QuizE2E, SecondQuizAfterYesStartsAgainFromTheMenu) {
  for (int i = 0; i < 5; ++i) server.script("gpt-3.5-turbo", fake::chat_reply("--正--"));
  for (int i = 0; i < 5; ++i) server.script("gpt-3.5-turbo", fake::chat_reply("--誤--"));
  // Both quizzes run in one process. The padded, capitalised yes must be accepted, and the
  // Japanese no must end the program.
  const runner::Result result = run("1\na\nb\nc\nd\ne\n Yes \n3\na\nb\nc\nd\ne\nいいえ\n");
  EXPECT_EQ(result.exit_code, 0);
  const std::string menu = "問題のレベルを選んでください：\n1: 初級  2: 中級  3: 上級\n";
  const size_t first_menu = result.out.find(menu);
  // If the first menu is missing, npos + 1 wraps to 0 and this search fails too, so the one
  // assertion below covers both.
  const size_t second_menu = result.out.find(menu, first_menu + 1);
  ASSERT_NE(second_menu, std::string::npos);
  const size_t full_score = result.out.find(
      "あなたの正解数は 5 / 5 "
      "です！\nすごい！満点だよ！この調子でどんどん進もう！🦊✨\n");
  const size_t zero_score = result.out.find(
      "あなたの正解数は 0 / 5 です！\n最初の一歩は踏み出した！次はきっと正解できるよ！🔥\n");
  EXPECT_LT(full_score, second_menu);
  EXPECT_LT(second_menu, zero_score);
  // npos is the largest size_t, so the comparison above would pass with the zero score missing;
  // this check rules that out.
  EXPECT_NE(zero_score, std::string::npos);
  EXPECT_THAT(result.out, ::testing::EndsWith("もう一度挑戦しますか？（y / n）: "
                                              "またいつでも挑戦してね！🦊\n"));

  const auto chats = server.chat_requests();
  ASSERT_EQ(chats.size(), 20u);
  // Each quiz makes ten chat requests, so index 10 is the first question of the second quiz;
  // message 1 is the user's, after the system message.
  const std::string advanced = json::parse(chats[10].body)["messages"][1]["content"];
  EXPECT_THAT(advanced, ::testing::StartsWith("上級レベル"));
  EXPECT_EQ(server.requests().size(), 21u) << "the key is checked once per run";
}

// The offline demo's grader: answers typed with a Japanese input method
// (full-width letters, an ideographic space) count like ASCII ones.
TEST_F(QuizE2E, TheFakeGraderTakesFullWidthLetters) {
  // Nothing is scripted, so the fake service supplies its own questions and gradings. A score of 5
  // / 5 needs every one of these spellings to be taken as right.
  const runner::Result result = run("1\nＡ\n\u3000ａ\nＢ\nｃ\n b\nn\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("あなたの正解数は 5 / 5 です！"), std::string::npos) << result.out;
}

TEST_F(QuizE2E, EmptyQuestionReplyPrintsAnEmptyLineAndGradesNothing) {
  fake::Reply no_content;
  // A null content stands for the missing question, while the grading scripted below is an empty
  // string; both must print as an empty line.
  no_content.body = R"({"choices":[{"message":{"role":"assistant","content":null}}]})";
  server.script("gpt-4", no_content);
  server.script("gpt-3.5-turbo", fake::chat_reply(""));
  const runner::Result result = run("1\nA\nb\nc\nd\ne\nn\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(
      result.out.find("【第1問】\n\nあなたの答えを入力してください: \n【採点結果】\n\n\n【第2問】"),
      std::string::npos);
  // Chat request 0 asked for the question and 1 is its grading, which is sent even though the
  // question text is empty.
  const json grading = json::parse(server.chat_requests()[1].body);
  EXPECT_EQ(grading["messages"][1]["content"], expected_grading_prompt("", "A"));
}

TEST_F(QuizE2E, EndOfInputAtAnyPromptStopsWithStatus2) {
  // The inputs run out at the level menu, the first answer, the second answer and the question
  // about another try.
  for (const std::string input : {"", "1\n", "1\na\n", "1\na\nb\nc\nd\ne\n"}) {
    const runner::Result result = run(input);
    EXPECT_EQ(result.exit_code, 2) << "input: " << input;
    EXPECT_NE(result.err.find("入力が終わったため終了します。"), std::string::npos);
    // The farewell belongs to a learner who declines another quiz; running out of input must not
    // count as declining.
    EXPECT_EQ(result.out.find("またいつでも挑戦してね！"), std::string::npos);
  }
}

TEST_F(QuizE2E, OverHttpsWithTheCertificateNamedInSslCertFile) {
  fake::FakeOpenAi https_server(testenv::https_options());
  // The fixture's run() is tied to its own server, so the program is started directly with the
  // address of this one.
  const runner::Result result = runner::run_with_pipe(
      testenv::program_env(home.path(), https_server.base_url()), "2\na\nb\nc\nd\ne\nn\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(https_server.requests().size(), 11u);
}

TEST_F(QuizE2E, UntrustedCertificateIsRefused) {
  fake::FakeOpenAi https_server(testenv::https_options());
  runner::Env env = testenv::program_env(home.path(), https_server.base_url());
  // Without this variable the program has no reason to trust the test certificate, so the
  // handshake fails.
  env.erase("SSL_CERT_FILE");
  // The typed key is for the prompt that follows the rejected saved one. It cannot be confirmed
  // either, and the input then ends, hence status 2.
  const runner::Result result = runner::run_with_pipe(env, "sk-proj-other\n");
  // The saved key cannot be confirmed over a connection that fails verification.
  EXPECT_THAT(result.out,
              ::testing::StartsWith(
                  "保存されたAPIキーは形式は正しいですが、無効です。再入力してください。\n"));
  // Verification fails before any HTTP is exchanged, so no request, and no key in a header,
  // reaches the server.
  EXPECT_EQ(https_server.requests().size(), 0u);
  EXPECT_EQ(result.exit_code, 2);
}

TEST_F(QuizE2E, PlainHttpToAnotherHostStopsBeforeAnythingIsSent) {
  const runner::Result result =
      runner::run_with_pipe(testenv::program_env(home.path(), "http://0.0.0.0:9/v1"), "1\n");
  EXPECT_EQ(result.exit_code, 1);
  // Empty output shows that the address is rejected before even the message about the saved key;
  // status 1 sets this apart from the 2 for ended input.
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("OPENAI_BASE_URL"), std::string::npos);
}

}  // namespace
