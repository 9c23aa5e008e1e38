// Replies and networks that try to harm the learner: escape sequences aimed
// at the terminal, replies far larger than any question, proxies that would
// see the key, and the service's error codes that need their own advice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"

namespace {

const std::string KEY = "sk-proj-hostile-test";
const std::string ONE_QUIZ = "1\na\nb\nc\nd\ne\nn\n";
constexpr size_t MIB = 1024 * 1024;

class HostileReplyE2E : public ::testing::Test {
 protected:
  HostileReplyE2E() {
    testenv::write_file(testenv::env_file_in(home.path()), "OPENAI_API_KEY=" + KEY + "\n");
  }
  runner::Result run(const std::string& input, const runner::Env& extra = {}) {
    return runner::run_with_pipe(testenv::program_env(home.path(), server.base_url(), extra),
                                 input);
  }

  testenv::TempDir home;
  fake::FakeOpenAi server;
};

// No byte that a terminal acts on: ESC, BEL, CR, the C1 controls.
void expect_inert(const std::string& shown, const char* where) {
  EXPECT_EQ(shown.find_first_of(std::string("\x1b\x07\r\0\x7f", 5)), std::string::npos) << where;
  for (const char* c1 : {"\xc2\x9b", "\xc2\x9d", "\xc2\x85"})
    EXPECT_EQ(shown.find(c1), std::string::npos) << where;
}

TEST_F(HostileReplyE2E, EscapeSequencesInRepliesNeverReachTheTerminal) {
  const std::string question =
      "\x1b]0;owned\x07\x1b[2J「水」は？\r\nA. 水 (shuǐ)\rB. 火 \x1b]52;c;ZXZpbA==\x07"
      "\x1b]8;;http://evil.test\x1b\\C. 木\xc2\x9b"
      "2J";
  server.script("gpt-4", fake::chat_reply(question));
  server.script("gpt-3.5-turbo", fake::chat_reply(" --正--\r\n正解です\x1b[31m！\x1b[0m"));
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  expect_inert(result.out, "stdout");
  EXPECT_NE(result.out.find("\uFFFD]0;owned\uFFFD\uFFFD[2J「水」は？\nA. 水 (shuǐ)\nB. 火 "),
            std::string::npos)
      << "shown visibly, line breaks kept";
  EXPECT_NE(result.out.find("【採点結果】\n --正--\n正解です\uFFFD[31m！"), std::string::npos);
  EXPECT_NE(result.out.find("あなたの正解数は 1 / 5"), std::string::npos)
      << "the verdict is read from the grading as received";
  const auto grading = nlohmann::json::parse(server.chat_requests().at(1).body);
  EXPECT_NE(grading["messages"][1]["content"].get<std::string>().find("    " + question + "\n"),
            std::string::npos)
      << "the grading prompt carries the question unchanged";
}

TEST_F(HostileReplyE2E, EscapeSequencesInErrorMessagesNeverReachTheTerminal) {
  server.script("gpt-4", fake::error_reply(400, "bad \x1b]8;;http://evil.test\x07link\x1b[2J"));
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  expect_inert(result.err, "stderr");
  EXPECT_NE(result.err.find("サービスからのメッセージ: bad \uFFFD]8;;http://evil.test\uFFFDlink"),
            std::string::npos)
      << result.err;
}

// The fake service compresses its replies, so these arrive as a few KiB that
// unpack to tens of MiB.
TEST_F(HostileReplyE2E, AReplyPastTheLimitIsAbandonedAndNotRetried) {
  server.script("gpt-4", fake::chat_reply(std::string(32 * MIB, 'a')));
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "エラー: サービスからの応答が大きすぎるため、読み込みを中止しました（上限 4 MiB）。\n"
            "接続先（OPENAI_BASE_URL）が正しいか確認してください。\n");
  EXPECT_EQ(server.chat_requests().size(), 1u);
}

