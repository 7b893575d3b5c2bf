# The seven-character build identifier: the commit's short hash when built from
# a git checkout, regenerated on every build so a new commit is picked up.
set(RUVANE_BUILD_ID_HEADER ${CMAKE_BINARY_DIR}/generated/build_id.hpp)
add_custom_target(ruvane_build_id_gen
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DOUTPUT=${RUVANE_BUILD_ID_HEADER}
          -P ${CMAKE_SOURCE_DIR}/cmake/write_build_id.cmake
  BYPRODUCTS ${RUVANE_BUILD_ID_HEADER}
  COMMENT "Build identifier")
add_library(ruvane_build_id INTERFACE)
add_dependencies(ruvane_build_id ruvane_build_id_gen)
target_include_directories(ruvane_build_id INTERFACE ${CMAKE_BINARY_DIR}/generated)
