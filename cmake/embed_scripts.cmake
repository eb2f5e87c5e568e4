# Writes the JavaScript files of the addon (the result builders, *.builder.js,
# the argument walkers, *.walker.js, and the boundary's other helpers,
# *.helper.js) into one C++ source and its header, so the addon carries them
# and compiles each once per environment.
#
#   cmake -DOUT_DIR=<dir> -DBUILDERS=<a|b> -DWALKERS=<c|d> -DHELPERS=<e|f> -P embed_scripts.cmake
#
# The enumerator of a file is its name before ".builder.js", ".walker.js" or
# ".helper.js".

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
string(REPLACE "|" ";" HELPERS "${HELPERS}")
set(enum_builders "")
set(enum_walkers "")
set(enum_helpers "")
set(table "")
set(bodies "")
set(seen "")
set(index 0)
foreach(kind IN ITEMS builder walker helper)
  if(kind STREQUAL "builder")
    set(files ${BUILDERS})
  elseif(kind STREQUAL "walker")
    set(files ${WALKERS})
  else()
    set(files ${HELPERS})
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
    string(APPEND enum_${kind}s "  ${name},\n")
    math(EXPR index "${index} + 1")
  endforeach()
endforeach()
list(LENGTH BUILDERS builder_count)
list(LENGTH WALKERS walker_count)

set(header "// Generated from the *.builder.js, *.walker.js and *.helper.js files; do not edit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vk::js {

enum class Builder : uint16_t {
${enum_builders}};
enum class Walker : uint16_t {
${enum_walkers}};
enum class Helper : uint16_t {
${enum_helpers}};

struct EmbeddedScript {
  const char* file;
  const char* source;
  size_t size;
};

inline constexpr size_t kBuilderCount = ${builder_count};
inline constexpr size_t kWalkerCount = ${walker_count};
inline constexpr size_t kScriptCount = ${index};
// Builders first, then walkers, then helpers.
extern const EmbeddedScript kEmbeddedScripts[kScriptCount == 0 ? 1 : kScriptCount];

constexpr size_t script_index(Builder b) { return static_cast<size_t>(b); }
constexpr size_t script_index(Walker w) { return kBuilderCount + static_cast<size_t>(w); }
constexpr size_t script_index(Helper h) { return kBuilderCount + kWalkerCount + static_cast<size_t>(h); }

}  // namespace vk::js
")
set(source "// Generated from the *.builder.js, *.walker.js and *.helper.js files; do not edit.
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
