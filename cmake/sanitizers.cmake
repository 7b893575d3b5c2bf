# Sanitizer builds: RUVANE_SANITIZE=thread (ThreadSanitizer) or
# RUVANE_SANITIZE=address (AddressSanitizer with UndefinedBehaviorSanitizer).
# Every target of the project is instrumented, so a report names our code.
# Line tables only and -O1 (both much quicker to build: Boost.Beast's
# templates under -O2 with AddressSanitizer and UndefinedBehaviorSanitizer
# take minutes a file), so reports still name function, file and line. At
# -O1 g++ 12 warns falsely that parts of a std::optional may be used
# uninitialised; that one warning stays a warning here (the release build
# keeps it an error), every other one stays an error.
set(RUVANE_SANITIZE "" CACHE STRING "Sanitizer build: empty, thread or address")
set_property(CACHE RUVANE_SANITIZE PROPERTY STRINGS "" thread address)
if(NOT RUVANE_SANITIZE STREQUAL "")
  add_compile_options(-O1 -Wno-error=maybe-uninitialized)
endif()

if(RUVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -g1 -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # ThreadSanitizer does not model stand-alone fences, and g++ warns about
  # each one it compiles. Boost.Asio's only fences are in its reference
  # count and its "fenced block": with these switches the count uses
  # Boost's atomic counter (acquire-release read-modify-writes, which the
  # sanitizer follows), and the fenced block, an extra barrier around
  # handler calls that already pass through the scheduler's mutex, is left
  # out. Our own code keeps the warning, as an error.
  add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC BOOST_ASIO_DISABLE_FENCED_BLOCK)
elseif(RUVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -g1 -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT RUVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "RUVANE_SANITIZE must be empty, thread or address, not '${RUVANE_SANITIZE}'")
endif()
