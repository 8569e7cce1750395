# Writes the source revision the build is made from into a header, at build
# time, and touches the header only when the revision changed (so that a
# build without a new commit recompiles nothing). Outside a git checkout the
# revision is "unknown".
#   cmake -DSRC=<source dir> -DOUT=<header> -P build_id.cmake
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${SRC}
                OUTPUT_VARIABLE sha OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(rc EQUAL 0 AND sha MATCHES "^[0-9a-f]+$")
  string(SUBSTRING "${sha}" 0 7 sha)
else()
  set(sha "unknown")
endif()
set(text "#define GLIMARA_GIT_SHA \"${sha}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
