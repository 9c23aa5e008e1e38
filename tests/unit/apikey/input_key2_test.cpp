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

namespace {

// The shapes the service issues never travel in the clear beyond this
// machine; a server's own key of the program's form does.
TEST(ServiceKey, TheServicesShapesAreKnownAndOthersAreNot) {
  struct Case {
    std::string key;
    bool service;
  } cases[] = {
      {"sk-proj-abcDEF123_-xyz", true},
      {"sk-svcacct-AbC_123", true},
      {"sk-admin-AbC-123", true},
      {"sk-proj--", true},
      {"sk-local-offline", false},
      {"sk-local-mykey123", false},
      {"sk-test-offline", false},
      {"sk-projx-abc", false},
      {"sk-pro-abc", false},
      {"sk-local-proj-abc", false},
      {"sk-proj", false},  // not a key of the program's form at all
      {"sk-Proj-abc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(apikey::is_service_key(c.key), c.service) << c.key;
}

}  // namespace
