// Unicode text helpers for stored values: validity, trimming, comparison.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel_base::text {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, no
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` without leading and trailing Unicode white space (the White_Space
// property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Bytes that are not
// valid UTF-8 count as text, never as white space.
std::string_view trim_unicode(std::string_view s);

// Whether `c` has the Unicode White_Space property (the code points above).
bool is_white_space(char32_t c);

// True when `s` holds nothing but Unicode white space (an empty `s` too).
// Bytes that are not valid UTF-8 count as text.
bool is_blank(std::string_view s);

// True when `a` and `b` differ at most in the case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The ASCII letters of `c` / `s` in lower (upper) case, other bytes as they are,
// whatever the process locale: key names, schemes and extensions are ASCII,
// and a Turkish locale would otherwise lower "I" to a dotless i.
char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
char ascii_upper(char c);

// `s` as error texts and debug renderings quote it: in double quotes, with
// quotes, backslashes and control characters escaped ("a\"b\n", "\u{1b}"),
// so that a value holding a line break or a quote still reads as one token.
// C1 controls and the line and paragraph separators (U+2028, U+2029) are
// escaped too: a viewer would otherwise break the line there. A byte that is
// not UTF-8 stays visible as "\xff".
std::string debug_quoted(std::string_view s);

// The words of a chord text such as "cmd-shift-4", split at each "-", as
// written (not trimmed), empty ones included. A "-" where a word begins is
// the minus key itself, and a "-" right after it only separates: "cmd--" is
// "cmd" and "-", "-" alone the minus key, "cmd--a" "cmd", "-" and "a". Every
// reader of chord texts splits them here, so that a chord means one key
// everywhere.
std::vector<std::string_view> chord_words(std::string_view chord);

}  // namespace orvel_base::text
