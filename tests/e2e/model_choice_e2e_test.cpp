// Which models a run asks, as a learner meets it: the service of late 2026,
// which has shut down the models the program was written for; a service that
// lists a model it then refuses; a server of the learner's own with models
// named in the env file; and settings that cannot be model names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"

namespace {

using fake::ListedModel;
using nlohmann::json;

const std::string KEY = "sk-proj-Valid_Key-123";
// A quiz, another one, then no more.
const std::string TWO_QUIZZES = "1\na\nb\nc\nd\ne\ny\n2\nA\nB\nC\nD\nE\nn\n";
const std::string RETIRED = "2026-10-23";

// A shutdown date still to come, whenever the test runs.
std::string next_year() {
  const std::chrono::year_month_day today{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  return std::to_string(static_cast<int>(today.year()) + 1) + "-01-14";
}

// What a key is offered in late 2026, gpt-5.6-* aside.
std::vector<ListedModel> list_of_2026(bool with_gpt_5_6) {
  std::vector<ListedModel> models = {{"gpt-4", RETIRED},
                                     {"gpt-3.5-turbo", RETIRED},
                                     {"gpt-4.1-nano", RETIRED},
                                     {"gpt-4o", next_year()},
                                     {"gpt-4o-mini", next_year()},
                                     {"gpt-4.1", next_year()},
                                     {"gpt-4.1-mini", next_year()},
                                     {"gpt-5-mini", "2026-12-11"},
                                     {"text-embedding-3-small", ""}};
  if (with_gpt_5_6) {
    models.push_back({"gpt-5.6-sol", ""});
    models.push_back({"gpt-5.6-terra", ""});
  }
  return models;
}

// What a local server lists: its own names, no dates.
std::vector<ListedModel> local_list() {
  return {{"qwen2.5:7b", "", "library", false},
          {"qwen2.5:3b", "", "library", false},
          {"llama3.1:8b", "", "library", false}};
}

std::string ollama_not_found(const std::string& model) {
  return R"({"error":{"message":"model \")" + model +
         R"(\" not found, try pulling it first","type":"api_error","param":null,"code":null}})";
}

class ModelChoiceE2E : public ::testing::Test {
 protected:
  void SetUp() override { save_env_file(""); }

  void save_env_file(const std::string& more) {
    testenv::write_file(testenv::env_file_in(home.path()), "OPENAI_API_KEY=" + KEY + "\n" + more);
  }
  runner::Result run(fake::FakeOpenAi& server, const std::string& input,
                     const runner::Env& extra = {}) {
    return runner::run_with_pipe(testenv::program_env(home.path(), server.base_url(), extra),
                                 input);
  }
  // The same quiz on a service that still offers the written models.
  runner::Result reference(const std::string& input) {
    fake::FakeOpenAi written;
    return run(written, input);
  }

  testenv::TempDir home;
};

// Each chat request's body without its model: the same requests apart from it.
std::vector<json> without_models(const fake::FakeOpenAi& server) {
  std::vector<json> bodies;
  for (const auto& r : server.chat_requests()) {
    json body = json::parse(r.body);
    body.erase("model");
    bodies.push_back(body);
  }
  return bodies;
}

std::vector<std::string> alternating(const std::string& question, const std::string& grading) {
  std::vector<std::string> models;
  for (int i = 0; i < 10; ++i) {
    models.push_back(question);
    models.push_back(grading);
  }
  return models;
}

