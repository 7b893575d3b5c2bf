# Writes OUTPUT with the short commit hash of SOURCE_DIR, touching it only when
# the identifier changed. Outside a git checkout the identifier is 0000000.
find_package(Git QUIET)
set(id "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE id OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(id "")
  endif()
endif()
string(TOLOWER "${id}" id)
string(SUBSTRING "${id}" 0 7 id)
if(NOT id MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
  set(id "0000000")
endif()
set(content "#pragma once\n// Generated at build time.\nnamespace ruvane {\ninline constexpr char build_id[] = \"${id}\";\n}\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE ${OUTPUT} "${content}")
endif()
