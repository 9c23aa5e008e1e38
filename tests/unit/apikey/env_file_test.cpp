
/*
 * Checks the reading and rewriting of .env text held in strings, driven mostly by tables of input
 * and expected output. The reader, parse_env, gives name and value pairs in the order of the text,
 * and with_env_entry returns the text with one entry set. The writer tests feed its result back
 * through the reader, so both must agree on quotes, line breaks and a leading byte order mark. A
 * change to the syntax one accepts therefore needs the same change in the other.
 */
#include "apikey/env_file.h"

#include <gtest/gtest.h>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The whole list is compared, so order and repeats count: A=first and A=second must both come
// back. In an unquoted value a # starts a comment only after a blank, so "bare # comment" gives
// bare while has#hash stays whole.
TEST(EnvReader, AcceptsWhatPeoplePutInEnvFiles) {
  struct Case {
    std::string content;
    Entries entries;
  } cases[] = {
      {"A=1\nB=2\n", {{"A", "1"}, {"B", "2"}}},
      {"# comment\n\n   \nA=1", {{"A", "1"}}},
      {"export A=1\nexport\tB = 2\n", {{"A", "1"}, {"B", "2"}}},
      {"A = spaced value  \n", {{"A", "spaced value"}}},
      {"A='single # \"quoted\"'\n", {{"A", "single # \"quoted\""}}},
      {"A='x' # comment\nB=\"y\"#c\n", {{"A", "x"}, {"B", "y"}}},
      {"A=\"double \\\"q\\\" \\\\ \\n\"\n", {{"A", "double \"q\" \\ \n"}}},
      {"A=bare # comment\nB=has#hash\n", {{"A", "bare"}, {"B", "has#hash"}}},
      {"A= # only a comment\nB=#not a comment\n", {{"A", ""}, {"B", "#not a comment"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"A=\nB=''\n", {{"A", ""}, {"B", ""}}},
      {"A=first\nA=second\n", {{"A", "first"}, {"A", "second"}}},
      {"exportA=1\n", {{"exportA", "1"}}},
      {"A=1\rB=2\rC=3", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},  // a bare CR ends a line
      {"A=\"x\ry\"\nB=2\n", {{"B", "2"}}},                      // so a quote cannot run across it
      {"\xEF\xBB\xBF"
       "OPENAI_BASE_URL=x\nB=2\n",
       {{"OPENAI_BASE_URL", "x"}, {"B", "2"}}},  // Notepad's BOM
      {"A=1\n\xEF\xBB\xBF"
       "B=2\n",
       {{"A", "1"}}},  // a mark anywhere else is no mark
  };
  for (const Case& c : cases) EXPECT_EQ(apikey::parse_env(c.content), c.entries) << c.content;
}

TEST(EnvReader, SkipsMalformedLinesWithoutFailing) {
  // Each bad line is dropped by itself. The unclosed quote after A must not swallow the lines
  // below it, and OK=yes comes last to show that reading got past them all.
  const std::string content =
      "=novalue\n1A=digit first\nNO_EQUALS\nA='unclosed\nB=\"unclosed\nC-D=x\n"
      "\xff\xfe=\x01\nQ=\"closed\"trailing\nOK=yes\n";
  EXPECT_EQ(apikey::parse_env(content), (Entries{{"OK", "yes"}}));
}

// Only the bytes of the value are swapped. In "export OPENAI_API_KEY = 'sk-old-1'  # mine" the
// export, the spaces and the comment stay, while the old quotes go with the old value.
TEST(EnvWriter, ReplacesTheEntryInPlaceAndKeepsEveryOtherByte) {
  const std::string key = "sk-proj-NEW";
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"empty file", "", "OPENAI_API_KEY=sk-proj-NEW\n"},
      {"no entry", "A=1\n", "A=1\nOPENAI_API_KEY=sk-proj-NEW\n"},
      {"no final line break", "A=1", "A=1\nOPENAI_API_KEY=sk-proj-NEW\n"},
      {"CRLF file, appended", "A=1\r\n", "A=1\r\nOPENAI_API_KEY=sk-proj-NEW\r\n"},
      {"plain entry", "# keys\nOPENAI_API_KEY=sk-old-1\nB=2\n",
       "# keys\nOPENAI_API_KEY=sk-proj-NEW\nB=2\n"},
      {"export and spaces kept", "export OPENAI_API_KEY = 'sk-old-1'  # mine\n",
       "export OPENAI_API_KEY = sk-proj-NEW  # mine\n"},
      {"double quoted", "OPENAI_API_KEY=\"sk-old-1\"\nB=\"x y\"\n",
       "OPENAI_API_KEY=sk-proj-NEW\nB=\"x y\"\n"},
      {"CRLF entry", "A=1\r\nOPENAI_API_KEY=sk-old-1\r\nB=2",
       "A=1\r\nOPENAI_API_KEY=sk-proj-NEW\r\nB=2"},
      {"last line without break", "A=1\nOPENAI_API_KEY=sk-old-1",
       "A=1\nOPENAI_API_KEY=sk-proj-NEW"},
      {"every definition", "OPENAI_API_KEY=a\nOPENAI_API_KEY=b\n",
       "OPENAI_API_KEY=sk-proj-NEW\nOPENAI_API_KEY=sk-proj-NEW\n"},
      {"similar names untouched", "OPENAI_API_KEY_OLD=x\n#OPENAI_API_KEY=y\n",
       "OPENAI_API_KEY_OLD=x\n#OPENAI_API_KEY=y\nOPENAI_API_KEY=sk-proj-NEW\n"},
      {"empty value", "OPENAI_API_KEY=\nB=2\n", "OPENAI_API_KEY=sk-proj-NEW\nB=2\n"},
      {"empty value before a comment", "OPENAI_API_KEY= #set me\n",
       "OPENAI_API_KEY= sk-proj-NEW #set me\n"},
      {"bare CR after the entry", "A=1\nOPENAI_API_KEY=old\rB=2\nC=3\n",
       "A=1\nOPENAI_API_KEY=sk-proj-NEW\rB=2\nC=3\n"},
      {"bare CR before the entry", "A=1\rOPENAI_API_KEY=old\r",
       "A=1\rOPENAI_API_KEY=sk-proj-NEW\r"},
      {"CR-only file, appended", "A=1\r", "A=1\rOPENAI_API_KEY=sk-proj-NEW\n"},
      {"BOM kept, first line replaced",
       "\xEF\xBB\xBF"
       "OPENAI_API_KEY=old\r\nB=2\r\n",
       "\xEF\xBB\xBF"
       "OPENAI_API_KEY=sk-proj-NEW\r\nB=2\r\n"},
      {"BOM kept, appended", "\xEF\xBB\xBF",
       "\xEF\xBB\xBF"
       "OPENAI_API_KEY=sk-proj-NEW\n"},
  };
  for (const Case& c : cases) {
    const std::string written = apikey::with_env_entry(c.in, "OPENAI_API_KEY", key);
    EXPECT_EQ(written, c.out) << c.name;
    Entries others_before, others_after;
    std::string read_back;
    // Each match overwrites read_back, so after a repeated name it holds the last value. The
    // comparison with c.out is what shows that earlier definitions changed too.
    for (const auto& [name, value] : apikey::parse_env(written)) {
      if (name == "OPENAI_API_KEY") read_back = value;
      if (name != "OPENAI_API_KEY") others_after.emplace_back(name, value);
    }
    for (const auto& entry : apikey::parse_env(c.in))
      if (entry.first != "OPENAI_API_KEY") others_before.push_back(entry);
    EXPECT_EQ(read_back, key) << c.name;
    EXPECT_EQ(others_after, others_before) << c.name << ": no other entry changes";
  }
}

TEST(EnvReader, KnowsUtf16ByItsMark) {
  // The length is given because the text holds a NUL byte; built from the bare literal, the string
  // would stop before it.
  EXPECT_TRUE(apikey::is_utf16(std::string("\xFF\xFEO\0", 4)));
  EXPECT_TRUE(apikey::is_utf16(std::string("\xFE\xFF\0O", 4)));
  EXPECT_FALSE(
      apikey::is_utf16("\xEF\xBB\xBF"
                       "O=1"));
  EXPECT_FALSE(apikey::is_utf16("O=\xFF\xFE"));
}

TEST(EnvWriter, QuotesValuesThatNeedItAndReadsThemBack) {
  for (const std::string value : {"a b", "has#hash", "quote\"and\\slash", "line\nbreak", "", "'"}) {
    // Starting from empty text makes the new entry the only one, so a count of 1 shows that
    // "line\nbreak" did not spill into a second line. The assertion also guards entries[0] below.
    const auto entries = apikey::parse_env(apikey::with_env_entry("", "V", value));
    ASSERT_EQ(entries.size(), 1u) << value;
    EXPECT_EQ(entries[0].second, value);
  }
}

}  // namespace
