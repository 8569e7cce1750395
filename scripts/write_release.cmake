# Install step: writes release.json at the top of the install tree. The
# version and build come from GLIMARA_RELEASE_VERSION / GLIMARA_RELEASE_BUILD
# in the environment of `cmake --install` (scripts/release.sh sets them),
# else from the project's version and the GLIMARA_RELEASE_BUILD cache value.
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
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(WRITE "${prefix}/release.json" "{\"app\": \"glimara\", \"version\": \"${version}\", \"build\": ${build}}\n")
message(STATUS "Release: ${prefix} is Glimara ${version} (${build})")
