# Writes the C++ source that holds the message resources as byte arrays, so the
# program carries its texts and reads nothing from disk to show them.
#   cmake -DSRC=<ui/i18n> -DOUT=<file.cpp> -P embed.cmake
# The locales and the resource order here are the order bundles add them in.
set(locales en-US zh-CN)
set(names common menu settings home record editor export errors permissions shot)

string(REPEAT "'[^']*'," 24 row)  # one line of the array

set(body "// Generated from ui/i18n/<locale>/<name>.ftl; do not edit.\n")
string(APPEND body "#include \"ui/i18n/resources.hpp\"\n\nnamespace orvel_ui::i18n::embedded {\nnamespace {\n")
set(tables "")
foreach(locale ${locales})
  string(REPLACE "-" "_" lid "${locale}")
  set(entries "")
  foreach(name ${names})
    set(file "${SRC}/${locale}/${name}.ftl")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "missing message resource ${file}")
    endif()
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(REGEX REPLACE "(${row})" "\\1\n  " bytes "${bytes}")
    string(APPEND body "// ${locale}/${name}.ftl\nconst char ${lid}_${name}[] = {\n  ${bytes}'\\0'};\n")
    string(APPEND entries "    {\"${name}\", {${lid}_${name}, ${size}}},\n")
  endforeach()
  string(APPEND tables "const Resource ${lid}[kResourceCount] = {\n${entries}};\n")
endforeach()
string(APPEND body "}  // namespace\n\n${tables}\n")
string(APPEND body "std::span<const Resource> table(bool zh) { return zh ? std::span<const Resource>(zh_CN) : std::span<const Resource>(en_US); }\n")
string(APPEND body "}  // namespace orvel_ui::i18n::embedded\n")

file(WRITE "${OUT}" "${body}")
