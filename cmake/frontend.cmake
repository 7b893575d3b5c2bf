# The compiled-in front end: Vite builds frontend/ into three files, and
# ruvane-embed-assets turns them into the asset table's source.
#
# The built-in settings of the front end are fixed here, at build time. Their
# defaults are the local services that ./ruvane run starts (tools/devservices);
# a band that hosts its services elsewhere configures its own values.
option(RUVANE_FRONTEND "Build the front end with Vite (needs frontend/node_modules); OFF embeds a minimal page" ON)
set(RUVANE_API_BASE_URL "http://127.0.0.1:8787" CACHE STRING
    "Base address of the account and band web service, without a trailing slash")
set(RUVANE_SIGNALING_SERVER_URL "ws://127.0.0.1:8788" CACHE STRING
    "WebSocket address of the signaling server")
set(RUVANE_SIGNUP_SITE_LABEL "127.0.0.1:8787/signup" CACHE STRING
    "Name of the sign-up site shown on the sign-in screen")

set(RUVANE_ASSET_TABLE_SOURCE ${CMAKE_BINARY_DIR}/generated/asset_table_data.cpp)
if(RUVANE_FRONTEND)
  # The front end's tools need Node 20.19 or newer. Where the machine's is
  # older, ./ruvane installs one into build/node, which is looked for first.
  file(GLOB brought_node_dirs ${CMAKE_SOURCE_DIR}/build/node/node_modules/node-linux-*/bin)
  find_program(RUVANE_NODE node HINTS ${brought_node_dirs} REQUIRED)
  execute_process(COMMAND ${RUVANE_NODE} --version OUTPUT_VARIABLE node_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^v" "" node_version "${node_version}")
  if(node_version VERSION_LESS 20.19)
    message(FATAL_ERROR "Node ${node_version} (${RUVANE_NODE}) is older than the front end's tools need "
                        "(20.19 or newer): ./ruvane installs Node 20.20.2 into build/node then; "
                        "or configure with -DRUVANE_NODE=<a newer node>")
  endif()
  set(frontend_dir ${CMAKE_SOURCE_DIR}/frontend)
  if(NOT EXISTS ${frontend_dir}/node_modules/vite)
    message(FATAL_ERROR "frontend/node_modules is missing: run 'npm ci' in frontend/ (./ruvane does this)")
  endif()
  file(GLOB_RECURSE frontend_sources CONFIGURE_DEPENDS ${frontend_dir}/src/*)
  set(frontend_dist ${CMAKE_BINARY_DIR}/frontend-dist)
  set(frontend_stamp ${CMAKE_BINARY_DIR}/frontend-dist.stamp)
  add_custom_command(
    OUTPUT ${frontend_stamp}
    COMMAND ${CMAKE_COMMAND} -E env
            VITE_RUVANE_API_BASE_URL=${RUVANE_API_BASE_URL}
            VITE_RUVANE_SIGNALING_SERVER_URL=${RUVANE_SIGNALING_SERVER_URL}
            VITE_RUVANE_SIGNUP_SITE_LABEL=${RUVANE_SIGNUP_SITE_LABEL}
            RUVANE_FRONTEND_OUT=${frontend_dist}
            ${RUVANE_NODE} node_modules/vite/bin/vite.js build --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${frontend_stamp}
    WORKING_DIRECTORY ${frontend_dir}
    DEPENDS ${frontend_sources} ${frontend_dir}/index.html ${frontend_dir}/vite.config.js
            ${frontend_dir}/package-lock.json
    COMMENT "Building the front end (Vite)"
    VERBATIM)
  set(asset_input_dir ${frontend_dist})
  set(asset_input_deps ${frontend_stamp})
else()
  set(asset_input_dir ${CMAKE_SOURCE_DIR}/tools/embed-assets/minimal-frontend)
  file(GLOB_RECURSE asset_input_deps CONFIGURE_DEPENDS ${asset_input_dir}/*)
endif()

add_custom_command(
  OUTPUT ${RUVANE_ASSET_TABLE_SOURCE}
  COMMAND ruvane-embed-assets ${asset_input_dir} ${RUVANE_ASSET_TABLE_SOURCE}
  DEPENDS ruvane-embed-assets ${asset_input_deps}
  COMMENT "Embedding the front end"
  VERBATIM)
