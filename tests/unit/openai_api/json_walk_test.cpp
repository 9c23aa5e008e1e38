/*
 * Feeds JSON text to walk_json and compares the events it reports, in order, with a written list.
 * Recorder is the visitor: it turns each callback into one line of text, so a whole walk can be
 * compared as a vector of strings. One test covers what is shown down to a given depth, one covers
 * text that must be refused, and the last covers nesting far deeper than a call stack would bear.
 */
#include "openai_api/json_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using openai_api::JsonKind;
using openai_api::JsonStep;

// Writes each event as one line: "path kind[=text]" for a value, "end path"
// for the end of a container, with a path such as /choices/0/message.
class Recorder : public openai_api::JsonVisitor {
 public:
  // The text is appended when the pointer is not null, not when it is non-empty, so an empty
  // string still shows as "/s string=" and stays distinct from a value that has no text, such as
  // "/0 other".
  void on_value(std::span<const JsonStep> path, JsonKind kind, const std::string* text) override {
    std::string line = render(path) + " " + kind_name(kind);
    if (text != nullptr) line += "=" + *text;
    events.push_back(line);
  }
  void on_end(std::span<const JsonStep> path) override { events.push_back("end " + render(path)); }

  // Nothing clears this list, so a Recorder serves one walk; each case below makes its own.
  std::vector<std::string> events;

 private:
  // The root has an empty path and is written "/". Keys go in as they are, so an object key "0"
  // and the first array element both read "/0"; the "object" or "array" line before them tells
  // which it was.
  static std::string render(std::span<const JsonStep> path) {
    std::string out;
    for (const JsonStep& step : path)
      out += "/" + (step.in_array ? std::to_string(step.index) : step.key);
    return out.empty() ? "/" : out;
  }
  // There is no default case, so a compiler that warns about switches can point at an enumerator
  // added later; the "?" after the switch covers a value outside the enum.
  static const char* kind_name(JsonKind kind) {
    switch (kind) {
      case JsonKind::kNull:
        return "null";
      case JsonKind::kString:
        return "string";
      case JsonKind::kObject:
        return "object";
      case JsonKind::kArray:
        return "array";
      case JsonKind::kOther:
        return "other";
    }
    return "?";
  }
};

// Depth counts the steps in a path. A container whose path is exactly that long is reported, but
// its contents are not and neither is its end: at depth 2, "/a/b object" appears without "end
// /a/b", while "/a", one step shorter, gets its end after its last member.
TEST(WalkJson, ShowsEachValueWithItsPathDownToTheDepthAsked) {
  struct Case {
    const char* name;
    std::string json;
    size_t depth;
    std::vector<std::string> events;
  } cases[] = {
      {"a string at the root", R"("hi")", 3, {"/ string=hi"}},
      {"numbers and literals are other, null is null",
       R"([1,-2.5e3,true,false,null,18446744073709551615])",
       3,
       {"/ array", "/0 other", "/1 other", "/2 other", "/3 other", "/4 null", "/5 other", "end /"}},
      {"values at each depth",
       R"({"a":{"b":["x",{"c":"y"}]},"d":"z"})",
       4,
       {"/ object", "/a object", "/a/b array", "/a/b/0 string=x", "/a/b/1 object",
        "/a/b/1/c string=y", "end /a/b/1", "end /a/b", "end /a", "/d string=z", "end /"}},
      {"deeper values are skipped, and so are their ends",
       R"({"a":{"b":{"c":"deep"},"e":"kept"},"f":[[["x"]],"y"]})",
       2,
       {"/ object", "/a object", "/a/b object", "/a/e string=kept", "end /a", "/f array",
        "/f/0 array", "/f/1 string=y", "end /f", "end /"}},
      {"depth zero shows the root alone", R"({"a":"b"})", 0, {"/ object"}},
      {"a skipped container does not move the count of its siblings",
       R"([[1,[2]],"after"])",
       1,
       {"/ array", "/0 array", "/1 string=after", "end /"}},
      {"escapes in keys and values, surrogate pairs",
       R"({"k\u0065y\n":"a\"b\\c\/d\te\u00e9\ud83e\udd8a"})",
       2,
       {"/ object", "/key\n string=a\"b\\c/d\te\u00e9\U0001F98A", "end /"}},
      {"empty containers",
       R"({"o":{},"a":[],"s":""})",
       3,
       {"/ object", "/o object", "end /o", "/a array", "end /a", "/s string=", "end /"}},
      {"white space around and between tokens",
       " \t\r\n[ \"a\" , {} ]\n",
       3,
       {"/ array", "/0 string=a", "/1 object", "end /1", "end /"}},
      {"a repeated key is shown each time",
       R"({"a":"1","a":"2"})",
       2,
       {"/ object", "/a string=1", "/a string=2", "end /"}},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    EXPECT_TRUE(openai_api::walk_json(c.json, recorder, c.depth)) << c.name;
    EXPECT_EQ(recorder.events, c.events) << c.name;
  }
}

// Only the return value is checked here. The events are not compared, so a visitor may already
// have been handed values when the walk fails, and a caller must not rely on them before it sees
// true.
TEST(WalkJson, RefusesAnythingButOneWellFormedDocument) {
  // With a walk depth of 6, nearly all of these brackets lie below what is shown, so this case
  // checks that skipped parts must be well formed too.
  const std::string deep_open(1'000'000, '[');
  struct Case {
    const char* name;
    std::string json;
  } cases[] = {
      {"empty", ""},
      {"only white space", " \n"},
      {"cut inside a string", R"({"a":"bc)"},
      {"cut after a key", R"({"a")"},
      {"cut after a colon", R"({"a":)"},
      {"cut after a comma", R"(["a",)"},
      {"cut inside a number", "[1.5e"},
      {"cut inside a literal", "[tru"},
      {"cut inside an escape", R"(["\u00)"},
      {"cut before the end of an object", R"({"a":{})"},
      {"trailing garbage", R"({"a":1}x)"},
      {"two documents", R"({"a":1}{"b":2})"},
      {"two scalars", "1 2"},
      {"an unknown escape", R"(["\x41"])"},
      {"a short unicode escape", R"(["\u12"])"},
      {"a lone high surrogate", R"(["\ud83e"])"},
      {"a lone low surrogate", R"(["\udd8a"])"},
      {"a high surrogate before a letter", R"(["\ud83ex"])"},
      {"a raw control character in a string", "[\"a\tb\"]"},
      {"a raw line feed in a string", "[\"a\nb\"]"},
      {"a trailing comma", R"([1,])"},
      {"a missing colon", R"({"a" 1})"},
      {"a key that is not a string", R"({a:1})"},
      {"single quotes", "['a']"},
      {"nesting far past the limit, never closed", deep_open},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    EXPECT_FALSE(openai_api::walk_json(c.json, recorder, 6)) << c.name;
  }
}

// The well-formed counterpart of the unclosed brackets above: a walker that called itself once per
// level would need a million frames here and overflow the stack.
TEST(WalkJson, NestingFarPastTheLimitCostsNoStack) {
  const size_t levels = 1'000'000;
  const std::string json = std::string(levels, '[') + "\"x\"" + std::string(levels, ']');
  Recorder recorder;
  ASSERT_TRUE(openai_api::walk_json(json, recorder, 2));
  // The third array sits at the depth limit of 2, so it has no end line; the 999,997 arrays inside
  // it and the string leave no trace.
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"/ array", "/0 array", "/0/0 array", "end /0", "end /"}));
}

}  // namespace
