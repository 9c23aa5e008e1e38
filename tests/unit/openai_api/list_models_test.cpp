/*
 * Checks the path from a model list reply to the question of whether a model can be used on a
 * given day. read_model_list turns a body into a ModelList, model_list_of does so for a response,
 * and offers and offered_on then judge the entries by their shutdown dates. The day is passed in
 * as text, so those results don't depend on the clock; today_utc gets a test of its own.
 * accepts_key is checked beside them because it can accept a response whose list stays unread.
 */
#include "openai_api/list_models.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using openai_api::ModelList;

// Puts an entry on one line so lists compare as strings: a dated one becomes "gpt-4@2026-10-23",
// one without a date is the bare id. An expected "a" therefore also states that no date was kept.
std::vector<std::string> ids(const ModelList& list) {
  std::vector<std::string> out;
  for (const auto& m : list.models)
    out.push_back(m.id + (m.shutdown_date.empty() ? "" : "@" + m.shutdown_date));
  return out;
}

// The read flag separates a list with no models from a body that is no list: an empty "data" array
// gives true, a missing one false. A body cut short gives false and no models, even though its
// first entry was complete, so a partial list can't pass for the whole one.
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
    // Compared for unread bodies too, where the list must be empty.
    EXPECT_EQ(ids(list), c.models) << c.name;
  }
}

TEST(ReadModelList, ReadsThousandsOfEntries) {
  std::string body = R"({"object":"list","data":[)";
  for (int i = 0; i < 3000; ++i) {
    // The comma goes before each entry but the first, since one after the last would make the body
    // invalid JSON.
    if (i > 0) body += ",";
    body +=
        R"({"id":"ft:gpt-4o-mini-2024-07-18:org:custom:)" + std::to_string(i) +
        R"(","object":"model","created":1721172717,"owned_by":"org-abcdefghijklmnopqrstuvwx","shutdown_date":null})";
  }
  body += "]}";
  const ModelList list = openai_api::read_model_list(body);
  // Stops the test on a wrong count, because back() on an empty vector is undefined. The body is
  // over 400,000 bytes long.
  ASSERT_EQ(list.models.size(), 3000u);
  EXPECT_EQ(list.models.back().id, "ft:gpt-4o-mini-2024-07-18:org:custom:2999");
}

// All three responses carry the same valid body, so a refusal can come only from the flag or the
// status.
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

// The shutdown date is the first day without the model: on 2026-12-16, "b" with that date is gone
// and "c", one day later, is still offered. An empty date means no known end, and an id that isn't
// listed, "e", is not offered.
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

// A date in a form that isn't taken is dropped but its entry stays, so such a model then counts as
// having no shutdown date. A time is accepted after "T" or "t", but not after a space.
TEST(ReadModelList, AShutdownDateIsADayOrTheDayOfADateTime) {
  struct Case {
    const char* given;
    const char* read;
  } cases[] = {
      {"2026-10-23", "2026-10-23"},
      {"2026-10-23T00:00:00Z", "2026-10-23"},
      {"2026-10-23t23:59:59+09:00", "2026-10-23"},
      {"2026-10-23T00:00:00.000-05:00", "2026-10-23"},
      {"2026-10-23 00:00:00", ""},
      {"2026-1-23", ""},
      {"20261023", ""},
      {"soon", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const ModelList list = openai_api::read_model_list(
        std::string(R"({"data":[{"id":"m","shutdown_date":")") + c.given + R"("}]})");
    ASSERT_EQ(list.models.size(), 1u) << c.given;
    EXPECT_EQ(list.models[0].shutdown_date, c.read) << c.given;
  }
}

// Compared as text, "2026-12-16T00:00:00Z" is later than "2026-12-16", and
// a model would be asked on the day it is shut down.
TEST(Offers, ADateTimeCountsByItsDay) {
  const ModelList list = openai_api::read_model_list(
      R"({"data":[{"id":"gone","shutdown_date":"2026-12-16T00:00:00Z"},
                  {"id":"tomorrow","shutdown_date":"2026-12-17T00:00:00Z"}]})");
  EXPECT_FALSE(openai_api::offers(list, "gone", "2026-12-16"));
  EXPECT_TRUE(openai_api::offers(list, "tomorrow", "2026-12-16"));
}

// Every digit in every place of a date: a model is gone on or after its
// shutdown date, and offered before it, by the date as written.
TEST(Offers, EveryDigitInEveryPlaceOfADateCounts) {
  const std::string today = "2026-12-16";
  const std::string base = "2026-12-16";
  // Places 4 and 7 are skipped because they hold the dashes.
  for (size_t place : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    for (char digit = '0'; digit <= '9'; ++digit) {
      // Some of these are not real days: a 9 in place 5 gives "2026-92-16". The reader must still
      // keep them, which shows that it checks the form and not the calendar.
      std::string date = base;
      date[place] = digit;
      // Through the reader, as the key check's list arrives, so a digit the
      // reader does not take for one (and drops the date for) shows too.
      const ModelList list =
          openai_api::read_model_list(R"({"data":[{"id":"m","shutdown_date":")" + date + R"("}]})");
      ASSERT_EQ(ids(list), std::vector<std::string>{"m@" + date});
      // Comparing as text gives the order of the days because each part has a fixed width and the
      // largest comes first. When the digit equals the one already there, the date is today and
      // the model is gone.
      EXPECT_EQ(openai_api::offers(list, "m", today), date > today) << date;
      EXPECT_EQ(openai_api::offered_on(list, today).models.size(), date > today ? 1u : 0u) << date;
    }
  }
  // In the first four dates and the last, an earlier digit is smaller while a later one is larger
  // than today's: "09" against "12" has 0 before 1, though 9 is past 2. The first digit that
  // differs must decide.
  for (const char* gone : {"2026-09-30", "2026-12-09", "2026-11-19", "2026-11-29", "2019-12-31"}) {
    const ModelList list{true, {{"m", gone}}};
    EXPECT_FALSE(openai_api::offers(list, "m", today)) << gone;
  }
  // The reverse: a later year wins although its month and day are smaller, until the day asked
  // about passes it.
  EXPECT_TRUE(openai_api::offers(ModelList{true, {{"m", "2029-01-01"}}}, "m", today));
  EXPECT_FALSE(openai_api::offers(ModelList{true, {{"m", "2029-01-01"}}}, "m", "2029-09-29"));
}

