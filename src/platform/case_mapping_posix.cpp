/*
 * Lower-cases a character through one cached C.UTF-8 locale, leaving the process's current locale
 * untouched.
 */
#include <locale.h>
#include <wctype.h>

#include "platform/case_mapping.h"

namespace platform {

namespace {

locale_t utf8_locale() {
  // A failed creation is cached too: simple_lower then returns every character unchanged.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

char32_t simple_lower(char32_t c) {
  locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

}  // namespace platform