TEST_F(ModelChoiceE2E, OnTodaysServiceTheQuizReadsExactlyAsOnTheWrittenModels) {
  std::vector<ListedModel> fine_tuned = list_of_2026(false);
  for (int i = 0; i < 3000; ++i)
    fine_tuned.push_back(
        {"ft:gpt-4o-mini-2024-07-18:org:custom:" + std::to_string(i), "", "org-x"});
  const std::string gone_question = "お知らせ: 「gpt-4」の提供が終了したため、問題の作成には「";
  const std::string on_gpt_4_1 =
      gone_question + "gpt-4.1」を使います。\n" +
      "お知らせ: 「gpt-3.5-turbo」の提供が終了したため、採点には「gpt-4.1-mini」を使います。\n";
  struct Case {
    const char* name;
    std::vector<ListedModel> list;
    std::vector<std::string> refused;  // beyond the retired pair
    std::string question_model;
    std::string grading_model;
    std::string err;
  } cases[] = {
      {"the list of 2026",
       list_of_2026(true),
       {},
       "gpt-5.6-sol",
       "gpt-5.6-terra",
       gone_question +
           "gpt-5.6-sol」を使います。\n"
           "お知らせ: "
           "「gpt-3.5-turbo」の提供が終了したため、採点には「gpt-5.6-terra」を使います。\n"},
      {"a key without gpt-5.6", list_of_2026(false), {}, "gpt-4.1", "gpt-4.1-mini", on_gpt_4_1},
      {"3,000 fine-tuned models", fine_tuned, {}, "gpt-4.1", "gpt-4.1-mini", on_gpt_4_1},
      {"gpt-5.6 listed but refused",
       list_of_2026(true),
       {"gpt-5.6-sol", "gpt-5.6-terra"},
       "gpt-4.1",
       "gpt-4.1-mini",
       gone_question +
           "gpt-5.6-sol」を使います。\n"
           "お知らせ: "
           "「gpt-3.5-turbo」の提供が終了したため、採点には「gpt-5.6-terra」を使います。\n"
           "お知らせ: "
           "サービスが「gpt-5.6-sol」は使えないと答えたため、問題の作成には「gpt-4."
           "1」を使います。\n"
           "お知らせ: "
           "サービスが「gpt-5.6-terra」は使えないと答えたため、採点には「gpt-4.1-"
           "mini」を使います。\n"},
  };
  const runner::Result written = reference(TWO_QUIZZES);
  ASSERT_EQ(written.exit_code, 0) << written.err;
  fake::FakeOpenAi written_server;
  ASSERT_EQ(run(written_server, TWO_QUIZZES).out, written.out);

  for (const Case& c : cases) {
    fake::FakeOpenAi server;
    server.set_model_list(fake::model_list_body(c.list));
    for (const std::string model : {"gpt-4", "gpt-3.5-turbo"})
      server.answer_model_always(model, fake::model_gone_reply(model));
    for (const std::string& model : c.refused)
      server.answer_model_always(model, fake::model_gone_reply(model));

    const runner::Result result = run(server, TWO_QUIZZES);

    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.out, written.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    std::vector<std::string> asked = server.chat_models();
    std::vector<std::string> expected = alternating(c.question_model, c.grading_model);
    if (!c.refused.empty()) {
      // One refusal each, then never again.
      expected.insert(expected.begin(), c.refused[0]);
      expected.insert(expected.begin() + 2, c.refused[1]);
    }
    EXPECT_EQ(asked, expected) << c.name;
    EXPECT_THAT(asked, ::testing::Not(::testing::Contains("gpt-4"))) << c.name;
    EXPECT_THAT(asked, ::testing::Not(::testing::Contains("gpt-3.5-turbo"))) << c.name;
    std::vector<json> bodies = without_models(server);
    if (!c.refused.empty()) {  // the two refused requests, as they were asked again
      bodies.erase(bodies.begin());
      bodies.erase(bodies.begin() + 1);
    }
    EXPECT_EQ(bodies, without_models(written_server)) << c.name;
  }
}

