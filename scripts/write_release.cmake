# Install step: writes release.json at the top of the install tree. The
# version, build and update feed come from GLIMARA_RELEASE_VERSION,
# GLIMARA_RELEASE_BUILD and GLIMARA_RELEASE_FEED_URL in the environment of
# `cmake --install` (scripts/release.sh sets them), else from the project's
# version and the GLIMARA_RELEASE_BUILD and GLIMARA_UPDATE_FEED_URL cache values.
set(version "$ENV{GLIMARA_RELEASE_VERSION}")
if(version STREQUAL "")
  set(version "${GLIMARA_DEFAULT_VERSION}")
endif()
set(build "$ENV{GLIMARA_RELEASE_BUILD}")
if(build STREQUAL "")
  set(build "${GLIMARA_DEFAULT_BUILD}")
endif()
if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+([-+][0-9A-Za-z.+-]+)?$")
  message(FATAL_ERROR "release version '${version}' is not a semantic version")
endif()
if(NOT build MATCHES "^[0-9]+$")
  message(FATAL_ERROR "release build '${build}' is not a number")
endif()
set(feed "$ENV{GLIMARA_RELEASE_FEED_URL}")
if(feed STREQUAL "")
  set(feed "${GLIMARA_DEFAULT_FEED}")
endif()
# The feed lands in JSON text and in every installed release's checks: only
# an address the updater will fetch (https, or http on this machine), with
# nothing that needs escaping.
if(NOT feed STREQUAL "")
  if(NOT feed MATCHES "^(https://[A-Za-z0-9.-]+|http://(127\\.0\\.0\\.1|localhost))(:[0-9]+)?/[A-Za-z0-9._~:/?#@!$&'()*+,;=%-]*$")
    message(FATAL_ERROR "update feed '${feed}' is not an https address (plain http only for 127.0.0.1 or localhost)")
  endif()
  set(feed_field ", \"feed\": \"${feed}\"")
endif()
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(WRITE "${prefix}/release.json"
     "{\"app\": \"glimara\", \"version\": \"${version}\", \"build\": ${build}${feed_field}}\n")
message(STATUS "Release: ${prefix} is Glimara ${version} (${build}), update feed '${feed}'")
