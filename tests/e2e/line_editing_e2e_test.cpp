// The answer line as a learner edits it in a real terminal (tmux draws the
// screen): each key sequence is checked twice, on the screen just before
// Enter and in the grading request, so what is shown is what is sent. Then
// the ways out (Ctrl-C, Ctrl-D), Ctrl-Z and `fg`, text typed while a question
// is on its way, and terminals that cannot be edited on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"
#include "tmux_screen.h"

namespace {

const std::string KEY = "sk-proj-line-editing-test";
const std::string LEVEL_PROMPT = "レベル番号（1〜3）を入力してください: ";
const std::string ANSWER_PROMPT = "あなたの答えを入力してください: ";
const std::string ANSWER_LABEL = "ユーザーの回答: ";
// A prompt as the screen shows it alone, without its trailing space.
std::string shown_alone(const std::string& prompt) {
  return prompt.substr(0, prompt.size() - 1);
}
// A key sequence: a step is text typed as it is, or one of tmux's key names
// when it stands in braces ("{Left}").
using Steps = std::vector<std::string>;

class LineEditingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux::available()) GTEST_SKIP() << "tmux is not installed";
    testenv::write_file(testenv::env_file_in(home.path()), "OPENAI_API_KEY=" + KEY + "\n");
  }
  runner::Env env(const std::string& term = "screen") const {
    runner::Env vars = testenv::program_env(home.path(), server.base_url());
    if (!term.empty()) vars["TERM"] = term;
    return vars;
  }
  // The program, run so that its status and the terminal's settings before
  // and after it are recorded (anew for each run).
  std::vector<std::string> program() const {
    for (const char* name : {"before", "status", "after"})
      std::remove((record.path() + "/" + name).c_str());
    return tmux::recorded(record.path(), {runner::program_path()});
  }
  std::string recorded(const std::string& name) const {
    std::ifstream in(record.path() + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits until the program has ended and the settings after it are written.
  bool wait_for_end() const {
    for (int i = 0; i < 200 && recorded("after").empty(); ++i) ::usleep(50'000);
    return !recorded("after").empty();
  }
  // The answer as the n-th grading request carries it.
  std::string answer_sent(size_t n = 0) const {
    const auto requests = server.chat_requests();
    const auto body = nlohmann::json::parse(requests.at(2 * n + 1).body);
    const std::string prompt = body["messages"][1]["content"].get<std::string>();
    const size_t from = prompt.find(ANSWER_LABEL);
    if (from == std::string::npos) return "(no answer in the request)";
    const size_t start = from + ANSWER_LABEL.size();
    return prompt.substr(start, prompt.find('\n', start) - start);
  }
  bool wait_for_gradings(size_t n) const {
    for (int i = 0; i < 200 && server.chat_requests().size() < 2 * n; ++i) ::usleep(50'000);
    return server.chat_requests().size() >= 2 * n;
  }
  static void play(tmux::Screen& screen, const Steps& steps) {
    for (const std::string& step : steps) {
      if (step.size() > 2 && step.front() == '{' && step.back() == '}')
        screen.keys({step.substr(1, step.size() - 2)});
      else
        screen.type(step);
    }
  }
  // Starts the program, chooses level 1 and waits for the answer prompt.
  void reach_answer(tmux::Screen& screen) const {
    ASSERT_TRUE(screen.wait_for(shown_alone(LEVEL_PROMPT))) << screen.contents();
    screen.type("1");
    screen.keys({"Enter"});
    ASSERT_TRUE(screen.wait_for(shown_alone(ANSWER_PROMPT))) << screen.contents();
  }

  testenv::TempDir home;
  testenv::TempDir record;
  fake::FakeOpenAi server;
};

struct EditCase {
  const char* name;
  Steps steps;
  std::string sent;
  // The rows after the prompt's start just before Enter; the prompt and
  // `sent` when not given.
  std::string screen = {};
  int columns = 80;
};

const std::string WIDE_40_COLUMNS = "一二三四五六七八九十一二三四五六七八九十";

TEST_F(LineEditingE2E, WhatTheScreenShowsIsWhatIsSent) {
  const std::vector<EditCase> cases = {
      {"left then a letter", {"B", "{Left}", "A"}, "AB"},
      {"Home and End", {"bc", "{Home}", "a", "{End}", "d"}, "abcd"},
      {"Ctrl-A and Ctrl-E", {"bc", "{C-a}", "a", "{C-e}", "d"}, "abcd"},
      {"Delete", {"xabc", "{Home}", "{DC}"}, "abc"},
      {"Backspace over Chinese", {"谢谢", "{BSpace}", "你好"}, "谢你好"},
      {"Backspace twice over Chinese", {"谢谢", "{BSpace}", "{BSpace}", "A"}, "A"},
      {"Backspace over full-width letters", {"ＡＢ", "{BSpace}", "Ｃ"}, "ＡＣ"},
      {"left across a wide character then an insert", {"你好", "{Left}", "X"}, "你X好"},
      {"right after left", {"你好", "{Left}", "{Left}", "{Right}", "们"}, "你们好"},
      {"left across a letter with its combining mark",
       {"cafe\u0301", "{Left}", "X"},
       "cafXe\u0301"},
      {"Backspace erases a letter with its mark", {"cafe\u0301", "{BSpace}", "e!"}, "cafe!"},
      {"Ctrl-U erases to the line's start",
       {"abc def", "{Left}", "{Left}", "{Left}", "{C-u}"},
       "def"},
      {"Ctrl-K erases to the line's end", {"abc def", "{Left}", "{Left}", "{C-k}"}, "abc d"},
      {"Ctrl-W erases the word before", {"你好 世界", "{C-w}", "x"}, "你好 x"},
      {"up and down change nothing", {"ab", "{Up}", "{Down}", "c"}, "abc"},
      // 40 columns: the prompt takes 32; a wide character that does not fit
      // in the row's last column starts the next row.
      {"a line past the terminal's width",
       {WIDE_40_COLUMNS, "{Home}", "X", "{End}", "{BSpace}", "Y"},
       "X" + WIDE_40_COLUMNS.substr(0, WIDE_40_COLUMNS.size() - 3) + "Y",
       ANSWER_PROMPT + "X一二三\n四五六七八九十一二三四五六七八九Y",
       40},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_records();
    tmux::Screen screen(program(), env(), c.columns);
    ASSERT_NO_FATAL_FAILURE(reach_answer(screen));
    play(screen, c.steps);
    const std::string rows = c.screen.empty() ? ANSWER_PROMPT + c.sent : c.screen;
    EXPECT_TRUE(screen.wait_for(rows + "\n", 5'000)) << screen.contents();
    EXPECT_EQ(screen.count(ANSWER_PROMPT), 1u) << screen.contents();
    screen.keys({"Enter"});
    ASSERT_TRUE(wait_for_gradings(1));
    EXPECT_EQ(answer_sent(), c.sent);
    screen.keys({"C-c"});
    ASSERT_TRUE(wait_for_end());
  }
}

TEST_F(LineEditingE2E, EnterEndsTheLineAsWithoutEditing) {
  tmux::Screen screen(program(), env());
  ASSERT_NO_FATAL_FAILURE(reach_answer(screen));
  screen.type("谢谢");
  screen.keys({"Left", "Enter"});
  ASSERT_TRUE(screen.wait_for("【採点結果】")) << screen.contents();
  const std::string shown = screen.contents();
  EXPECT_NE(shown.find(ANSWER_PROMPT + "谢谢\n\n【採点結果】\n"), std::string::npos) << shown;
  EXPECT_EQ(answer_sent(), "谢谢");
}

// The ways out leave the terminal's settings as they were, at once.
TEST_F(LineEditingE2E, CtrlCAndCtrlDEndTheRunAndGiveTheTerminalBack) {
  struct WayOut {
    const char* name;
    Steps steps;
    std::string status;
    std::string report;
  };
  const std::vector<WayOut> ways = {
      {"Ctrl-C while editing", {"你好", "{Left}", "{C-c}"}, "130\n", ""},
      {"Ctrl-D on an empty line", {"{C-d}"}, "2\n", "入力が終わったため終了します。"},
      {"Ctrl-D after erasing the line",
       {"ab", "{C-u}", "{C-d}"},
       "2\n",
       "入力が終わったため終了します。"},
  };
  for (const WayOut& way : ways) {
    SCOPED_TRACE(way.name);
    tmux::Screen screen(program(), env());
    ASSERT_NO_FATAL_FAILURE(reach_answer(screen));
    play(screen, way.steps);
    ASSERT_TRUE(wait_for_end()) << screen.contents();
    EXPECT_EQ(recorded("status"), way.status);
    EXPECT_EQ(recorded("after"), recorded("before"));
    if (!way.report.empty()) {
      EXPECT_TRUE(screen.wait_for(way.report, 2'000)) << screen.contents();
    }
  }
}

// The terminal closed while a line is edited (the program its session's
// leader, so the hangup's SIGHUP is its own): it ends as the signal asks,
// 129, though the line can no longer be drawn.
TEST_F(LineEditingE2E, AClosedTerminalEndsTheRunWith129) {
  runner::PtySession session(env());
  ASSERT_TRUE(session.expect(LEVEL_PROMPT));
  session.send("1\r");
  ASSERT_TRUE(session.expect(ANSWER_PROMPT));
  session.send("你好\x1b[D");
  ASSERT_TRUE(session.expect("好"));
  session.hang_up();
  const runner::Result result = session.wait(10'000);
  EXPECT_EQ(result.exit_code, 129);
}

TEST_F(LineEditingE2E, CtrlDInTheMiddleOfALineDeletesTheCharacterThere) {
  tmux::Screen screen(program(), env());
  ASSERT_NO_FATAL_FAILURE(reach_answer(screen));
  play(screen, {"abc", "{Home}", "{C-d}", "{Enter}"});
  ASSERT_TRUE(wait_for_gradings(1));
  EXPECT_EQ(answer_sent(), "bc");
}

TEST_F(LineEditingE2E, ALineTypedPastTheLimitIsCutWithTheNote) {
  tmux::Screen screen(program(), env());
  ASSERT_NO_FATAL_FAILURE(reach_answer(screen));
  screen.type(std::string(8200, 'x'));
  screen.keys({"Enter"});
  ASSERT_TRUE(wait_for_gradings(1)) << screen.contents();
  EXPECT_EQ(answer_sent(), std::string(8192, 'x'));
  EXPECT_TRUE(
      screen.wait_for("注意: 入力された行が長すぎるため、先頭の 8192 バイトまでを使います。"))
      << screen.contents();
}

// As a learner meets it: a shell with job control, Ctrl-Z while editing, `fg`.
TEST_F(LineEditingE2E, EditingGoesOnAfterCtrlZAndFg) {
  runner::Env vars = env();
  vars["PS1"] = "$ ";
  tmux::Screen screen({"/bin/bash", "--norc", "--noprofile", "-i"}, vars);
  ASSERT_TRUE(screen.wait_for("$"));
  screen.type(runner::program_path());
  screen.keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(reach_answer(screen));
  screen.type("你好");
  ASSERT_TRUE(screen.wait_for(ANSWER_PROMPT + "你好"));
  screen.keys({"C-z"});
  ASSERT_TRUE(screen.wait_for("Stopped")) << screen.contents();
  screen.type("stty -a | grep -o ' -\\?icanon'");
  screen.keys({"Enter"});
  ASSERT_TRUE(screen.wait_for(" icanon"))
      << "the shell got the terminal back: " << screen.contents();
  screen.type("fg");
  screen.keys({"Enter"});
  ASSERT_TRUE(screen.wait_for(ANSWER_PROMPT + "你好\n")) << screen.contents();
  play(screen, {"{Left}", "X", "{Enter}"});
  ASSERT_TRUE(wait_for_gradings(1)) << screen.contents();
  EXPECT_EQ(answer_sent(), "你X好");
  screen.keys({"C-c"});
}

// Shrunk from 80 to 50 columns, the terminal rewraps the line; the program
// draws it again from the prompt's start, nothing left above or beside it.
TEST_F(LineEditingE2E, ANewWindowSizeRedrawsTheLine) {
  tmux::Screen screen(program(), env(), 80);
  ASSERT_NO_FATAL_FAILURE(reach_answer(screen));
  screen.type(WIDE_40_COLUMNS);
  ASSERT_TRUE(screen.wait_for(ANSWER_PROMPT + WIDE_40_COLUMNS));
  screen.resize(50, 24);
  ::usleep(300'000);
  play(screen, {"{Home}", "X"});
  const std::string rows = "D. 早上好 (zǎo shang hǎo)\n" + ANSWER_PROMPT +
                           "X一二三四五六七八\n九十一二三四五六七八九十\n";
  EXPECT_TRUE(screen.wait_for(rows, 5'000)) << screen.contents();
  screen.keys({"Enter"});
  ASSERT_TRUE(wait_for_gradings(1));
  EXPECT_EQ(answer_sent(), "X" + WIDE_40_COLUMNS);
}

// Typed while the question is on its way: nothing shows until the prompt,
// which shows it once, still editable.
TEST_F(LineEditingE2E, TextTypedAheadShowsOnceAtThePromptThatReadsIt) {
  fake::Reply slow =
      fake::chat_reply("問題：「ありがとう」は中国語で？\nA. 谢谢 (xièxie)\nB. 再见 (zàijiàn)");
  slow.delay_ms = 1500;
  server.script("gpt-4", slow);
  tmux::Screen screen(program(), env());
  ASSERT_TRUE(screen.wait_for(shown_alone(LEVEL_PROMPT)));
  screen.type("1");
  screen.keys({"Enter"});
  ::usleep(300'000);
  screen.type("早上");
  screen.keys({"BSpace"});
  ::usleep(200'000);
  EXPECT_EQ(screen.count("早"), 0u) << "shown during the wait: " << screen.contents();
  ASSERT_TRUE(screen.wait_for(ANSWER_PROMPT + "早")) << screen.contents();
  EXPECT_EQ(screen.line_with(ANSWER_PROMPT), ANSWER_PROMPT + "早");
  play(screen, {"{Home}", "A", "{Enter}"});
  ASSERT_TRUE(wait_for_gradings(1));
  EXPECT_EQ(answer_sent(), "A早");
}

// A terminal that cannot be edited on is read as before: the terminal's own
// line discipline, the cursor key's bytes taken into the line as typed.
TEST_F(LineEditingE2E, WithoutATerminalTypeTheLineIsReadAsTyped) {
  for (const std::string term : {"", "dumb", "no-such-terminal"}) {
    SCOPED_TRACE("TERM=" + term);
    server.clear_records();
    tmux::Screen screen(program(), env(term));
    ASSERT_NO_FATAL_FAILURE(reach_answer(screen));
    play(screen, {"B", "{Left}", "A", "{Enter}"});
    ASSERT_TRUE(wait_for_gradings(1)) << screen.contents();
    EXPECT_EQ(answer_sent(), "B\x1b[DA");
    EXPECT_EQ(screen.line_with(ANSWER_PROMPT), ANSWER_PROMPT + "B^[[DA");
    screen.keys({"C-c"});
    ASSERT_TRUE(wait_for_end());
    EXPECT_EQ(recorded("after"), recorded("before"));
  }
}

}  // namespace
