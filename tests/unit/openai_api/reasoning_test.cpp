// The answer inside a reply whose model reasons first: each form servers
// leave in the content, and what is text and stays.
#include "openai_api/reasoning.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using openai_api::Answer;
using openai_api::answer_of;

// The first character, 「, is E3 80 8C in UTF-8 and shares two bytes with the ideographic space
// U+3000, E3 80 80, which counts as white space before a block. Trimming byte by byte instead of
// by whole characters would damage it.
const std::string QUESTION = "「水」は中国語でどれ？\nA. 水 (shuǐ)\nB. 火 (huǒ)";

// Reasoning counts only at the start of a reply, after white space, a byte-order mark or
// zero-width spaces at most. When some is removed, the white space between it and the answer goes
// too; when none is, the reply comes back byte for byte. A lone close tag marks all before it as
// reasoning, but only if no open tag comes earlier, so "a <think> b </think> c" is left whole.
TEST(ReasoningAnswer, EachFormLeavesTheAnswerAlone) {
  struct Case {
    const char* name;
    std::string content;
    std::string answer;
    // Tells two empty answers apart: an empty reply gives false, while "<think>x</think>" with
    // only white space after it gives true.
    bool only_reasoning;
  } cases[] = {
      // Replies without reasoning, exactly as received.
      {"no block", QUESTION, QUESTION, false},
      {"no block, white space kept", "\n  " + QUESTION + "\n", "\n  " + QUESTION + "\n", false},
      {"empty", "", "", false},
      // <think> … </think>, then the answer.
      {"think, LF", "<think>\nThe answer is B.\n</think>\n\n" + QUESTION, QUESTION, false},
      {"think, CR LF", "<think>\r\nThe answer is B.\r\n</think>\r\n\r\n--正--\r\nOK",
       "--正--\r\nOK", false},
      {"think after white space", " \u3000\n<think>x</think>" + QUESTION, QUESTION, false},
      {"think after a byte-order mark", "\uFEFF<think>x</think>" + QUESTION, QUESTION, false},
      {"think after zero-width spaces and a space", "\u200B \u200B<think>x</think>" + QUESTION,
       QUESTION, false},
      {"harmony after a byte-order mark",
       "\uFEFF<|channel|>analysis<|message|>x<|end|><|channel|>final<|message|>" + QUESTION,
       QUESTION, false},
      {"think, empty (thinking off)", "<think>\n\n</think>\n\n" + QUESTION, QUESTION, false},
      {"think opened twice", "<think><think>x</think>" + QUESTION, QUESTION, false},
      {"the first close ends it", "<think>a</think></think>b", "</think>b", false},
      {"a second block is text", "<think>a</think><think>b</think>c", "<think>b</think>c", false},
      // The template opened the block: reasoning, then a lone </think>.
      {"lone close, LF", "The user wants a beginner question.\n</think>\n\n" + QUESTION, QUESTION,
       false},
      {"lone close, CR LF", "reasoning\r\n</think>\r\n--正--", "--正--", false},
      // Markers later in the text are text.
      {"think later", QUESTION + "\n<think>x</think>", QUESTION + "\n<think>x</think>", false},
      {"opened before the close", "a <think> b </think> c", "a <think> b </think> c", false},
      {"harmony later", QUESTION + "<|channel|>analysis<|message|>x<|end|>",
       QUESTION + "<|channel|>analysis<|message|>x<|end|>", false},
      // Harmony channels.
      {"analysis then final",
       "<|channel|>analysis<|message|>B is "
       "right.<|end|><|start|>assistant<|channel|>final<|message|>" +
           QUESTION + "<|return|>",
       QUESTION, false},
      {"analysis then final, CR LF between",
       "<|channel|>analysis<|message|>x<|end|>\r\n<|start|>assistant<|channel|>final<|message|>"
       "--正--\r\n理由<|end|>",
       "--正--\r\n理由", false},
      {"analysis then the answer directly",
       "<|channel|>analysis<|message|>x<|end|>\n" + QUESTION + "<|return|>\n", QUESTION, false},
      {"analysis then the answer directly, ended by <|end|>",
       "<|channel|>analysis<|message|>x<|end|>" + QUESTION + "<|end|>", QUESTION, false},
      {"analysis and commentary",
       "<|channel|>analysis<|message|>a<|end|><|start|>assistant<|channel|>commentary "
       "to=functions.x <|constrain|>json<|message|>{}<|call|><|channel|>final<|message|>" +
           QUESTION,
       QUESTION, false},
      {"opened by start", "<|start|>assistant<|channel|>final<|message|>" + QUESTION, QUESTION,
       false},
      {"final with no channel", "<|start|>assistant<|message|>" + QUESTION + "<|end|>", QUESTION,
       false},
      // Reasoning and nothing else.
      {"think never closed", "<think>\nThe user wants", "", true},
      {"nothing after think", "<think>x</think>\n \n", "", true},
      {"nothing after a lone close", "reasoning</think>", "", true},
      {"analysis only", "<|channel|>analysis<|message|>x<|end|>", "", true},
      {"analysis never ended", "<|channel|>analysis<|message|>The user", "", true},
      {"header cut short", "<|channel|>analys", "", true},
      {"cut after its role", "<|channel|>analysis<|message|>x<|end|><|start|>assistant", "", true},
      {"empty final", "<|channel|>analysis<|message|>x<|end|><|channel|>final<|message|><|return|>",
       "", true},
  };
  for (const Case& c : cases) {
    const Answer answer = answer_of(c.content);
    EXPECT_EQ(answer.text, c.answer) << c.name;
    EXPECT_EQ(answer.only_reasoning, c.only_reasoning) << c.name;
  }
}

// A reply at the size limit that is one long block, or a hundred thousand
// segments, costs one pass: a scan per segment would run for hours, past
// the test's time-out.
TEST(ReasoningAnswer, AHugeBlockIsReadInOnePass) {
  // 4 MiB, or 4,194,304 bytes.
  const size_t size = 4 * 1024 * 1024;
  std::string unclosed = "<think>" + std::string(size, 'x');
  // Without an open tag at the start, nothing shows that this is reasoning until the close tag at
  // the far end is found.
  std::string lone = std::string(size, 'x') + "</think>ok";
  // Each segment is 39 bytes, so the loop below adds 107,547 of them. The stray "<|" before each
  // end marker looks like the start of a marker but is not one, so the search has to carry on past
  // it.
  std::string segments;
  while (segments.size() < size) segments += "<|channel|>analysis<|message|><|<|end|>";
  // Each of the 2,097,152 "<" characters could begin a tag, which is costly for a search that
  // looks far ahead from every candidate. Nothing follows the close tag, so the answer is empty.
  std::string late_close = std::string(size / 2, '<') + "</think>";
  EXPECT_TRUE(answer_of(unclosed).only_reasoning);
  EXPECT_EQ(answer_of(lone).text, "ok");
  EXPECT_TRUE(answer_of(segments).only_reasoning);
  // The same segments with text after them: the reader has to get past the last one and return
  // just what follows.
  EXPECT_EQ(answer_of(segments + "答え").text, "答え");
  EXPECT_EQ(answer_of(late_close).text, "");
}

}  // namespace
