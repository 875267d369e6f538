# The Win32 cores tested for real under Wine: win32/ is cross-compiled with MinGW-w64 as an external
# project, wine_host (a Linux program) runs it in a private prefix under the build tree and plays
# the serial peer. CTest runs it as the test `windows` (label windows).
include(ExternalProject)

find_program(ORVIDANE_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(ORVIDANE_WINE wine)
find_program(ORVIDANE_OSSLSIGNCODE osslsigncode)
find_program(ORVIDANE_MAKENSIS makensis)

if(NOT ORVIDANE_MINGW_CXX OR NOT ORVIDANE_WINE OR NOT ORVIDANE_OSSLSIGNCODE OR NOT ORVIDANE_MAKENSIS)
  # Failing, not skipping: a machine without them has not run the Windows code.
  add_test(NAME windows COMMAND ${CMAKE_COMMAND} -E false)
  set_tests_properties(windows PROPERTIES LABELS windows)
  message(WARNING "MinGW-w64, Wine, osslsigncode or makensis is missing (scripts/install-deps): "
    "the test windows fails")
  return()
endif()

set(ORVIDANE_WIN32_BINARY_DIR "${CMAKE_CURRENT_BINARY_DIR}/win32")
set(launcher "")
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(launcher "-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()
ExternalProject_Add(orvidane_win32_tests
  SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/win32"
  BINARY_DIR "${ORVIDANE_WIN32_BINARY_DIR}"
  CMAKE_ARGS
    "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_SOURCE_DIR}/win32/mingw-w64.cmake"
    -DCMAKE_BUILD_TYPE=Release ${launcher}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS
    "${ORVIDANE_WIN32_BINARY_DIR}/win32_tests.exe" "${ORVIDANE_WIN32_BINARY_DIR}/win32_launched.exe"
    "${ORVIDANE_WIN32_BINARY_DIR}/win32_figures.exe")

# The installer script, compiled by makensis against a staged tree that stands in for the installed
# program: the launch test's small executable as orvidane.exe, and VERSION beside it.
set(stage "${ORVIDANE_WIN32_BINARY_DIR}/installer-stage")
set(installer "${ORVIDANE_WIN32_BINARY_DIR}/Orvidane_Setup.exe")
add_custom_command(OUTPUT "${installer}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${stage}"
  COMMAND ${CMAKE_COMMAND} -E copy "${ORVIDANE_WIN32_BINARY_DIR}/win32_launched.exe" "${stage}/orvidane.exe"
  COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/resources/VERSION" "${stage}/VERSION"
  COMMAND "${ORVIDANE_MAKENSIS}" -V2 "-DSTAGE=${stage}" "-DVERSION=${PROJECT_VERSION}"
          "-DOUTDIR=${ORVIDANE_WIN32_BINARY_DIR}" "${PROJECT_SOURCE_DIR}/packaging/windows/orvidane.nsi"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/windows/orvidane.nsi" "${ORVIDANE_WIN32_BINARY_DIR}/win32_launched.exe"
          orvidane_win32_tests
  VERBATIM)
add_custom_target(orvidane_win32_installer ALL DEPENDS "${installer}")

add_executable(wine_host win32/wine_host.cpp)
target_link_libraries(wine_host PRIVATE orvidane_build_flags)
add_dependencies(wine_host orvidane_win32_tests orvidane_win32_installer)

add_test(NAME windows
  COMMAND wine_host "${ORVIDANE_WIN32_BINARY_DIR}/wine-prefix" "${ORVIDANE_WIN32_BINARY_DIR}/win32_tests.exe"
          "${ORVIDANE_WIN32_BINARY_DIR}/win32_launched.exe")
# Alone: its timing checks should not share two cores with the rest of the suite. The first run
# also creates the Wine prefix.
string(REPLACE "/" "\\" installer_on_wine "Z:${installer}")
set_tests_properties(windows PROPERTIES LABELS windows TIMEOUT 300 RUN_SERIAL ON
  ENVIRONMENT "ORVIDANE_WINE_INSTALLER=${installer_on_wine}")
