// The answer inside a reply from a model that reasons first. Many servers
// leave the model's reasoning at the start of the message content: a
// <think>…</think> block, the text before a lone </think> (the chat template
// opened the block in the prompt), or gpt-oss's Harmony channels. Only the
// answer after it is the reply; a marker that stands later in the text is
// text. Pure, and linear in the content's size.
#pragma once

#include <string>
#include <string_view>

namespace openai_api {

struct Answer {
  std::string text;
  // The content was reasoning and nothing else: a block never closed (as a
  // token limit leaves it), or nothing but white space after it.
  bool only_reasoning = false;
};

// The content without a reasoning block at its start (after optional white
// space), and without the white space that separated the two. Content with
// no such block comes back unchanged.
Answer answer_of(std::string_view content);

}  // namespace openai_api
