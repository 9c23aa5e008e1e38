#include "openai_api/list_models.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using openai_api::ModelList;

std::vector<std::string> ids(const ModelList& list) {
  std::vector<std::string> out;
  for (const auto& m : list.models)
    out.push_back(m.id + (m.shutdown_date.empty() ? "" : "@" + m.shutdown_date));
  return out;
}

TEST(ReadModelList, TakesEachEntrysIdAndShutdownDateInOrder) {
  struct Case {
    const char* name;
    std::string body;
    bool read;
    std::vector<std::string> models;
  } cases[] = {
      {"the service's list",
       R"({"object":"list","data":[{"id":"gpt-4","object":"model","created":1687882411,"owned_by":"openai","shutdown_date":"2026-10-23"},
           {"id":"gpt-5.6-sol","object":"model","owned_by":"system","shutdown_date":null},{"id":"gpt-4.1","object":"model"}]})",
       true,
       {"gpt-4@2026-10-23", "gpt-5.6-sol", "gpt-4.1"}},
      {"a local server's list",
       R"({"object":"list","data":[{"id":"qwen2.5:7b","object":"model","created":1,"owned_by":"library"}]})",
       true,
       {"qwen2.5:7b"}},
      {"data before other fields, keys escaped",
       R"({"data":[{"\u0069d":"m\u00e9"}],"object":"list"})",
       true,
       {"mé"}},
      {"entries without a string id are passed over",
       R"({"data":[{"id":null},{"id":7},"gpt-4",{"name":"x"},{"id":"ok","extra":{"id":"deep"}}]})",
       true,
       {"ok"}},
      {"a date that is not a string is no date",
       R"({"data":[{"id":"a","shutdown_date":1798761600}]})",
       true,
       {"a"}},
      {"the last of a repeated key counts", R"({"data":[{"id":"a","id":"b"}]})", true, {"b"}},
      {"empty list", R"({"object":"list","data":[]})", true, {}},
      {"no data", R"({"object":"list"})", false, {}},
      {"data not a list", R"({"data":{"id":"gpt-4"}})", false, {}},
      {"not an object", R"([{"id":"gpt-4"}])", false, {}},
      {"cut short", R"({"data":[{"id":"gpt-4"},{"id":"gpt)", false, {}},
      {"not JSON", "<html>502 Bad Gateway</html>", false, {}},
      {"empty body", "", false, {}},
  };
  for (const Case& c : cases) {
    const ModelList list = openai_api::read_model_list(c.body);
    EXPECT_EQ(list.read, c.read) << c.name;
    EXPECT_EQ(ids(list), c.models) << c.name;
  }
}

TEST(ReadModelList, ReadsThousandsOfEntries) {
  std::string body = R"({"object":"list","data":[)";
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) body += ",";
    body +=
        R"({"id":"ft:gpt-4o-mini-2024-07-18:org:custom:)" + std::to_string(i) +
        R"(","object":"model","created":1721172717,"owned_by":"org-abcdefghijklmnopqrstuvwx","shutdown_date":null})";
  }
  body += "]}";
  const ModelList list = openai_api::read_model_list(body);
  ASSERT_EQ(list.models.size(), 3000u);
  EXPECT_EQ(list.models.back().id, "ft:gpt-4o-mini-2024-07-18:org:custom:2999");
}

TEST(ModelListOf, OnlyAWhole200IsRead) {
  openai_api::HttpResponse ok;
  ok.status = 200;
  ok.body = R"({"data":[{"id":"gpt-4"}]})";
  EXPECT_TRUE(openai_api::model_list_of(ok).read);
  openai_api::HttpResponse cut = ok;
  cut.body_too_large = true;
  EXPECT_FALSE(openai_api::model_list_of(cut).read);
  openai_api::HttpResponse refused = ok;
  refused.status = 401;
  EXPECT_FALSE(openai_api::model_list_of(refused).read);
}

TEST(Offers, AModelIsGoneOnItsShutdownDate) {
  const ModelList list{true,
                       {{"a", ""}, {"b", "2026-12-16"}, {"c", "2026-12-17"}, {"d", "2026-10-23"}}};
  const std::string today = "2026-12-16";
  EXPECT_TRUE(openai_api::offers(list, "a", today));
  EXPECT_FALSE(openai_api::offers(list, "b", today));
  EXPECT_TRUE(openai_api::offers(list, "c", today));
  EXPECT_FALSE(openai_api::offers(list, "d", today));
  EXPECT_FALSE(openai_api::offers(list, "e", today));
}

TEST(TodayUtc, IsADateInTheFormOfShutdownDates) {
  EXPECT_TRUE(
      std::regex_match(openai_api::today_utc(), std::regex(R"(20[0-9]{2}-[01][0-9]-[0-3][0-9])")));
}

}  // namespace
