# Writes the JavaScript files of the addon (the result builders, *.builder.js,
# and the argument walkers, *.walker.js) into one C++ source and its header,
# so the addon carries them and compiles each once per environment.
#
#   cmake -DOUT_DIR=<dir> -DBUILDERS=<a|b> -DWALKERS=<c|d> -P embed_scripts.cmake
#
# The enumerator of a file is its name before ".builder.js" or ".walker.js".

cmake_minimum_required(VERSION 3.25)

function(script_name file suffix out)
  get_filename_component(base ${file} NAME)
  string(REGEX REPLACE "\\.${suffix}\\.js$" "" name ${base})
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "${file}: the name before .${suffix}.js must be a C++ identifier")
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" BUILDERS "${BUILDERS}")
string(REPLACE "|" ";" WALKERS "${WALKERS}")
set(enum_builders "")
set(enum_walkers "")
set(table "")
set(bodies "")
set(seen "")
set(index 0)
foreach(kind IN ITEMS builder walker)
  if(kind STREQUAL "builder")
    set(files ${BUILDERS})
  else()
    set(files ${WALKERS})
  endif()
  list(SORT files)
  foreach(file IN LISTS files)
    script_name(${file} ${kind} name)
    if("${kind}:${name}" IN_LIST seen)
      message(FATAL_ERROR "${file}: another ${kind} is already named ${name}")
    endif()
    list(APPEND seen "${kind}:${name}")
    file(READ ${file} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    # Every byte as its own \x escape: an escape then always ends at the next
    # backslash, whatever byte follows.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
    string(APPEND bodies "constexpr char k_${kind}_${name}[] = \"${bytes}\";\n")
    string(APPEND table "    {\"${name}.${kind}.js\", k_${kind}_${name}, ${size}},\n")
    if(kind STREQUAL "builder")
      string(APPEND enum_builders "  ${name},\n")
    else()
      string(APPEND enum_walkers "  ${name},\n")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
endforeach()
list(LENGTH BUILDERS builder_count)

set(header "// Generated from the *.builder.js and *.walker.js files; do not edit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vk::js {

enum class Builder : uint16_t {
${enum_builders}};
enum class Walker : uint16_t {
${enum_walkers}};

struct EmbeddedScript {
  const char* file;
  const char* source;
  size_t size;
};

inline constexpr size_t kBuilderCount = ${builder_count};
inline constexpr size_t kScriptCount = ${index};
// Builders first, then walkers.
extern const EmbeddedScript kEmbeddedScripts[kScriptCount == 0 ? 1 : kScriptCount];

constexpr size_t script_index(Builder b) { return static_cast<size_t>(b); }
constexpr size_t script_index(Walker w) { return kBuilderCount + static_cast<size_t>(w); }

}  // namespace vk::js
")
set(source "// Generated from the *.builder.js and *.walker.js files; do not edit.
#include \"embedded_scripts.h\"

namespace vk::js {
namespace {
${bodies}}  // namespace

const EmbeddedScript kEmbeddedScripts[kScriptCount == 0 ? 1 : kScriptCount] = {
${table}};

}  // namespace vk::js
")

# Rewritten only when the text changes, so an unchanged script set rebuilds nothing.
foreach(pair IN ITEMS "embedded_scripts.h;header" "embedded_scripts.cpp;source")
  list(GET pair 0 file)
  list(GET pair 1 var)
  set(path ${OUT_DIR}/${file})
  set(old "")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL "${${var}}")
    file(WRITE ${path} "${${var}}")
  endif()
endforeach()