// Past the size where a sort changes method: an id named twice, first past
// its date and then without one, is gone as its first entry says, whatever
// the sort does with equal ids.
TEST(OfferedOn, TheFirstEntryDecidesInALongList) {
  // 17 is just past the 16 elements up to which libstdc++'s std::sort uses plain insertion sort,
  // which keeps equal elements in order.
  for (size_t size : {17u, 40u, 1000u}) {
    std::vector<openai_api::ListedModel> models;
    for (size_t i = 0; i < size; ++i) {
      std::string id = "m";
      id += std::to_string(i % 7);  // not "m" + …: MinGW's GCC 12 warns of it wrongly
      models.push_back({id, ""});
    }
    // The expired entry comes first and the undated one near the end, at index 15, 38 or 998. If a
    // sort swapped them, "twice" would wrongly count as offered.
    models[3] = {"twice", "2026-10-23"};
    models[size - 2] = {"twice", ""};
    const ModelList offered = openai_api::offered_on(ModelList{true, models}, "2026-12-16");
    for (const auto& m : offered.models) EXPECT_NE(m.id, "twice") << size;
    EXPECT_FALSE(openai_api::offers(ModelList{true, models}, "twice", "2026-12-16")) << size;
  }
}

TEST(OfferedOn, KeepsTheListsOrderEachIdOnceAsItsFirstEntrySays) {
  // Traced for 2026-12-16: "b" stays because its first entry has no date, "a" goes because its
  // first entry is past, the second "c" is dropped as a repeat, and "d" ends a day later.
  const ModelList list{true,
                       {{"b", ""},
                        {"a", "2026-10-23"},
                        {"c", ""},
                        {"a", ""},
                        {"b", "2026-10-23"},
                        {"d", "2026-12-17"},
                        {"c", ""}}};
  const ModelList offered = openai_api::offered_on(list, "2026-12-16");
  EXPECT_TRUE(offered.read);
  EXPECT_EQ(ids(offered), (std::vector<std::string>{"b", "c", "d@2026-12-17"}));
  // Filtering must not change any answer, including the one for "e", which is in neither list.
  for (const char* id : {"a", "b", "c", "d", "e"})
    EXPECT_EQ(openai_api::offers(offered, id, "2026-12-16"),
              openai_api::offers(list, id, "2026-12-16"))
        << id;
  // An unread list stays unread after filtering, so it can't be mistaken for a list that offers
  // nothing.
  EXPECT_FALSE(openai_api::offered_on(ModelList{}, "2026-12-16").read);
}

// The status decides the key: a 200 whose headers came whole accepts it,
// whatever then became of the body; the list is then unread.
TEST(AcceptsKey, TheStatusAloneDecides) {
  struct Case {
    const char* name;
    long status;
    int transport_error;  // a CURLcode
    bool accepted;
  } cases[] = {
      {"a whole 200", 200, 0, true},
      {"200, then gzip that is not", 200, 61 /* CURLE_BAD_CONTENT_ENCODING */, true},
      {"200, then a body short of its length", 200, 18 /* CURLE_PARTIAL_FILE */, true},
      {"200, then chunks cut", 200, 56 /* CURLE_RECV_ERROR */, true},
      {"200, the body still arriving at the limit", 200, 28 /* CURLE_OPERATION_TIMEDOUT */, true},
      {"201", 201, 0, false},
      {"203", 203, 0, false},
      {"204", 204, 0, false},
      {"401", 401, 0, false},
      {"429", 429, 0, false},
      {"no answer in time", 0, 28, false},
      {"no connection", 0, 7 /* CURLE_COULDNT_CONNECT */, false},
      {"a certificate refused", 0, 60 /* CURLE_PEER_FAILED_VERIFICATION */, false},
  };
  for (const Case& c : cases) {
    openai_api::HttpResponse response;
    response.status = c.status;
    response.transport_error = c.transport_error;
    // The body is valid in every case, so an unread list comes from the status or the transport
    // error and not from the text.
    response.body = R"({"data":[{"id":"gpt-5.6-sol"}]})";
    EXPECT_EQ(openai_api::accepts_key(response), c.accepted) << c.name;
    EXPECT_EQ(openai_api::model_list_of(response).read, c.accepted && c.transport_error == 0)
        << c.name;
  }
}

// The comparison by text in offers needs this zero-padded form. regex_match must match the whole
// string, so a time after the date would fail; the pattern checks the form only and would let
// "2026-19-39" through.
TEST(TodayUtc, IsADateInTheFormOfShutdownDates) {
  EXPECT_TRUE(
      std::regex_match(openai_api::today_utc(), std::regex(R"(20[0-9]{2}-[01][0-9]-[0-3][0-9])")));
}

}  // namespace
