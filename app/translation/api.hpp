// Where the translation service lives. The base URL is fixed when Glimara is
// built (the GLIMARA_TRANSLATE_API_BASE cache variable: an https origin
// followed by "/api/v1"); a build without one has no translation service.
#pragma once

#include <string>
#include <string_view>

namespace orvel_app::translation {

// The base URL of this build, without a trailing slash; empty when none.
std::string_view api_base();

// Whether this build talks to a translation service at all.
bool api_configured();

// The base URL, "/" and the endpoint path: white space around the path and
// every leading "/" are dropped; an empty path gives the base URL alone.
std::string api_url(std::string_view path);

// The same joined onto another base (the tests' local server).
std::string api_url_at(std::string_view base, std::string_view path);

}  // namespace orvel_app::translation
