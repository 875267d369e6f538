# Makes the installed tree of a cross-built Windows program run by itself: the Qt plugins it loads,
# then every DLL that the programs and those plugins import, directly or through another DLL, read
# with objdump -p and found in ORVIDANE_DLL_DIRS. Names are compared without case, as Windows does
# (Qt5Core.dll may be imported as such and lie on disk as such, but need not). What is found in none
# of those folders is the system's (KERNEL32.dll, SETUPAPI.dll, ...).
# Run at install time with ORVIDANE_QT_PLUGINS, ORVIDANE_DLL_DIRS and ORVIDANE_OBJDUMP set.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST) in an install script
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# The window's platform and style; print support is what QCustomPlot's PDF export asks for; the icon
# reader for the window and tray icons.
foreach(plugin platforms/qwindows.dll styles/qwindowsvistastyle.dll printsupport/windowsprintersupport.dll
               imageformats/qico.dll)
  get_filename_component(dir "${plugin}" DIRECTORY)
  file(INSTALL "${ORVIDANE_QT_PLUGINS}/${plugin}" DESTINATION "${prefix}/${dir}")
endforeach()

# Every DLL that could be deployed, by its lower-case name.
foreach(dir IN LISTS ORVIDANE_DLL_DIRS)
  file(GLOB candidates "${dir}/*.dll")
  foreach(candidate IN LISTS candidates)
    get_filename_component(name "${candidate}" NAME)
    string(TOLOWER "${name}" key)
    if(NOT DEFINED available_${key})
      set(available_${key} "${candidate}")
    endif()
  endforeach()
endforeach()

file(GLOB pending "${prefix}/*.exe" "${prefix}/*/*.dll")
set(deployed "")
set(system "")
while(pending)
  list(POP_FRONT pending binary)
  execute_process(COMMAND "${ORVIDANE_OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objdump -p failed on ${binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" name "${import}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" key)
    if(key IN_LIST deployed OR key IN_LIST system)
      continue()
    endif()
    if(DEFINED available_${key})
      file(INSTALL "${available_${key}}" DESTINATION "${prefix}")
      get_filename_component(copied "${available_${key}}" NAME)
      list(APPEND pending "${prefix}/${copied}")
      list(APPEND deployed "${key}")
    else()
      list(APPEND system "${key}")
    endif()
  endforeach()
endwhile()
list(LENGTH deployed count)
message(STATUS "Deployed ${count} DLLs; left to the system: ${system}")
cmake_policy(POP)
