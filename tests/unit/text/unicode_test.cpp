// The Unicode helpers: trimming, line breaks, lower case and malformed
// UTF-8, on text from the learner and from the service.
#include "text/unicode.h"

#include <gtest/gtest.h>

namespace {

using text::split_lines;
using text::to_lower;
using text::trim;

TEST(Trim, RemovesUnicodeWhiteSpaceFromBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  abc  ", "abc"},
      {"\u3000y\u3000", "y"},
      {"\t\r\n yes \x0b\x0c", "yes"},
      {"\u00a0\u2003\u2028\u2029\u0085x\u205f", "x"},
      {"\x1c\x1d\x1e\x1fz", "z"},
      {"a b\u3000c", "a b\u3000c"},
      {"", ""},
      {" \u3000 ", ""},
      {"中文", "中文"},
      {"\xff abc \xfe", "\xff abc \xfe"},  // malformed bytes are not white space
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(SplitLines, BreaksAtEveryListedLineBreak) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string in;
    Lines out;
  } cases[] = {
      {"a\nb", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\x0b"
       "b\x0c"
       "c",
       {"a", "b", "c"}},
      {"a\x1c"
       "b\x1d"
       "c\x1e"
       "d",
       {"a", "b", "c", "d"}},
      {"a\u0085b\u2028c\u2029d", {"a", "b", "c", "d"}},
      {"a\x1f"
       "b",
       {"a\x1f"
        "b"}},  // unit separator is not a line break
      {"a\n", {"a"}},
      {"\n\na", {"", "", "a"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_lines(c.in), c.out) << c.in;
}

TEST(ToLower, LowersUnicodeAndKeepsMalformedBytes) {
  EXPECT_EQ(to_lower("YES"), "yes");
  EXPECT_EQ(to_lower("Yes"), "yes");
  EXPECT_EQ(to_lower("ＹＥＳ"), "ｙｅｓ");  // full-width stays full-width
  EXPECT_EQ(to_lower("ÀÉÎ"), "àéî");
  EXPECT_EQ(to_lower("ΑΒΓ"), "αβγ");
  EXPECT_EQ(to_lower("はい"), "はい");
  EXPECT_EQ(to_lower("A\xffZ"), "a\xffz");
}

TEST(ValidUtf8, ReplacesOnlyMalformedSequences) {
  EXPECT_EQ(text::valid_utf8("你好\u3000🦊"), "你好\u3000🦊");
  EXPECT_EQ(text::valid_utf8("a\xe4\xbd\n\xed\xa0\x80z"),
            "a\uFFFD\uFFFD\n\uFFFD\uFFFD\uFFFDz");  // cut sequence; a surrogate
}

}  // namespace
