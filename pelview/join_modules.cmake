# Writes OUTPUT, the review page's one inline script, from the ES modules
# under pelview/page/: a page opened from disk (file://) may not import
# module files, so the modules are joined at build time.  INPUTS names
# them separated by "|", each after the modules it imports.  Every module
# keeps to the form that joins by lines:
#
#   import { a, b } from "./other.js";     one line, removed
#   export function name(...) { ... }     "export " removed, likewise before
#   export const name = ...;              async function, let and class
#
# The joined text runs in one function of its own, in strict mode, so that
# the modules' top-level names stay out of the page's global scope; two
# modules must not give one name to two things (the browser would refuse
# the script, and the browser tests would say so).
#
#   cmake -DINPUTS="a.js|b.js" -DOUTPUT=review_script.js -P join_modules.cmake
string(REPLACE "|" ";" inputs "${INPUTS}")
set(names)
foreach(input IN LISTS inputs)
  get_filename_component(name "${input}" NAME)
  list(APPEND names "${name}")
endforeach()
string(JOIN ", " names ${names})
set(joined "// The review page's script: ${names}, joined by join_modules.cmake.\n\"use strict\";\n(function () {\n")
foreach(input IN LISTS inputs)
  file(READ "${input}" text)
  set(text "\n${text}")
  # (A match takes the line break after it, so lines in a row go one pass
  # each other line.)
  while(text MATCHES "\nimport [^\n]*;[ ]*\n")
    string(REGEX REPLACE "\nimport [^\n]*;[ ]*\n" "\n" text "${text}")
  endwhile()
  string(REGEX REPLACE "\nexport (async function|function|const|let|class) " "\n\\1 " text "${text}")
  if(text MATCHES "\n(import|export)[ {]")
    message(FATAL_ERROR "${input}: an import or export that join_modules.cmake does not join "
                        "(one line each, export only before function, const, let or class)")
  endif()
  get_filename_component(name "${input}" NAME)
  string(APPEND joined "\n// ---- ${name}${text}")
endforeach()
string(APPEND joined "})();\n")
file(WRITE "${OUTPUT}" "${joined}")