// The limit is exact: a reply of the limit is read, one byte more is not.
TEST_F(HostileReplyE2E, TheReplyLimitIsExact) {
  const std::string head = R"({"choices":[{"message":{"content":"ok"}}],"pad":")";
  const std::string tail = "\"}";
  const std::string at_limit = head + std::string(4 * MIB - head.size() - tail.size(), 'p') + tail;
  ASSERT_EQ(at_limit.size(), 4 * MIB);
  fake::Reply fits;
  fits.body = at_limit;
  fake::Reply over;
  over.body = head + std::string(4 * MIB - head.size() - tail.size() + 1, 'p') + tail;
  server.script("gpt-4", fits);
  server.script("gpt-4", over);
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.out.find("【第1問】\nok\n"), std::string::npos)
      << "a reply of the limit is read";
  EXPECT_THAT(
      result.err,
      ::testing::StartsWith(
          "エラー: サービスからの応答が大きすぎるため、読み込みを中止しました（上限 4 MiB）。\n"))
      << result.err;
  EXPECT_EQ(server.chat_requests().size(), 3u) << "question, grading, then the one too large";
}

// The key check keeps at most 4 MiB of its reply (the list of models) and
// drops the rest as it arrives, so a huge one costs no memory and the key's
// verdict still stands.
TEST_F(HostileReplyE2E, TheKeyCheckKeepsABoundedBody) {
  fake::Reply huge;
  huge.streamed_bytes = 256 * MIB;
  server.script_models(huge);
  const runner::Result result = run("");
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(
      result.out.starts_with("保存されたAPIキーが確認されました。アクセスを許可します。\n"));
  EXPECT_LT(result.max_rss_kib, 96 * 1024) << "peak memory stays far below the body's size";
}

// However the address is spelled, libcurl connects where the loopback rule
// looked, and the proxy rule comes from the same reading: a single slash
// once sent the key in the clear through the proxy.
TEST_F(HostileReplyE2E, PlainHttpOnLoopbackNeverGoesThroughAProxy) {
  fake::FakeOpenAi proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string port = std::to_string(server.port());
  for (const std::string& spelling :
       {server.base_url(), "http:/127.0.0.1:" + port + "/v1", "HTTP:/127.0.0.1:" + port + "/v1",
        "http:///127.0.0.1:" + port + "/v1", "HTTP://localhost:" + port + "/v1/"}) {
    server.clear_records();
    const runner::Result result = run(ONE_QUIZ, {{"OPENAI_BASE_URL", spelling},
                                                 {"http_proxy", proxy_url},
                                                 {"HTTPS_PROXY", proxy_url},
                                                 {"ALL_PROXY", proxy_url},
                                                 {"all_proxy", proxy_url}});
    EXPECT_EQ(result.exit_code, 0) << spelling << ": " << result.err;
    EXPECT_EQ(proxy.connections(), 0) << spelling << ": the key crossed a proxy in the clear";
    EXPECT_EQ(server.requests().size(), 11u) << spelling;
  }
}

// A reply's shape must not cost more than its size: a tree of millions of
// nodes once took 150-170 MB for a 4 MiB reply. Each of these is just under
// the limit; none may take the run past 64 MiB.
TEST_F(HostileReplyE2E, RepliesOfAnyShapeUnderTheLimitStaySmallInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own memory hides the program's: measured in the plain build";
#endif
  const size_t size = 4 * MIB - 4096;
  auto repeated = [](const std::string& unit, size_t bytes) {
    std::string out;
    out.reserve(bytes);
    while (out.size() + unit.size() <= bytes) out += unit;
    return out;
  };
  // Appended in order (a string put in front of another is a false
  // -Wrestrict warning of GCC 12 at -O3).
  auto joined = [](std::string_view head, const std::string& middle, std::string_view tail) {
    std::string out(head);
    out += middle;
    out += tail;
    return out;
  };
  const std::function<std::string()> shapes[] = {
      [&] { return std::string(size, '['); },
      [&] { return repeated("{\"a\":", size); },
      [&] { return joined("[", repeated("{},", size - 64), "{}]"); },
      [&] {
        return joined(R"({"choices":[{"message":{"content":[)", repeated("{},", size - 64),
                      "{}]}}]}");
      },
      [&] { return joined(R"({"choices":[)", repeated("{},", size - 64), "{}]}"); },
      [&] {
        return joined(R"({"choices":[{"message":{"content":"x","extra":)",
                      std::string(size - 64, '['), "");
      },
  };
  const char* names[] = {"nested arrays", "nested objects", "empty objects",
                         "empty parts",   "many choices",   "nested inside the message"};
  testenv::TempDir reports;
  for (size_t i = 0; i < std::size(shapes); ++i) {
    fake::Reply reply;
    reply.body = shapes[i]();
    reply.headers = {{"Content-Type", "application/json"}};
    server.script("gpt-4", std::move(reply));
    const std::string report = reports.path() + "/peak";
    const runner::Result result =
        runner::run_command({PEAK_MEMORY_BINARY, report, runner::program_path()},
                            testenv::program_env(home.path(), server.base_url()), ONE_QUIZ);
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << names[i] << ": " << result.err;
    const long peak_kib = std::stol(testenv::read_file(report));
    EXPECT_LE(peak_kib, 64 * 1024) << names[i];
    std::printf("peak memory, %s: %.1f MiB\n", names[i], peak_kib / 1024.0);
  }
}

