
/*
 * Pins down how the text helpers treat Unicode and broken UTF-8, by comparing their results with
 * literal expected strings. Most tests loop over a local table of input and output rows, while the
 * lower-casing and UTF-8 repair tests call the helper directly. No state is shared, so the tests
 * can run in any order. Two groups differ in how they treat malformed bytes: trimming and
 * lower-casing pass them through, while the display and repair helpers put U+FFFD in their place.
 */
#include <gtest/gtest.h>

#include "text/display.h"
#include "text/unicode.h"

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
  // EXPECT_EQ does not end the test, so one failing row still lets the later rows run.
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(SplitLines, BreaksAtEveryListedLineBreak) {
  using Lines = std::vector<std::string>;
  // Literals are cut after some escapes because a hex escape takes in every hex digit that
  // follows: "\x0bb" would be read as one escape, not as \x0b and then b.
  struct Case {
    std::string in;
    // A break ends a line and does not start a new one, so "a\n" gives one line and empty input
    // gives none. CR LF counts once, but "\r\r" counts twice and leaves an empty line between.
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

// Text from the service must not act on the terminal: escape sequences that
// retitle the window, clear the screen, write the clipboard or plant links
// all lose their introducer.
TEST(Displayable, LeavesNothingATerminalWouldActOn) {
  const std::string R = "\uFFFD";
  // Each control character is replaced singly and the rest of its sequence stays as visible text:
  // "\x1b[2Jx" becomes U+FFFD and then "[2Jx". The row with NUL passes a length of 6, since the
  // string would otherwise end at the NUL.
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain text and layout stay", "問題\tA. 你好\n", "問題\tA. 你好\n"},
      {"window title", "\x1b]0;owned\x07x", R + "]0;owned" + R + "x"},
      {"clear screen", "\x1b[2Jx", R + "[2Jx"},
      {"clipboard write", "\x1b]52;c;ZXZpbA==\x1b\\", R + "]52;c;ZXZpbA==" + R + "\\"},
      {"hyperlink", "\x1b]8;;http://evil.test\x1b\\click",
       R + "]8;;http://evil.test" + R + "\\click"},
      {"C1 CSI and NEL", "a\u009b2Jb\u0085c", "a" + R + "2Jb" + R + "c"},
      {"DEL, NUL, backspace, VT, FF", std::string("a\x7f\0\b\x0b\x0c", 6) + "z",
       "a" + R + R + R + R + R + "z"},
      {"CR LF is a line break", "a\r\nb", "a\nb"},
      {"a lone CR is a line break too", "abc\rXY", "abc\nXY"},
      {"malformed UTF-8",
       "a\xff"
       "b\xc3",
       "a" + R + "b" + R},
      {"embeddings and overrides", "a\u202Aб\u202B\u202C\u202D\u202E!",
       "a" + R + "б" + R + R + R + R + "!"},
      {"isolates", "\u2066x\u2067y\u2068z\u2069", R + "x" + R + "y" + R + "z" + R},
      {"direction marks", "a\u200Eb\u200Fc\u061Cd", "a" + R + "b" + R + "c" + R + "d"},
      {"line and paragraph separators are line breaks", "a\u2028b\u2029c", "a\nb\nc"},
      {"emoji sequences keep their joiners, selectors and tags",
       "👨\u200D👩\u200D👧 ❤\uFE0F 🏴\U000E0067\U000E0062\U000E007F",
       "👨\u200D👩\u200D👧 ❤\uFE0F 🏴\U000E0067\U000E0062\U000E007F"},
  };
  // The row's name labels a failure, as streaming c.in would send its raw control characters to
  // the terminal.
  for (const Case& c : cases) EXPECT_EQ(text::displayable(c.in), c.out) << c.name;
}

// The key never shows, however a peer dresses it: as the terminal would
// show it (invisible characters inside), or percent-encoded.
TEST(WithoutSecret, MasksTheSecretAsTheTerminalWouldShowIt) {
  const std::string key = "sk-proj-Ab_9";
  // Invisible characters between the key's characters vanish with the match, while those before or
  // after it stay. U+FFFD is visible, so it breaks the match.
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"as it is, twice", "問題 sk-proj-Ab_9 と sk-proj-Ab_9。", "問題 sk-*** と sk-***。"},
      {"a zero-width space inside", "key: sk-pr\u200Boj-Ab_9!", "key: sk-***!"},
      {"other invisible characters inside", "sk\u2060-proj\u00AD-A\uFEFFb\U000E0041_9", "sk-***"},
      {"percent-encoded, either case", "q=sk%2Dproj%2dAb%5F9&x", "q=sk-***&x"},
      {"every character encoded", "%73%6B%2D%70%72%6F%6A%2D%41%62%5F%39", "sk-***"},
      {"a visible character inside is another text", "sk-proj-A\uFFFDb_9", "sk-proj-A\uFFFDb_9"},
      {"a part of the key is left", "sk-proj-Ab_", "sk-proj-Ab_"},
      {"invisible characters around it stay", "\u200Bsk-proj-Ab_9\u200B", "\u200Bsk-***\u200B"},
      {"an empty text", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text::without_secret(c.in, key), c.out) << c.name;
  // An empty secret masks nothing.
  EXPECT_EQ(text::without_secret("abc", ""), "abc");
}

TEST(ValidUtf8, ReplacesOnlyMalformedSequences) {
  EXPECT_EQ(text::valid_utf8("你好\u3000🦊"), "你好\u3000🦊");
  // Each malformed byte gets its own U+FFFD: two for the cut \xe4\xbd, three for the surrogate
  // \xed\xa0\x80. The newline after the cut sequence is kept, not swallowed as part of it.
  EXPECT_EQ(text::valid_utf8("a\xe4\xbd\n\xed\xa0\x80z"),
            "a\uFFFD\uFFFD\n\uFFFD\uFFFD\uFFFDz");  // cut sequence; a surrogate
}

}  // namespace
