# Installs the build into a fresh prefix and checks what a desktop finds
# there: the program, its desktop entry with the version and product name,
# and the two icons, plain #E53E3E squares of 32 and 256 pixels.
#   cmake -DBUILD_DIR=… -DPREFIX=… -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(path bin/ruvane share/applications/ruvane.desktop
             share/icons/hicolor/32x32/apps/ruvane.png share/icons/hicolor/256x256/apps/ruvane.png)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(READ ${PREFIX}/share/applications/ruvane.desktop entry)
foreach(line "Name=Ruvane" "Exec=ruvane" "Icon=ruvane" "X-Ruvane-Version=0.2.1")
  string(FIND "${entry}" "${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks ${line}:\n${entry}")
  endif()
endforeach()
foreach(size 32 256)
  execute_process(COMMAND convert ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/ruvane.png
                          -format "%w %h %k %[pixel:p{0,0}]" info:
                  OUTPUT_VARIABLE info)
  if(NOT info STREQUAL "${size} ${size} 1 srgba(229,62,62,1)")
    message(FATAL_ERROR "icon ${size}: ${info}")
  endif()
endforeach()