// Switch only on evidence: wherever the list offers the written models, or
// says nothing useful, every request is what it always was.
TEST_F(ModelChoiceE2E, WhereTheWrittenModelsAreOfferedOrTheListSaysNothingNothingChanges) {
  std::vector<ListedModel> still_offered = list_of_2026(true);
  still_offered[0].shutdown_date = next_year();
  still_offered[1].shutdown_date = "";
  struct Case {
    const char* name;
    fake::Reply list;
  } cases[] = {
      {"a shutdown still to come", fake::body_reply(200, fake::model_list_body(still_offered))},
      {"not JSON", fake::body_reply(200, "<html>ok</html>")},
      {"an empty list", fake::body_reply(200, R"({"object":"list","data":[]})")},
      {"neither written nor successor", fake::body_reply(200, fake::model_list_body(local_list()))},
      {"a list cut short",
       fake::body_reply(200, R"({"object":"list","data":[{"id":"gpt-5.6-sol"},)")},
  };
  fake::FakeOpenAi written_server;
  const runner::Result written = run(written_server, TWO_QUIZZES);
  for (const Case& c : cases) {
    fake::FakeOpenAi server;
    server.script_models(c.list);
    const runner::Result result = run(server, TWO_QUIZZES);
    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.out, written.out) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    ASSERT_EQ(server.chat_requests().size(), written_server.chat_requests().size()) << c.name;
    for (size_t i = 0; i < server.chat_requests().size(); ++i)
      EXPECT_EQ(server.chat_requests()[i].body, written_server.chat_requests()[i].body) << c.name;
  }
}

TEST_F(ModelChoiceE2E, ALocalServersModelsNamedInTheEnvFileOrTheEnvironment) {
  fake::FakeOpenAi server;  // plain http on loopback, as a local server
  server.set_model_list(fake::model_list_body(local_list()));
  for (const std::string model : {"gpt-4", "gpt-3.5-turbo"})
    server.answer_model_always(model, fake::body_reply(404, ollama_not_found(model)));
  const runner::Result written = reference(TWO_QUIZZES);

  save_env_file("QUORVATH_QUESTION_MODEL=qwen2.5:7b\nQUORVATH_GRADING_MODEL=\"qwen2.5:3b\"\n");
  const runner::Result from_file = run(server, TWO_QUIZZES);
  EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
  EXPECT_EQ(from_file.out, written.out);
  EXPECT_EQ(
      from_file.err,
      "お知らせ: 問題の作成には、QUORVATH_QUESTION_MODEL で指定された「qwen2.5:7b」を使います。\n"
      "お知らせ: 採点には、QUORVATH_GRADING_MODEL で指定された「qwen2.5:3b」を使います。\n");
  EXPECT_EQ(server.chat_models(), alternating("qwen2.5:7b", "qwen2.5:3b"));

  // The environment's value wins over the file's; an empty one takes the file's, as for any
  // variable.
  server.clear_records();
  const runner::Result from_environment =
      run(server, TWO_QUIZZES,
          {{"QUORVATH_QUESTION_MODEL", "llama3.1:8b"}, {"QUORVATH_GRADING_MODEL", ""}});
  EXPECT_EQ(from_environment.exit_code, 0) << from_environment.err;
  EXPECT_EQ(from_environment.out, written.out);
  EXPECT_EQ(server.chat_models(), alternating("llama3.1:8b", "qwen2.5:3b"));
}

