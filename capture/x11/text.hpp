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

// `text` in lower case by the Unicode simple case mappings (one code point to
// one code point); invalid bytes are kept as they are.
std::string to_lower_unicode(std::string_view text);

}  // namespace orvel_capture::x11
