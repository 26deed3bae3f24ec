# The converter halves as an installed SDK: for each half, a shared library
# (with its soname, exporting only the half's interface classes) and a static
# one, both made from the objects the project's own static library of the
# half compiles, its interface header under include/qvsdm/<half>/, CMake
# targets in the qvsdm package (qvsdm::<name> shared, qvsdm::<name>_static)
# and a pkg-config file.  The halves' shared headers (the record convention,
# the byte sources and sinks, the joining of an event's text, the UTF-8
# checks) go to include/qvsdm/common/.
#
#   qvsdm_converter_sdk(TARGET qvsdm_rtf_reader NAME rtf_reader SUBDIR rtf
#                       HEADERS rtf_reader.h CLASS qvsdm::rtf::RtfReader
#                       MEMBERS putNext error ... DESCRIPTION "...")
#
# The shared library exports the class's constructors, destructor and the
# MEMBERS named, nothing of its inner state.
#
# Called at the end of a half's CMakeLists.txt, after its library is
# complete: the SDK libraries take its objects and the system libraries it
# links.  Nothing is made for Windows, whose build has no converter.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(QVSDM_SDK_INCLUDE_SUBDIR qvsdm)

# The system libraries a target links, as files: imported targets (found
# packages) are replaced by what they link, so an installed static library
# names nothing the consumer's project does not know.
function(_qvsdm_sdk_system_libraries target out)
  get_target_property(_libs ${target} LINK_LIBRARIES)
  set(_files)
  foreach(_lib IN LISTS _libs)
    if(_lib MATCHES "^qvsdm" OR _lib STREQUAL "")
      continue()
    endif()
    if(TARGET ${_lib})
      get_target_property(_imported ${_lib} IMPORTED)
      if(_imported)
        # A found library file (expat's, say) is the target's location; a
        # pkg-config target names its files in what it links.
        get_target_property(_type ${_lib} TYPE)
        if(NOT _type STREQUAL "INTERFACE_LIBRARY")
          get_target_property(_location ${_lib} IMPORTED_LOCATION)
          if(NOT _location)
            get_target_property(_configs ${_lib} IMPORTED_CONFIGURATIONS)
            foreach(_config IN LISTS _configs)
              get_target_property(_location ${_lib} IMPORTED_LOCATION_${_config})
              if(_location)
                break()
              endif()
            endforeach()
          endif()
          if(_location)
            list(APPEND _files ${_location})
          endif()
        endif()
        get_target_property(_inner ${_lib} INTERFACE_LINK_LIBRARIES)
        if(_inner)
          list(APPEND _files ${_inner})
        endif()
      endif()
    else()
      list(APPEND _files ${_lib})
    endif()
  endforeach()
  set(${out} ${_files} PARENT_SCOPE)
endfunction()

function(qvsdm_converter_sdk)
  cmake_parse_arguments(SDK "" "TARGET;NAME;SUBDIR;DESCRIPTION;CLASS" "HEADERS;MEMBERS" ${ARGN})
  if(WIN32 OR NOT TARGET ${SDK_TARGET} OR NOT TARGET qvsdm OR NOT TARGET qvsdm_pass)
    return()
  endif()
  set(_lib qvsdm_${SDK_NAME})
  # The same objects serve the shared library.
  set_target_properties(${SDK_TARGET} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  _qvsdm_sdk_system_libraries(${SDK_TARGET} _system)

  set(_map ${CMAKE_CURRENT_BINARY_DIR}/${_lib}.map)
  string(REGEX REPLACE ".*::" "" _short ${SDK_CLASS})
  set(_patterns)
  # (The destructor's "~" is no character a pattern may hold: "?" stands
  # for it.)
  foreach(_member ${_short} ?${_short} ${SDK_MEMBERS})
    # Unquoted, so that the pattern is a pattern: it stands for every
    # overload.
    string(APPEND _patterns "      ${SDK_CLASS}::${_member}*;\n")
  endforeach()
  file(WRITE ${_map} "{\n  global:\n    extern \"C++\" {\n${_patterns}    };\n  local: *;\n};\n")

  # The project's own static helpers the half links (the spilling store,
  # say) go into its SDK libraries too, so they stand alone.
  set(_objects $<TARGET_OBJECTS:${SDK_TARGET}>)
  get_target_property(_linked ${SDK_TARGET} LINK_LIBRARIES)
  foreach(_dep IN LISTS _linked)
    if(_dep MATCHES "^qvsdm_" AND TARGET ${_dep})
      get_target_property(_type ${_dep} TYPE)
      if(_type STREQUAL "STATIC_LIBRARY")
        set_target_properties(${_dep} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        list(APPEND _objects $<TARGET_OBJECTS:${_dep}>)
      endif()
    endif()
  endforeach()

  set(_installed_include ${CMAKE_INSTALL_INCLUDEDIR}/${QVSDM_SDK_INCLUDE_SUBDIR})
  add_library(${_lib}_shared SHARED ${_objects})
  add_library(${_lib}_static STATIC ${_objects})
  foreach(_kind shared static)
    set(_target ${_lib}_${_kind})
    target_include_directories(${_target} INTERFACE
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/converters>
      $<INSTALL_INTERFACE:${_installed_include}>)
    target_link_libraries(${_target} PUBLIC qvsdm qvsdm_pass)
    # Beside the project's own static library of the same name: a folder
    # of their own.
    set_target_properties(${_target} PROPERTIES OUTPUT_NAME ${_lib}
      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/sdk
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/sdk)
  endforeach()
  target_link_libraries(${_lib}_shared PRIVATE ${_system})
  target_link_libraries(${_lib}_static INTERFACE $<LINK_ONLY:${_system}>)
  target_link_options(${_lib}_shared PRIVATE
    -Wl,--version-script=${_map} -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  set_target_properties(${_lib}_shared PROPERTIES
    EXPORT_NAME ${SDK_NAME}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${_map}
    # The engine libraries it needs lie beside it, wherever the prefix is.
    INSTALL_RPATH "$ORIGIN")
  set_target_properties(${_lib}_static PROPERTIES EXPORT_NAME ${SDK_NAME}_static)

  install(TARGETS ${_lib}_shared ${_lib}_static EXPORT qvsdmTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${SDK_HEADERS} DESTINATION ${_installed_include}/${SDK_SUBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/converters/common/byte_io.h
                ${PROJECT_SOURCE_DIR}/converters/common/record_convention.h
                ${PROJECT_SOURCE_DIR}/converters/common/record_convention_docx.h
                ${PROJECT_SOURCE_DIR}/converters/common/engine_handle.h
                ${PROJECT_SOURCE_DIR}/converters/common/event_text.h
                ${PROJECT_SOURCE_DIR}/converters/common/utf8.h
          DESTINATION ${_installed_include}/common)

  # pkg-config: the shared library; --static adds what the static one needs.
  set(_private)
  foreach(_file IN LISTS _system)
    if(_file MATCHES "^/")
      string(APPEND _private " ${_file}")
    elseif(_file MATCHES "^-")
      string(APPEND _private " ${_file}")
    else()
      string(APPEND _private " -l${_file}")
    endif()
  endforeach()
  # Written by Packaging.cmake, which knows the install folders.
  set_property(GLOBAL APPEND PROPERTY QVSDM_SDK_LIBRARIES ${_lib})
  set_property(GLOBAL PROPERTY QVSDM_SDK_${_lib}_DESCRIPTION "${SDK_DESCRIPTION}")
  set_property(GLOBAL PROPERTY QVSDM_SDK_${_lib}_LIBS_PRIVATE "${_private}")
endfunction()
