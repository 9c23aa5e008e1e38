// The chat request as sent and the reply as read.
#include "openai_api/chat_client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "openai_api/service_error.h"

namespace {

using namespace openai_api;

TEST(ChatRequest, HasExactlyModelAndMessagesInOrder) {
  // Text outside ASCII and a newline are included so that a fault in encoding or escaping shows in
  // the round trip.
  const std::string body = encode_chat_request("gpt-4", {{"system", "先生"}, {"user", "問題\n"}});
  const auto json = nlohmann::json::parse(body);
  // Comparing parsed values leaves key order and escaping free but still fails on an extra key.
  // The order of the messages counts, as JSON arrays are ordered.
  EXPECT_EQ(
      json,
      nlohmann::json::parse(
          R"({"model":"gpt-4","messages":[{"role":"system","content":"先生"},{"role":"user","content":"問題\n"}]})"));
}

// The learner's effort goes with the request only when set.
TEST(ChatRequest, CarriesTheReasoningEffortOnlyWhenSet) {
  const std::vector<ChatMessage> messages = {{"user", "問題"}};
  // An empty effort must give the same request as none at all; a field with an empty value would
  // make the two differ.
  EXPECT_EQ(nlohmann::json::parse(encode_chat_request("gpt-4", messages, "")),
            nlohmann::json::parse(encode_chat_request("gpt-4", messages)));
  EXPECT_EQ(
      nlohmann::json::parse(encode_chat_request("qwen3", messages, "none")),
      nlohmann::json::parse(
          R"({"model":"qwen3","messages":[{"role":"user","content":"問題"}],"reasoning_effort":"none"})"));
}

// A time-out on the learner's own server would only start the whole
// generation again; elsewhere, and for other failures, nothing changes.
TEST(ChatRetry, ATimeOutOnTheLearnersOwnServerIsNotTriedAgain) {
  // Both kinds of failure share HttpResponse: transport_error holds libcurl's code when no reply
  // came, status the HTTP code when one did. Each response here sets one of the two.
  HttpResponse timed_out;
  timed_out.transport_error = 28;  // CURLE_OPERATION_TIMEDOUT
  HttpResponse unavailable;
  unavailable.status = 503;
  HttpResponse refused_connection;
  refused_connection.transport_error = 7;  // CURLE_COULDNT_CONNECT
  // The second argument says whether the server is the learner's own. The same time-out is tried
  // again without it and not with it, so the flag alone makes the difference.
  EXPECT_TRUE(is_worth_retrying(timed_out, false));
  EXPECT_FALSE(is_worth_retrying(timed_out, true));
  EXPECT_TRUE(is_worth_retrying(unavailable, true));
  EXPECT_TRUE(is_worth_retrying(refused_connection, true));
}

TEST(ChatRequest, InvalidUtf8BecomesReplacementCharacter) {
  // 0xff can't occur in UTF-8, and 0xc3 opens a two-byte sequence that "(" doesn't continue. Each
  // becomes one U+FFFD, and the "(" must survive instead of being swallowed as a second byte.
  const std::string body = encode_chat_request("gpt-4", {{"user", "ab\xff\xc3(c"}});
  const auto json = nlohmann::json::parse(body);
  EXPECT_EQ(json["messages"][0]["content"], "ab\xef\xbf\xbd\xef\xbf\xbd(c");
}

TEST(ChatReply, ReadsFirstChoiceText) {
  struct Case {
    const char* name;
    std::string body;
    // Null or missing content is an empty text, not an error. Content given in parts is joined in
    // order, and a part without text adds nothing: "a", a part of another type, "b" give "ab".
    std::string text;
  } cases[] = {
      {"plain",
       R"({"choices":[{"message":{"role":"assistant","content":"你好吗"}},{"message":{"content":"x"}}]})",
       "你好吗"},
      {"null content", R"({"choices":[{"message":{"role":"assistant","content":null}}]})", ""},
      {"missing content", R"({"choices":[{"message":{"role":"assistant"}}]})", ""},
      {"content parts",
       R"({"choices":[{"message":{"content":[{"type":"text","text":"a"},{"type":"x"},{"type":"text","text":"b"}]}}]})",
       "ab"},
      // A key given twice counts with its last value, as in a parsed tree.
      {"choices twice",
       R"({"choices":[{"message":{"content":"old"}}],"choices":[{"message":{"content":"new"}}]})",
       "new"},
      {"content twice", R"({"choices":[{"message":{"content":[{"text":"a"}],"content":"b"}}]})",
       "b"},
      {"text twice in a part", R"({"choices":[{"message":{"content":[{"text":"a","text":"b"}]}}]})",
       "b"},
      {"a bad value replaced by a good one",
       R"({"choices":7,"choices":[{"message":"x","message":{"content":"ok"}}]})", "ok"},
      {"refusal beside a null content",
       R"({"choices":[{"message":{"role":"assistant","content":null,"refusal":"I'm sorry, I can't help with that."}}]})",
       ""},
      {"other fields of any depth",
       R"({"id":[[[[{"a":[]}]]]],"choices":[{"index":0,"logprobs":{"x":[[1]]},"message":{"content":"深","refusal":null}}]})",
       "深"},
  };
  // As the last value of a repeated key counts, a wrong type can't be refused as soon as it is
  // met: "choices":7 followed by a proper array must still be read.
  for (const Case& c : cases) EXPECT_EQ(decode_chat_reply(c.body).text, c.text) << c.name;
}

// The service may decline with a refusal and no content; only the first
// choice's message counts, and a refusal of null or another type is none.
TEST(ChatReply, ReadsTheRefusalOfTheFirstChoice) {
  struct Case {
    const char* name;
    std::string body;
    // A repeated message replaces the earlier one as a whole, so a refusal in the first must not
    // linger beside the content of the second. A refusal of a wrong type is ignored, unlike
    // content of a wrong type, which makes a bad reply.
    std::string refusal;
  } cases[] = {
      {"refusal", R"({"choices":[{"message":{"content":null,"refusal":"I'm sorry."}}]})",
       "I'm sorry."},
      {"null refusal", R"({"choices":[{"message":{"content":"问","refusal":null}}]})", ""},
      {"not a string", R"({"choices":[{"message":{"content":"问","refusal":{"x":1}}}]})", ""},
      {"second choice only",
       R"({"choices":[{"message":{"content":"问"}},{"message":{"refusal":"no"}}]})", ""},
      {"message replaced",
       R"({"choices":[{"message":{"refusal":"no"},"message":{"content":"问"}}]})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_chat_reply(c.body).refusal, c.refusal) << c.name;
}

// The answer, without the reasoning before it; reasoning kept apart by the
// server is never read, only noted when no answer came with it.
TEST(ChatReply, ReadsTheAnswerWithoutTheReasoning) {
  struct Case {
    const char* name;
    std::string body;
    // The block is taken out after the parts are joined, as it may open in one part and close in
    // the next. Blank lines after the block go with it, but a text without a block stays as it is,
    // so "\n" remains "\n".
    std::string text;
    // Needs both: reasoning that isn't empty and no answer beyond white space. A block that never
    // closes counts as reasoning to its end, so it leaves no text and sets this.
    bool only_reasoning;
  } cases[] = {
      {"a block in the content",
       R"({"choices":[{"message":{"content":"<think>B is right</think>\n\n--正--"}}]})", "--正--",
       false},
      {"a block across content parts",
       R"({"choices":[{"message":{"content":[{"type":"text","text":"<think>x"},{"type":"text","text":"</think>問"}]}}]})",
       "問", false},
      {"reasoning apart, with an answer",
       R"({"choices":[{"message":{"content":"問","reasoning_content":"B is right"}}]})", "問",
       false},
      {"reasoning_content apart, no answer",
       R"({"choices":[{"message":{"content":"","reasoning_content":"B is right"}}]})", "", true},
      {"reasoning apart, null content",
       R"({"choices":[{"message":{"content":null,"reasoning":"B is right"}}]})", "", true},
      {"thinking apart, blank content",
       R"({"choices":[{"message":{"content":"\n","thinking":"B is right"}}]})", "\n", true},
      {"an empty reasoning field", R"({"choices":[{"message":{"content":"","reasoning":""}}]})", "",
       false},
      {"a reasoning field of another choice",
       R"({"choices":[{"message":{"content":""}},{"message":{"reasoning":"x"}}]})", "", false},
      {"a block never closed", R"({"choices":[{"message":{"content":"<think>The user"}}]})", "",
       true},
  };
  for (const Case& c : cases) {
    const ChatReply reply = decode_chat_reply(c.body);
    EXPECT_EQ(reply.text, c.text) << c.name;
    EXPECT_EQ(reply.only_reasoning, c.only_reasoning) << c.name;
  }
}

TEST(ChatReply, AnythingElseIsABadReply) {
  // Among them are replies that turn bad only at the end: valid choices replaced by an empty list,
  // text after the closing brace, a body cut off inside a string. Reading must therefore reach the
  // end before a text is handed out.
  for (const std::string body :
       {"", "not json", "[]", "{}", R"({"choices":[]})", R"({"choices":{}})", R"({"choices":[1]})",
        R"({"choices":[{}]})", R"({"choices":[{"message":"hi"}]})",
        R"({"choices":[{"message":{"content":42}}]})",
        R"({"choices":[{"message":{"content":[1]}}]})",
        R"({"choices":[{"message":{"content":"ok"}}],"choices":[]})",
        R"({"choices":[{"message":{"content":"ok","content":7}}]})",
        R"({"choices":[{"message":{"content":"ok"}}]} trailing)",
        R"({"choices":[{"message":{"content":"cut)"}) {
    // Written out instead of EXPECT_THROW because the kind of failure has to be checked as well as
    // the type.
    try {
      decode_chat_reply(body);
      ADD_FAILURE() << "accepted: " << body;
    } catch (const ServiceError& e) {
      EXPECT_EQ(e.failure(), Failure::kMalformed) << body;
    }
  }
}

TEST(ChatReply, MalformedUtf8IsReadAsReplacementCharacters) {
  // The 0xe5 0xa5 is a three-byte character without its last byte and gives two replacement
  // characters, one for each byte. The intact character after it must be kept, and the reply still
  // counts as readable.
  const std::string body = "{\"choices\":[{\"message\":{\"content\":\"你\xe5\xa5好\xff\"}}]}";
  EXPECT_EQ(decode_chat_reply(body).text, "你\uFFFD\uFFFD好\uFFFD");
}

}  // namespace
