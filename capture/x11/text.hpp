// Text as X properties carry it, made into the UTF-8 the rest of the
// application expects, and the few Unicode rules the window lists apply.
#pragma once

#include <string>
#include <string_view>

namespace orvel_capture::x11 {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD. Clients may
// put anything into _NET_WM_NAME; nothing downstream should see it raw.
std::string sanitize_utf8(std::string_view bytes);

// ISO 8859-1 (the STRING type of WM_NAME and WM_CLASS) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// `text` without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode(std::string_view text);

// `text` in lower case by the Unicode simple case mappings (one code point to
// one code point); invalid bytes are kept as they are.
std::string to_lower_unicode(std::string_view text);

// ASCII case-insensitive equality.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace orvel_capture::x11
