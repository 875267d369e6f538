# Makes the installed tree of a cross-built Windows program run by itself: the Qt plugins it loads,
# then every DLL that the programs and those plugins import, found with objdump -p in
# ORVIDANE_DLL_DIRS. What is not found there is the system's (KERNEL32.dll, SETUPAPI.dll, ...).
# Run at install time with ORVIDANE_QT_PLUGINS, ORVIDANE_DLL_DIRS and ORVIDANE_OBJDUMP set.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# The window's platform and style; print support is what QCustomPlot's PDF export asks for.
foreach(plugin platforms/qwindows.dll styles/qwindowsvistastyle.dll printsupport/windowsprintersupport.dll
               imageformats/qico.dll)
  get_filename_component(dir "${plugin}" DIRECTORY)
  file(INSTALL "${ORVIDANE_QT_PLUGINS}/${plugin}" DESTINATION "${prefix}/${dir}")
endforeach()

file(GLOB programs "${prefix}/*.exe")
file(GLOB_RECURSE plugins "${prefix}/*/*.dll")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${ORVIDANE_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${programs}
  LIBRARIES ${plugins}
  DIRECTORIES ${ORVIDANE_DLL_DIRS}
  RESOLVED_DEPENDENCIES_VAR found
  UNRESOLVED_DEPENDENCIES_VAR system)
foreach(dll IN LISTS found)
  file(INSTALL "${dll}" DESTINATION "${prefix}")
endforeach()
list(LENGTH found count)
message(STATUS "Deployed ${count} DLLs; left to the system: ${system}")
