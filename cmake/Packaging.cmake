# Installation: the library and its header, the pass library and its header,
# the CMake package (imported targets qvsdm::qvsdm and qvsdm::qvsdm_pass,
# plus the tools as qvsdm::qvsdm-run and
# qvsdm::qvsdm-fontmap when they are built) and the pkg-config files.
# Every path is relative to the prefix, so an installed tree can be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS qvsdm EXPORT qvsdmTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The pass interface's library (not on Windows), as qvsdm::qvsdm_pass.
if(TARGET qvsdm_pass)
  install(TARGETS qvsdm_pass EXPORT qvsdmTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

set(QVSDM_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvsdm)
set(QVSDM_DATA_DIR ${CMAKE_INSTALL_DATADIR}/qvsdm)

install(EXPORT qvsdmTargets
  NAMESPACE qvsdm::
  FILE qvsdmTargets.cmake
  DESTINATION ${QVSDM_CMAKE_PACKAGE_DIR})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/qvsdmConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/qvsdmConfig.cmake
  INSTALL_DESTINATION ${QVSDM_CMAKE_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR QVSDM_DATA_DIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/qvsdmConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/qvsdmConfig.cmake
  ${PROJECT_BINARY_DIR}/package/qvsdmConfigVersion.cmake
  DESTINATION ${QVSDM_CMAKE_PACKAGE_DIR})

# pkg-config: the prefix is found from the .pc file's own place
# (${pcfiledir}), unless the install folders were given as absolute paths.
foreach(_kind LIBDIR INCLUDEDIR DATADIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_kind}}")
    set(QVSDM_PC_${_kind} "${CMAKE_INSTALL_${_kind}}")
  else()
    set(QVSDM_PC_${_kind} "\${prefix}/${CMAKE_INSTALL_${_kind}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QVSDM_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _qvsdm_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" _qvsdm_pc_up "${_qvsdm_pc_up}")
  set(QVSDM_PC_PREFIX "\${pcfiledir}/${_qvsdm_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/qvsdm.pc.in ${PROJECT_BINARY_DIR}/package/qvsdm.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/qvsdm.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The converter halves' pkg-config files (ConverterSdk.cmake).
get_property(_qvsdm_sdk_libraries GLOBAL PROPERTY QVSDM_SDK_LIBRARIES)
foreach(QVSDM_SDK_PC_NAME IN LISTS _qvsdm_sdk_libraries)
  get_property(QVSDM_SDK_PC_DESCRIPTION GLOBAL PROPERTY QVSDM_SDK_${QVSDM_SDK_PC_NAME}_DESCRIPTION)
  get_property(QVSDM_SDK_PC_LIBS_PRIVATE GLOBAL PROPERTY QVSDM_SDK_${QVSDM_SDK_PC_NAME}_LIBS_PRIVATE)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/qvsdm_converter.pc.in
                 ${PROJECT_BINARY_DIR}/package/${QVSDM_SDK_PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${QVSDM_SDK_PC_NAME}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
if(_qvsdm_sdk_libraries)
  # The record convention and a guide to building a converter on the halves.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/record-convention.md
                ${PROJECT_SOURCE_DIR}/docs/converter-sdk.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
if(TARGET qvsdm_pass)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/qvsdm_pass.pc.in
                 ${PROJECT_BINARY_DIR}/package/qvsdm_pass.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/qvsdm_pass.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