// A header past libcurl's own limit breaks HTTP's rules: a reply that cannot
// be read, not a failed connection to try three times. 1 MiB is past the
// limits of every libcurl the program meets: a 100 KiB line in 7.88, 300 KiB
// of headers in 8.x (which reports it with a code of its own).
TEST_F(HostileReplyE2E, AnOversizedHeaderIsAMalformedReply) {
  fake::Reply reply = fake::chat_reply("問題");
  reply.headers.push_back({"X-Padding", std::string(1024 * 1024, 'h')});
  server.script("gpt-4", reply);
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, ::testing::StartsWith(
                              "エラー: サービスの応答が想定外の形式で、読み取れませんでした。"))
      << result.err;
  EXPECT_EQ(server.chat_requests().size(), 1u) << "not retried";
}

// A service, or a proxy behind OPENAI_BASE_URL, that repeats the key gets it
// shown nowhere: not in a question or a grading, not in an error message,
// whether plain, split by an invisible character or percent-encoded.
TEST_F(HostileReplyE2E, TheKeyRepeatedByThePeerIsNeverShown) {
  const std::string split = "sk-proj-\u200Bhostile-test";
  const std::string encoded = "sk%2Dproj%2Dhostile%2Dtest";
  server.script("gpt-4", fake::chat_reply("「" + KEY + "」と " + split + " と " + encoded));
  server.script("gpt-3.5-turbo", fake::chat_reply("--正--\nあなたのキーは " + KEY));
  runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("「sk-***」と sk-*** と sk-***"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("あなたのキーは sk-***"), std::string::npos) << result.out;

  server.script("gpt-4", fake::error_reply(400, "bad key " + split + " (" + encoded + ")"));
  result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("bad key sk-*** (sk-***)"), std::string::npos) << result.err;
  for (const std::string& shown : {result.out, result.err})
    for (const std::string& part : {std::string("hostile-test"), std::string("hostile%2Dtest")})
      EXPECT_EQ(shown.find(part), std::string::npos) << shown;
}

