# Warnings every target of ours builds with.
add_library(ruvane_warnings INTERFACE)
target_compile_options(ruvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
  -Wimplicit-fallthrough
  $<$<BOOL:${RUVANE_WERROR}>:-Werror>)

# ruvane_library(NAME DIRS dir... [DEPS target...])
# A static library made of every .cpp in the given folders (relative to the
# calling CMakeLists), with the project's include roots and warnings.
function(ruvane_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    # A folder with headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${RUVANE_INCLUDE_ROOTS})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${RUVANE_INCLUDE_ROOTS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ruvane_warnings)
endfunction()

# Sanitizer builds (RUVANE_SANITIZE) share this place with the warnings.
include(${CMAKE_CURRENT_LIST_DIR}/sanitizers.cmake)
