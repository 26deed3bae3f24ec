# Installs the build into a scratch prefix, moves the prefix elsewhere and
# runs the installed tools from PATH (and through a link in another
# folder): each must find its library and its default font map in the tree
# it lies in, not where the build said it would be installed.
#   -DBUILD_DIR= -DWORK= -DINPUTS= -DSCRIPT= [-DCONFIG=]
cmake_minimum_required(VERSION 3.25)

set(_failures 0)
function(fail message)
  message(SEND_ERROR "relocated install: ${message}")
  set(_failures 1 PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(_config)
if(CONFIG)
  set(_config --config ${CONFIG})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/installed ${_config}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the install failed: ${_out}")
endif()
file(RENAME ${WORK}/installed ${WORK}/moved)
file(MAKE_DIRECTORY ${WORK}/links ${WORK}/elsewhere)
file(CREATE_LINK ${WORK}/moved/bin/qvsdm-convert ${WORK}/links/qvsdm-convert SYMBOLIC)

# Run from a folder of its own, with the moved bin folder (or the links)
# first on PATH.
foreach(_bin moved/bin links)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK}/${_bin}:$ENV{PATH}"
                          qvsdm-convert --to text ${INPUTS}/good.rtf
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err
                  WORKING_DIRECTORY ${WORK}/elsewhere TIMEOUT 60)
  if(NOT _rc EQUAL 0 OR NOT _err STREQUAL "" OR NOT _out STREQUAL "Hello bold world.\nSecond\tline.\n")
    fail("qvsdm-convert from ${_bin}: exit ${_rc}: ${_err} '${_out}'")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK}/moved/bin:$ENV{PATH}"
                        qvsdm-run ${SCRIPT}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err
                WORKING_DIRECTORY ${WORK}/elsewhere TIMEOUT 60)
if(NOT _rc EQUAL 0 OR NOT _err STREQUAL "")
  fail("qvsdm-run: exit ${_rc}: ${_err}")
endif()

# The conversion library finds the default map in the moved tree.
file(GLOB_RECURSE _conversion_library ${WORK}/moved/*/libqvsdm_convert.so.1)
if(_conversion_library)
  find_program(_python NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  execute_process(COMMAND ${_python} -c
      "import ctypes, sys; library = ctypes.CDLL(sys.argv[1]); found = ctypes.create_string_buffer(4096); library.qvsdmDefaultFontMap(found, 4096); print(found.value.decode())"
      ${_conversion_library}
      RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err
      WORKING_DIRECTORY ${WORK}/elsewhere TIMEOUT 60)
  string(STRIP "${_out}" _out)
  if(NOT _rc EQUAL 0 OR NOT _out MATCHES "^${WORK}/moved/.*share/qvsdm/default.fontmap$")
    fail("the moved conversion library found the font map '${_out}' (exit ${_rc}: ${_err})")
  endif()
endif()

if(_failures)
  message(FATAL_ERROR "relocated install: some checks failed")
endif()
