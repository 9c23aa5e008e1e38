#include "apikey/input_key2.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyFormat, PrefixLowerSegmentHyphenThenSecretCharacters) {
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {"sk-proj-abcDEF123_-xyz", true},
      {"sk-a-b", true},
      {"sk-svcacct--", true},  // the secret part may be a hyphen
      {"sk-proj-a-b-c", true},
      {"", false},
      {"sk-", false},
      {"sk-proj", false},
      {"sk-proj-", false},
      {"sk-ABC-def", false},       // the segment is lower-case only
      {"sk-abcDEF123", false},     // no segment and hyphen after the prefix
      {"sk--abc", false},          // empty segment
      {"sk-proj-abc.def", false},  // a dot
      {"sk-proj-abc def", false},  // an inner space
      {"sk-proj-abcé", false},     // a non-ASCII letter
      {" sk-proj-abc", false},     // untrimmed
      {"sk-proj-abc\n", false},
      {"SK-proj-abc", false},
      {"pk-proj-abc", false},
      {"xsk-proj-abc", false},
      {"sk-pröj-abc", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(apikey::check_api_key_format(c.key), c.ok) << "'" << c.key << "'";
}

}  // namespace
