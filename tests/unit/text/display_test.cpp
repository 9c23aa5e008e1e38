// The display filter for text from outside, and the mask for a secret as a
// terminal would show it.
#include "text/display.h"

#include <gtest/gtest.h>

namespace {

// Text from the service must not act on the terminal: escape sequences that
// retitle the window, clear the screen, write the clipboard or plant links
// all lose their introducer.
TEST(Displayable, LeavesNothingATerminalWouldActOn) {
  const std::string R = "\uFFFD";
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
  for (const Case& c : cases) EXPECT_EQ(text::displayable(c.in), c.out) << c.name;
}

// The key never shows, however a peer dresses it: as the terminal would
// show it (invisible characters inside), or percent-encoded.
TEST(WithoutSecret, MasksTheSecretAsTheTerminalWouldShowIt) {
  const std::string key = "sk-proj-Ab_9";
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"as it is, twice", "問題 sk-proj-Ab_9 と sk-proj-Ab_9。", "問題 sk-*** と sk-***。"},
      {"a zero-width space inside", "key: sk-pr\u200Boj-Ab_9!", "key: sk-***!"},
      {"other invisible characters inside", "sk\u2060-proj\u00AD-A\uFEFFb\U000E0041_9", "sk-***"},
      {"direction marks inside", "sk-p\u200Eroj-Ab\u200F_9", "sk-***"},
      {"percent-encoded, either case", "q=sk%2Dproj%2dAb%5F9&x", "q=sk-***&x"},
      {"every character encoded", "%73%6B%2D%70%72%6F%6A%2D%41%62%5F%39", "sk-***"},
      {"a visible character inside is another text", "sk-proj-A\uFFFDb_9", "sk-proj-A\uFFFDb_9"},
      {"a part of the key is left", "sk-proj-Ab_", "sk-proj-Ab_"},
      {"invisible characters around it stay", "\u200Bsk-proj-Ab_9\u200B", "\u200Bsk-***\u200B"},
      {"an empty text", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text::without_secret(c.in, key), c.out) << c.name;
  EXPECT_EQ(text::without_secret("abc", ""), "abc");
}

}  // namespace