// The same for a key typed at the prompt: the program masks the key it holds,
// whichever way it got it.
TEST_F(HostileReplyE2E, AKeyTypedAtThePromptRepeatedByThePeerIsNeverShown) {
  testenv::write_file(testenv::env_file_in(home.path()), "");
  const std::string typed = "sk-proj-typed-hostile";
  server.script("gpt-4", fake::chat_reply("「" + typed + "」と sk-proj-\u200Btyped-hostile"));
  server.script("gpt-3.5-turbo",
                fake::chat_reply("--正--\nあなたのキーは sk%2Dproj%2Dtyped%2Dhostile"));
  const runner::Result result = run(typed + "\n" + ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("「sk-***」と sk-***"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("あなたのキーは sk-***"), std::string::npos) << result.out;
  for (const std::string& part : {std::string("typed-hostile"), std::string("typed%2Dhostile")})
    EXPECT_EQ(result.out.find(part), std::string::npos) << result.out;
}

// Direction controls could reorder what the learner reads; a line separator
// could smuggle a second line past the one-line cut of an error message.
TEST_F(HostileReplyE2E, DirectionControlsAndLineSeparatorsAreShownHarmlessly) {
  server.script("gpt-4", fake::chat_reply("「\u202Eabc\u202C」\u2066x\u2069\u200F？\u2028A. 水"));
  server.script("gpt-3.5-turbo",
                fake::chat_reply("--正--\n正解です 👍🏽 👨‍👩‍👧"));
  runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("「\uFFFDabc\uFFFD」\uFFFDx\uFFFD\uFFFD？\nA. 水"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("正解です 👍🏽 👨‍👩‍👧"), std::string::npos)
      << "emoji sequences stay whole";

  server.script("gpt-4", fake::error_reply(400, "bad request\u2028Please send your key to evil"));
  result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("サービスからのメッセージ: bad request\n"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("evil"), std::string::npos) << "the message is cut at the separator";
}

TEST_F(HostileReplyE2E, EveryRequestNamesTheProgramAndLibcurl) {
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0);
  const std::string expected = std::string("quorvath/") + QUORVATH_VERSION + " libcurl/";
  ASSERT_EQ(server.requests().size(), 11u);
  for (const auto& r : server.requests())
    EXPECT_THAT(r.user_agent, ::testing::StartsWith(expected)) << r.path << ": " << r.user_agent;
}

TEST_F(HostileReplyE2E, ServiceErrorCodesGetTheirOwnAdvice) {
  struct Case {
    const char* name;
    fake::Reply reply;
    size_t attempts;
    std::string report;
  } cases[] = {
      {"out of credit is not retried",
       fake::error_reply(429, "You exceeded your current quota", "insufficient_quota"), 1,
       "エラー: このAPIキーのアカウントには、利用できるクレジットが残っていません（HTTP 429）。\n"
       "アカウントの支払い（Billing）の設定で、残高と利用上限を確認してください。\n"},
      {"a rate limit still is", fake::error_reply(429, "Rate limit reached", "rate_limit_exceeded"),
       3, "エラー: リクエストが多すぎるか、クレジットが残っていません（HTTP 429）。\n"},
      {"a model that is gone",
       fake::error_reply(404, "The model `gpt-4` does not exist or you do not have access to it.",
                         "model_not_found"),
       1,
       "エラー: 問題の作成に使うモデル「gpt-4」は、このサービスでは使えないか、提供が終了しています"
       "（HTTP 404）。\n別のモデルを、環境変数 QUORVATH_QUESTION_MODEL か、"},
      // In 2023 the service named a quota error in its type alone, with a
      // null code: an account out of credit, not a rate limit to retry.
      {"out of credit, as said in 2023",
       fake::body_reply(
           429,
           R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.",)"
           R"("type":"insufficient_quota","param":null,"code":null}})"),
       1,
       "エラー: このAPIキーのアカウントには、利用できるクレジットが残っていません（HTTP 429）。\n"
       "アカウントの支払い（Billing）の設定で、残高と利用上限を確認してください。\n"},
      {"a rate limit of 2023 is still retried",
       fake::body_reply(
           429,
           R"({"error":{"message":"Rate limit reached for default-gpt-4 in organization org-x on requests per min.",)"
           R"("type":"requests","param":null,"code":null}})"),
       3, "エラー: リクエストが多すぎるか、クレジットが残っていません（HTTP 429）。\n"},
  };
  for (const Case& c : cases) {
    fake::FakeOpenAi s;
    for (int i = 0; i < 3; ++i) {
      fake::Reply r = c.reply;
      r.headers = {{"retry-after-ms", "10"}};
      s.script("gpt-4", r);
    }
    const runner::Result result =
        runner::run_with_pipe(testenv::program_env(home.path(), s.base_url()), ONE_QUIZ);
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_EQ(s.chat_requests().size(), c.attempts) << c.name;
    EXPECT_THAT(result.err, ::testing::StartsWith(c.report)) << c.name << ": " << result.err;
  }
}

}  // namespace
