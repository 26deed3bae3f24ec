# Fails unless LIBRARY exports exactly the four entry points (or EXPECTED).
#
# ELF (the default): the dynamic symbol table defines exactly the four.
# PE (OBJDUMP given): LIBRARY is a 32-bit i386 DLL whose export table names
# exactly the four, undecorated, and which imports from Windows' own DLLs
# only; IMPORT_LIBRARY, when given, provides the four as imports.
cmake_minimum_required(VERSION 3.25)

# EXPECTED, when given: the sorted list of names to find instead.
if(EXPECTED)
  set(_expected ${EXPECTED})
else()
  set(_expected SDMGET SDMMAIN SDMPUT SDMQUERY)
endif()

if(NOT OBJDUMP)
  execute_process(COMMAND nm -D --defined-only ${LIBRARY}
                  OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
  string(REGEX MATCHALL "[ \t][TtDdBbRrVvWwUuiI][ \t][^\n]+" _lines "${_symbols}")
  set(_names)
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t][A-Za-z][ \t]+" "" _name "${_line}")
    string(STRIP "${_name}" _name)
    list(APPEND _names ${_name})
  endforeach()
  list(SORT _names)
  if(NOT "${_names}" STREQUAL "${_expected}")
    message(FATAL_ERROR "exported symbols are [${_names}], expected [${_expected}]")
  endif()
  message(STATUS "exports: ${_names}")
  return()
endif()

# --- PE ---------------------------------------------------------------
execute_process(COMMAND ${OBJDUMP} -f ${LIBRARY}
                OUTPUT_VARIABLE _header RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -f failed on ${LIBRARY}")
endif()
if(NOT _header MATCHES "file format pei-i386" OR NOT _header MATCHES "architecture: i386[,\n]")
  message(FATAL_ERROR "${LIBRARY} is not a 32-bit i386 PE image:\n${_header}")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
                OUTPUT_VARIABLE _private RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()
if(NOT _private MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
  message(FATAL_ERROR "${LIBRARY} is not a PE32 image")
endif()
if(NOT _private MATCHES "Characteristics[^\n]*\n([^\n]*\n)*[ \t]+DLL\n")
  message(FATAL_ERROR "${LIBRARY} is not marked as a DLL")
endif()

# The export name table: lines "[   0] NAME" after "[Ordinal/Name Pointer] Table".
string(FIND "${_private}" "[Ordinal/Name Pointer] Table" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "${LIBRARY} has no export name table")
endif()
string(SUBSTRING "${_private}" ${_at} -1 _exports)
string(REGEX MATCH "^[^\n]*\n((\t[^\n]*\n)*)" _exports "${_exports}")
set(_exports "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" _lines "${_exports}")
set(_names)
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" _name "${_line}")
  string(STRIP "${_name}" _name)
  list(APPEND _names ${_name})
endforeach()
list(SORT _names)
if(NOT "${_names}" STREQUAL "${_expected}")
  message(FATAL_ERROR "exported names are [${_names}], expected [${_expected}]")
endif()

# Imports: Windows' own DLLs only (no libgcc, libstdc++ or winpthread).
string(REGEX MATCHALL "DLL Name: [^\n]+" _lines "${_private}")
set(_imports)
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE "^DLL Name: " "" _dll "${_line}")
  string(STRIP "${_dll}" _dll)
  string(TOLOWER "${_dll}" _dll)
  list(APPEND _imports ${_dll})
endforeach()
list(REMOVE_DUPLICATES _imports)
set(_system_dlls kernel32.dll msvcrt.dll ntdll.dll user32.dll advapi32.dll ucrtbase.dll)
foreach(_dll IN LISTS _imports)
  if(NOT _dll IN_LIST _system_dlls AND NOT _dll MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${LIBRARY} depends on ${_dll}, which is not part of Windows "
                        "(imports: ${_imports})")
  endif()
endforeach()
if(NOT "kernel32.dll" IN_LIST _imports)
  message(FATAL_ERROR "${LIBRARY} does not import from KERNEL32.dll (imports: ${_imports})")
endif()

if(IMPORT_LIBRARY)
  if(NOT NM)
    set(NM nm)
  endif()
  execute_process(COMMAND ${NM} -g ${IMPORT_LIBRARY}
                  OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${IMPORT_LIBRARY}")
  endif()
  foreach(_name IN LISTS _expected)
    if(NOT _symbols MATCHES "[ \t]I __imp__${_name}\n")
      message(FATAL_ERROR "${IMPORT_LIBRARY} does not provide the import of ${_name}")
    endif()
  endforeach()
endif()

message(STATUS "exports: ${_names}; imports: ${_imports}")