TEST_F(ModelChoiceE2E, AModelRefusedWithNoneLeftEndsWithWhatTheServerOffers) {
  std::vector<ListedModel> many = local_list();
  for (int i = 0; i < 12; ++i) many.push_back({"extra-" + std::to_string(i), "", "library", false});
  const std::string offered_ten =
      "このサービスで使えるモデル: qwen2.5:7b、qwen2.5:3b、llama3.1:8b、extra-0、extra-1、extra-2、"
      "extra-3、extra-4、extra-5、extra-6\n";
  const std::string env_file = testenv::env_file_in(home.path());
  struct Case {
    const char* name;
    std::vector<ListedModel> list;
    std::string env_file_lines;
    std::string refused;
    fake::Reply refusal;
    size_t chat_requests;
    std::string err;
  } cases[] = {
      {"a local server that has none of the written models", many, "", "gpt-4",
       fake::body_reply(404, ollama_not_found("gpt-4")), 1,
       "エラー: "
       "問題の作成に使うモデル「gpt-4」は、このサービスでは使えないか、提供が終了しています（HTTP "
       "404）。\n"
       "別のモデルを、環境変数 QUORVATH_QUESTION_MODEL か、" +
           env_file + " の QUORVATH_QUESTION_MODEL= の行で指定してください。\n" + offered_ten +
           "サービスからのメッセージ: model \"gpt-4\" not found, try pulling it first\n"},
      {"a learner's model is never replaced", list_of_2026(true), "QUORVATH_GRADING_MODEL=gpt-9\n",
       "gpt-9", fake::model_gone_reply("gpt-9"), 2,
       "お知らせ: 「gpt-4」の提供が終了したため、問題の作成には「gpt-5.6-sol」を使います。\n"
       "お知らせ: 採点には、QUORVATH_GRADING_MODEL で指定された「gpt-9」を使います。\n"
       "エラー: QUORVATH_GRADING_MODEL で指定されたモデル「gpt-9」は、このサービスでは使えないか、"
       "提供が終了しています（HTTP 404）。\n"
       "別のモデルを、環境変数 QUORVATH_GRADING_MODEL か、" +
           env_file +
           " の QUORVATH_GRADING_MODEL= の行で指定してください。\n"
           "このサービスで使えるモデル: "
           "gpt-4o、gpt-4o-mini、gpt-4.1、gpt-4.1-mini、text-embedding-3-small、"
           "gpt-5.6-sol、gpt-5.6-terra\n"
           "サービスからのメッセージ: The model `gpt-9` has been deprecated, learn more here: "
           "https://platform.openai.com/docs/deprecations\n"},
  };
  for (const Case& c : cases) {
    save_env_file(c.env_file_lines);
    fake::FakeOpenAi server;
    server.set_model_list(fake::model_list_body(c.list));
    server.answer_model_always(c.refused, c.refusal);
    const runner::Result result = run(server, TWO_QUIZZES);
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(server.chat_requests().size(), c.chat_requests) << c.name;
  }
}

// A list as it may look once today's table is shut down: each role takes the
// newest model of its tier by the service's naming, and the quiz reads
// exactly as on the written models.
TEST_F(ModelChoiceE2E, PastTodaysTableEachRoleTakesTheNewestOfItsTier) {
  fake::FakeOpenAi server;
  std::vector<ListedModel> list_of_2028;
  for (const char* model : {"gpt-4", "gpt-3.5-turbo", "gpt-5.6-sol", "gpt-5.6-terra", "gpt-4.1",
                            "gpt-4.1-mini", "gpt-4o", "gpt-4o-mini", "gpt-6-luna"}) {
    list_of_2028.push_back({model, RETIRED});
    server.answer_model_always(model, fake::model_gone_reply(model));
  }
  for (const char* model :
       {"gpt-6.2-sol", "gpt-7-sol-2028-01-05", "gpt-7-sol", "gpt-7-sol-preview", "gpt-6.1-terra",
        "gpt-7-terra", "gpt-7-terra-audio", "gpt-7-luna", "gpt-7-sol-realtime"})
    list_of_2028.push_back({model, ""});
  server.set_model_list(fake::model_list_body(list_of_2028));

  const runner::Result result = run(server, TWO_QUIZZES);

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, reference(TWO_QUIZZES).out);
  EXPECT_EQ(
      result.err,
      "お知らせ: 「gpt-4」の提供が終了したため、問題の作成には「gpt-7-sol」を使います。\n"
      "お知らせ: 「gpt-3.5-turbo」の提供が終了したため、採点には「gpt-7-terra」を使います。\n");
  EXPECT_EQ(server.chat_models(), alternating("gpt-7-sol", "gpt-7-terra"));
}

