
/*
 * Feeds a line buffer text in arbitrary chunks and checks the lines that come out, each with a
 * flag telling whether it was cut. Chunks go in through append; complete lines are then taken one
 * by one until none is left, and what remains without a line break is taken last, at the end of
 * input. The limit given to the constructor counts bytes of one line without its break, and the
 * excess is dropped while the buffer goes on to the next line.
 */
#include "text/line_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using text::InputLine;
using text::LineBuffer;

// Drains the buffer in input order: the complete lines first, then, if the input has ended, the
// unfinished one.
std::vector<InputLine> lines_of(LineBuffer& buffer, bool at_end) {
  std::vector<InputLine> lines;
  while (auto line = buffer.take_line()) lines.push_back(*line);
  // A last line without a break comes out only here. After a final break there is no rest, so
  // "abc\n" gives one line and no empty one after it.
  if (at_end)
    if (auto rest = buffer.take_rest()) lines.push_back(*rest);
  return lines;
}

TEST(LineBuffer, CutsLinesAsTheyArriveInAnyChunks) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {"one line", {"abc\n"}, {"abc"}},
      {"split across reads", {"ab", "c\nde", "f\n"}, {"abc", "def"}},
      {"CR LF from a file", {"a\r\nb\r", "\n"}, {"a", "b"}},
      {"empty lines", {"\n\n"}, {"", ""}},
      {"last line without a break", {"a\nlast"}, {"a", "last"}},
      {"spaces kept", {"  A  \n"}, {"  A  "}},
  };
  for (const auto& c : cases) {
    LineBuffer buffer(64);
    // All chunks go in before a line is taken, so the buffer must queue several lines. In
    // "a\r\nb\r" then "\n", the second CR can be judged only once the next chunk arrives.
    for (const std::string& chunk : c.chunks) buffer.append(chunk);
    std::vector<std::string> texts;
    for (const InputLine& line : lines_of(buffer, true)) {
      texts.push_back(line.text);
      EXPECT_FALSE(line.truncated) << c.name;
    }
    EXPECT_EQ(texts, c.lines) << c.name;
  }
}

TEST(LineBuffer, KeepsNoMoreThanTheLimitOfAHugeLine) {
  LineBuffer buffer(10);
  buffer.append("short\n");
  for (int i = 0; i < 100'000; ++i) buffer.append(std::string(400, 'x'));  // 40 MB, no break
  EXPECT_FALSE(buffer.take_line()->truncated);
  // The huge line has no break yet, so it is not handed out, not even in part.
  EXPECT_FALSE(buffer.take_line());
  buffer.append("tail\nnext\n");
  // "tail" still belongs to the huge line and is dropped with the excess; its break ends that
  // line, and "next" starts clean.
  const InputLine cut = *buffer.take_line();
  EXPECT_EQ(cut.text, std::string(10, 'x'));
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(buffer.take_line()->text, "next");
}

TEST(LineBuffer, NeverCutsInsideACharacter) {
  LineBuffer buffer(10);
  buffer.append("ああああ\n");  // 12 bytes; the fourth character would be cut after one byte
  const InputLine line = *buffer.take_line();
  // Three characters of 3 bytes make 9, so a cut line may be shorter than the limit.
  EXPECT_EQ(line.text, "あああ");
  EXPECT_TRUE(line.truncated);
}

}  // namespace

// A line of exactly the limit is whole however it ends; one byte more is cut.
TEST(LineBuffer, TheLimitCountsTheLineWithoutItsBreak) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string text;
    bool truncated;
  } cases[] = {
      {"LF at the limit", {std::string(8, 'k') + "\n"}, std::string(8, 'k'), false},
      {"CR LF at the limit", {std::string(8, 'k') + "\r\n"}, std::string(8, 'k'), false},
      {"CR LF split from its line", {std::string(8, 'k'), "\r", "\n"}, std::string(8, 'k'), false},
      {"one past the limit", {std::string(9, 'k') + "\n"}, std::string(8, 'k'), true},
      {"one past, CR LF", {std::string(9, 'k') + "\r\n"}, std::string(8, 'k'), true},
      {"a CR inside a long line is not its end",
       {std::string(8, 'k') + "\rmore\n"},
       std::string(8, 'k'),
       true},
      {"at the limit at the end of input",
       {std::string(8, 'k') + "\r"},
       std::string(8, 'k'),
       false},
  };
  for (const auto& c : cases) {
    // With a limit of 8, a CR after the eighth byte stays undecided: an LF or the end of input
    // makes it part of the break, while "more" makes it text, and the line is then too long.
    LineBuffer buffer(8);
    for (const std::string& chunk : c.chunks) buffer.append(chunk);
    const std::vector<InputLine> lines = lines_of(buffer, true);
    // Checked before indexing; it also shows that the dropped excess does not come back as a
    // second line.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].text, c.text) << c.name;
    EXPECT_EQ(lines[0].truncated, c.truncated) << c.name;
  }
}
