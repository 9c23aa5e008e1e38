// Unicode simple lower-casing of one character, the same whatever the user's
// locale: the system's own tables, read under a fixed locale.
#pragma once

namespace platform {

// The lower-case form of `c`, or `c` itself when it has none.
char32_t simple_lower(char32_t c);

}  // namespace platform