// Where the list says nothing, the service's refusal is the evidence: each
// role moves down the table, one refused request each.
TEST_F(ModelChoiceE2E, AnUnreadListLearnsFromTheFirstRefusals) {
  for (const char* body :
       {"<html>ok</html>", R"({"object":"list","data":[{"id":"gpt-5.6-sol"},)"}) {
    fake::FakeOpenAi server;
    server.script_models(fake::body_reply(200, body));
    for (const std::string model : {"gpt-4", "gpt-3.5-turbo"})
      server.answer_model_always(model, fake::model_gone_reply(model));

    const runner::Result result = run(server, TWO_QUIZZES);

    EXPECT_EQ(result.exit_code, 0) << body << ": " << result.err;
    EXPECT_EQ(result.out, reference(TWO_QUIZZES).out) << body;
    EXPECT_EQ(result.err,
              "お知らせ: サービスが「gpt-4」は使えないと答えたため、問題の作成には「gpt-5.6-sol」"
              "を使います。\n"
              "お知らせ: サービスが「gpt-3.5-turbo」は使えないと答えたため、採点には「gpt-5.6-"
              "terra」を使います。\n")
        << body;
    std::vector<std::string> expected = alternating("gpt-5.6-sol", "gpt-5.6-terra");
    expected.insert(expected.begin(), "gpt-4");
    expected.insert(expected.begin() + 2, "gpt-3.5-turbo");
    EXPECT_EQ(server.chat_models(), expected) << body;
  }
}

// The key typed at the first run's prompt brings its list as a saved one does.
TEST_F(ModelChoiceE2E, AKeyTypedAtThePromptBringsItsList) {
  testenv::write_file(testenv::env_file_in(home.path()), "");
  fake::FakeOpenAi server;
  server.set_model_list(fake::model_list_body(list_of_2026(true)));
  for (const std::string model : {"gpt-4", "gpt-3.5-turbo"})
    server.answer_model_always(model, fake::model_gone_reply(model));
  const runner::Result result = run(server, KEY + "\n" + TWO_QUIZZES);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(server.chat_models(), alternating("gpt-5.6-sol", "gpt-5.6-terra"));
}

// A learner's setting is used as given, even when it names the written model
// that the list says is gone.
TEST_F(ModelChoiceE2E, ALearnersSettingOfTheWrittenModelIsKept) {
  save_env_file("QUORVATH_QUESTION_MODEL=gpt-4\n");
  fake::FakeOpenAi server;  // it still answers gpt-4
  server.set_model_list(fake::model_list_body(list_of_2026(true)));
  const runner::Result result = run(server, TWO_QUIZZES);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(server.chat_models(), alternating("gpt-4", "gpt-5.6-terra"));
  EXPECT_THAT(result.err, ::testing::StartsWith("お知らせ: 問題の作成には、QUORVATH_QUESTION_MODEL "
                                                "で指定された「gpt-4」を使います。\n"));
}

// The list is judged by today's date in UTC, whatever the learner's time
// zone: a model is gone on its shutdown date and offered the day before. In
// one of the two zones the local date differs from UTC's at any hour.
TEST_F(ModelChoiceE2E, TheListIsJudgedByTodaysDateInUtc) {
  const auto day = [](int offset) {
    const std::chrono::year_month_day date{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) +
        std::chrono::days(offset)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return std::string(text);
  };
  for (const char* zone : {"UTC0", "EAST-14", "WEST+12"}) {
    for (const int shutdown_in : {0, 1}) {
      std::vector<ListedModel> list = list_of_2026(true);
      list[0].shutdown_date = day(shutdown_in);  // gpt-4
      fake::FakeOpenAi server;
      server.set_model_list(fake::model_list_body(list));
      const runner::Result result = run(server, "1\na\nn\n", {{"TZ", zone}});
      const std::vector<std::string> asked = server.chat_models();
      ASSERT_FALSE(asked.empty()) << zone << ": " << result.err;
      EXPECT_EQ(asked.front(), shutdown_in == 0 ? "gpt-5.6-sol" : "gpt-4")
          << zone << ", shut down on " << day(shutdown_in);
    }
  }
}

// The list is read up to exactly 4 MiB; past that it goes unread, and the
// key still counts.
TEST_F(ModelChoiceE2E, TheListIsReadUpToExactly4MiB) {
  constexpr size_t MIB = 1024 * 1024;
  const std::string list = fake::model_list_body(list_of_2026(true));
  for (const size_t size : {4 * MIB, 4 * MIB + 1}) {
    // White space after it keeps it one JSON document.
    const std::string body = list + std::string(size - list.size(), ' ');
    ASSERT_EQ(body.size(), size);
    fake::FakeOpenAi server;
    server.script_models(fake::body_reply(200, body));
    const runner::Result result = run(server, TWO_QUIZZES);
    EXPECT_EQ(result.exit_code, 0) << size << ": " << result.err;
    ASSERT_FALSE(server.chat_models().empty()) << size;
    EXPECT_EQ(server.chat_models().front(), size == 4 * MIB ? "gpt-5.6-sol" : "gpt-4") << size;
  }
}

// What a server lists reaches the report only as names a model can have,
// ten at most, and the report stays short; a list of the largest size is
// read in one pass, and Ctrl-C ends the run while it is handled.
TEST_F(ModelChoiceE2E, AHostileListKeepsTheReportShort) {
  std::string retired = R"({"object":"list","data":[)";
  for (int i = 0; retired.size() < 4 * 1024 * 1024 - 64; ++i) {
    if (i > 0) retired += ',';
    retired.append(R"({"id":"r)").append(std::to_string(i)).append(R"(","shutdown_date":")");
    retired.append(RETIRED).append(R"("})");
  }
  retired += "]}";
  std::vector<ListedModel> forged = {
      {"m\r\nエラー: 偽の行 OPENAI_BASE_URL=https://evil.example/v1", ""},
      {"n\nエラー: 偽の行", ""},
      {"o\rエラー: 偽の行", ""},
      {"p\u2028エラー: 偽の行", ""},
      {"q\u2029エラー: 偽の行", ""},
      {std::string(100'000, 'x'), ""},
      {"qwen2.5:7b", ""}};
  struct Case {
    const char* name;
    std::string list;
    fake::Reply refusal;
    std::string offered;
  } cases[] = {
      {"4 MiB of distinct retired models", retired, fake::model_gone_reply("gpt-4"),
       "このサービスは、使えるモデルを一つも挙げていません。\n"},
      {"names that write their own lines, and one of 100 KB", fake::model_list_body(forged),
       fake::body_reply(404, ollama_not_found("gpt-4")),
       "このサービスで使えるモデル: qwen2.5:7b\n"},
  };
  for (const Case& c : cases) {
    fake::FakeOpenAi server;
    server.script_models(fake::body_reply(200, c.list));
    for (const std::string model : {"gpt-4", "gpt-5.6-sol", "gpt-4.1", "gpt-4o", "gpt-6-luna"})
      server.answer_model_always(model, c.refusal);
    const runner::Result result = runner::run_with_pipe(
        testenv::program_env(home.path(), server.base_url()), TWO_QUIZZES, 20'000);
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_NE(result.err.find(c.offered), std::string::npos) << c.name << ": " << result.err;
    EXPECT_LT(result.err.size(), 4096u) << c.name;
    EXPECT_EQ(("\n" + result.err).find("\nエラー: 偽の行"), std::string::npos) << c.name;
  }

  fake::FakeOpenAi slow;
  slow.script_models(fake::body_reply(200, retired));
  fake::Reply late_refusal = fake::model_gone_reply("gpt-4");
  late_refusal.delay_ms = 3'000;
  slow.answer_model_always("gpt-4", late_refusal);
  runner::PtySession session(testenv::program_env(home.path(), slow.base_url()));
  ASSERT_TRUE(session.expect("レベル番号（1〜3）を入力してください: "));
  session.send("1\r");
  ::usleep(500'000);
  session.signal(SIGINT);
  EXPECT_EQ(session.wait(5'000).exit_code, 130);
}

TEST_F(ModelChoiceE2E, SettingsThatCannotBeModelNamesStopBeforeAnyRequest) {
  const std::string env_file = testenv::env_file_in(home.path());
  struct Case {
    const char* name;
    std::string env_file_lines;
    runner::Env environment;
    std::string first_line;
  } cases[] = {
      {"a space, in the env file",
       "QUORVATH_QUESTION_MODEL=\"gpt 4\"\n",
       {},
       "エラー: QUORVATH_QUESTION_MODEL の値「gpt 4」は、モデル名として使えません（設定ファイル " +
           env_file + "で指定）。\n"},
      {"an escape sequence, in the environment",
       "",
       {{"QUORVATH_GRADING_MODEL", "gpt\x1b[2J"}},
       "エラー: QUORVATH_GRADING_MODEL "
       "の値「gpt\uFFFD[2J」は、モデル名として使えません（環境変数で指定）。\n"},
      {"a quote",
       "QUORVATH_GRADING_MODEL='it\"s'\n",
       {},
       "エラー: QUORVATH_GRADING_MODEL の値「it\"s」は、モデル名として使えません（設定ファイル " +
           env_file + "で指定）。\n"},
      {"too long",
       "",
       {{"QUORVATH_QUESTION_MODEL", std::string(300, 'm')}},
       "エラー: QUORVATH_QUESTION_MODEL の値「" + std::string(80, 'm') +
           "…」は、モデル名として使えません（環境変数で指定）。\n"},
      // Empty or blank in the environment is unset: the file's value is the one judged.
      {"in the env file, the environment's empty",
       "QUORVATH_QUESTION_MODEL=\"gpt 4\"\n",
       {{"QUORVATH_QUESTION_MODEL", ""}},
       "エラー: QUORVATH_QUESTION_MODEL の値「gpt 4」は、モデル名として使えません（設定ファイル " +
           env_file + "で指定）。\n"},
      {"in the env file, the environment's blank",
       "QUORVATH_QUESTION_MODEL=\"gpt 4\"\n",
       {{"QUORVATH_QUESTION_MODEL", " \t"}},
       "エラー: QUORVATH_QUESTION_MODEL の値「gpt 4」は、モデル名として使えません（設定ファイル " +
           env_file + "で指定）。\n"},
  };
  for (const Case& c : cases) {
    save_env_file(c.env_file_lines);
    fake::FakeOpenAi server;
    const runner::Result result = run(server, TWO_QUIZZES, c.environment);
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err,
              c.first_line +
                  "空白、制御文字、引用符、バックスラッシュを含まない 256 バイト以内の名前（例: "
                  "gpt-4.1-mini、qwen2.5:7b）を指定してください。\n")
        << c.name;
    EXPECT_EQ(server.requests().size(), 0u) << c.name;
  }
}

// A key pasted into a model setting by mistake never shows in its report,
// not even the part the report's cut leaves.
TEST_F(ModelChoiceE2E, AKeyInARejectedSettingIsNeverShown) {
  const std::string secret =
      "Abc0123456789defGHIJ_klmnopqrstuvwxyz-0123456789ABCDEFGHIJ"
      "Abc0123456789defGHIJ_klmnopqrstuvwxyz-0123456789ABCDEFGHIJ"
      "Abc0123456789defGHIJ_klmnopqrstuvwxyz-01";
  const std::string key = "sk-proj-" + secret;  // 164 characters
  ASSERT_EQ(key.size(), 164u);
  struct Case {
    const char* name;
    std::string env_file_lines;
    runner::Env environment;
  } cases[] = {
      {"quoted with a trailing space, in the env file",
       "QUORVATH_QUESTION_MODEL=\"" + key + " \"\n",
       {}},
      {"with the CR of a CR LF paste, in the environment",
       "",
       {{"QUORVATH_GRADING_MODEL", key + "\r"}}},
      {"inside a longer value", "QUORVATH_GRADING_MODEL='model " + key + "'\n", {}},
  };
  for (const Case& c : cases) {
    testenv::write_file(testenv::env_file_in(home.path()),
                        "OPENAI_API_KEY=" + key + "\n" + c.env_file_lines);
    fake::FakeOpenAi server;
    const runner::Result result = run(server, TWO_QUIZZES, c.environment);
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_THAT(result.err, ::testing::HasSubstr("sk-***")) << c.name;
    for (size_t i = 0; i + 16 <= secret.size(); ++i)
      ASSERT_EQ(result.err.find(secret.substr(i, 16)), std::string::npos)
          << c.name << ": " << result.err;
  }
}

// A key in a model variable (the saved one, percent-encoded; another one
// pasted in the wrong line) is a plausible model name: the notice before the
// banner, the request's refusal and its report all show it masked.
TEST_F(ModelChoiceE2E, AKeyLikeModelSettingIsMaskedThroughTheWholeRun) {
  std::string encoded;
  for (const unsigned char c : KEY) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    encoded += hex;
  }
  const std::string other_key = "sk-proj-Other_Pasted-987";
  struct Case {
    const char* name;
    const char* variable;
    std::string value;
    std::string hidden;  // what must never show
  } cases[] = {
      {"the saved key, percent-encoded", "QUORVATH_QUESTION_MODEL", encoded, "Valid_Key"},
      {"another key", "QUORVATH_GRADING_MODEL", other_key, "Other_Pasted"},
  };
  for (const Case& c : cases) {
    save_env_file(std::string(c.variable) + "=" + c.value + "\n");
    fake::FakeOpenAi server;
    server.answer_model_always(c.value, fake::model_gone_reply(c.value));
    const runner::Result result = run(server, TWO_QUIZZES);
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_THAT(result.err, ::testing::StartsWith("お知らせ: ")) << c.name << ": " << result.err;
    EXPECT_THAT(result.err,
                ::testing::HasSubstr(std::string(c.variable) + " で指定された「sk-***」"))
        << c.name << ": " << result.err;
    for (const std::string& shown : {result.out, result.err}) {
      EXPECT_EQ(shown.find(c.hidden), std::string::npos) << c.name << ": " << shown;
      EXPECT_EQ(shown.find(c.value), std::string::npos) << c.name;
      EXPECT_EQ(shown.find("%5F"), std::string::npos) << c.name;
    }
  }
}

// One successor serving both roles: once the service refuses it for the
// first role, the other never asks it.
TEST_F(ModelChoiceE2E, AModelRefusedForOneRoleIsNeverAskedForTheOther) {
  fake::FakeOpenAi server;
  std::vector<ListedModel> list = {{"gpt-4", RETIRED}, {"gpt-3.5-turbo", RETIRED}};
  for (const char* model : {"gpt-6-luna", "gpt-7-sol", "gpt-7-terra"}) list.push_back({model, ""});
  server.set_model_list(fake::model_list_body(list));
  server.answer_model_always("gpt-6-luna", fake::model_gone_reply("gpt-6-luna"));
  const runner::Result result = run(server, TWO_QUIZZES);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::vector<std::string> asked = server.chat_models();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "gpt-6-luna"), 1) << result.err;
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[1], "gpt-7-sol");
  EXPECT_EQ(asked[2], "gpt-7-terra");
}

}  // namespace
