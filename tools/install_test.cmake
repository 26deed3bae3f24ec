# Installs the build into a scratch prefix, checks the files land where
# people look for them, and builds and runs a small host against the
# installed package: once through find_package, once through pkg-config.
# With CONVERTER_SOURCE, also builds and runs an outside converter against
# the installed converter halves, through both as well.
#   -DBUILD_DIR= -DWORK= -DHOST_SOURCE= -DC_COMPILER= -DGENERATOR=
#   [-DPKG_CONFIG=] [-DCONFIG=] [-DCONVERTER_SOURCE= -DCXX_COMPILER=]
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _status
                  OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _status EQUAL 0)
    string(REPLACE ";" " " _command "${ARGN}")
    message(FATAL_ERROR "${_command}\nfailed (${_status}):\n${_output}")
  endif()
  set(run_output "${_output}" PARENT_SCOPE)
endfunction()

set(_prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

set(_config)
if(CONFIG)
  set(_config --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${_prefix} ${_config})

# Where the files went: the library folder is the configured one (lib, or
# a multiarch folder under it).
file(GLOB_RECURSE _configs ${_prefix}/*/qvsdmConfig.cmake)
list(LENGTH _configs _count)
if(NOT _count EQUAL 1)
  message(FATAL_ERROR "expected one qvsdmConfig.cmake under ${_prefix}, found [${_configs}]")
endif()
get_filename_component(_libdir ${_configs} DIRECTORY)   # <libdir>/cmake/qvsdm
get_filename_component(_libdir ${_libdir} DIRECTORY)
get_filename_component(_libdir ${_libdir} DIRECTORY)
foreach(_file
    include/qvsdm.h
    include/qvsdm_pass.h
    bin/qvsdm-run
    bin/qvsdm-fontmap
    share/qvsdm/default.fontmap
    share/qvsdm/default-fontmap.txt)
  if(NOT EXISTS ${_prefix}/${_file})
    message(FATAL_ERROR "${_file} was not installed")
  endif()
endforeach()
foreach(_file libqvsdm.so libqvsdm_pass.so pkgconfig/qvsdm.pc pkgconfig/qvsdm_pass.pc
              cmake/qvsdm/qvsdmConfigVersion.cmake
              cmake/qvsdm/qvsdmTargets.cmake)
  if(NOT EXISTS ${_libdir}/${_file})
    message(FATAL_ERROR "${_file} is not in ${_libdir}")
  endif()
endforeach()

# The installed runner finds its library and the installed default map.
file(WRITE ${WORK}/one.sdr "put ParaBegin\nput Text \"x\"\nput ParaEnd\n")
run(${_prefix}/bin/qvsdm-run ${WORK}/one.sdr)
if(NOT run_output MATCHES "Text \"x\"" OR NOT run_output MATCHES "exit 0")
  message(FATAL_ERROR "the installed qvsdm-run printed:\n${run_output}")
endif()

# find_package
run(${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK}/with-cmake -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${_prefix} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK}/with-cmake)
file(GLOB_RECURSE _host ${WORK}/with-cmake/install_host ${WORK}/with-cmake/install_host.exe)
run(${_host})
file(GLOB_RECURSE _pass_host ${WORK}/with-cmake/install_pass_host)
if(NOT _pass_host)
  message(FATAL_ERROR "qvsdm::qvsdm_pass is not in the installed package")
endif()
file(GLOB_RECURSE _installed_fontmap ${_prefix}/share/qvsdm/default.fontmap)
run(${_pass_host} ${_installed_fontmap})

# pkg-config
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is not installed")
endif()
set(ENV{PKG_CONFIG_PATH} ${_libdir}/pkgconfig)
run(${PKG_CONFIG} --cflags qvsdm)
string(STRIP "${run_output}" _cflags)
run(${PKG_CONFIG} --libs qvsdm)
string(STRIP "${run_output}" _libs)
run(${PKG_CONFIG} --variable=defaultfontmap qvsdm)
string(STRIP "${run_output}" _fontmap)
separate_arguments(_cflags UNIX_COMMAND "${_cflags}")
separate_arguments(_libs UNIX_COMMAND "${_libs}")
run(${C_COMPILER} ${_cflags} -DQVSDM_FONTMAP="${_fontmap}" ${HOST_SOURCE}/host.c
    -o ${WORK}/host-pkg-config ${_libs} -Wl,-rpath,${_libdir})
run(${WORK}/host-pkg-config)
run(${PKG_CONFIG} --cflags --libs qvsdm_pass)
string(STRIP "${run_output}" _pass_flags)
separate_arguments(_pass_flags UNIX_COMMAND "${_pass_flags}")
run(${C_COMPILER} ${HOST_SOURCE}/pass_host.c -o ${WORK}/pass-host-pkg-config ${_pass_flags}
    -Wl,-rpath,${_libdir})
run(${WORK}/pass-host-pkg-config ${_installed_fontmap})

if(CONVERTER_SOURCE)
  foreach(_file include/qvsdm/rtf/rtf_reader.h include/qvsdm/html/html_writer.h
                include/qvsdm/text/text_writer.h include/qvsdm/common/byte_io.h
                include/qvsdm/common/record_convention.h
                share/doc/qvsdm/record-convention.md share/doc/qvsdm/converter-sdk.md)
    if(NOT EXISTS ${_prefix}/${_file})
      message(FATAL_ERROR "${_file} was not installed")
    endif()
  endforeach()
  foreach(_half rtf_reader html_writer text_writer)
    foreach(_file libqvsdm_${_half}.so.1 libqvsdm_${_half}.a pkgconfig/qvsdm_${_half}.pc)
      if(NOT EXISTS ${_libdir}/${_file})
        message(FATAL_ERROR "${_file} is not in ${_libdir}")
      endif()
    endforeach()
  endforeach()

  # Converts the document to text and to HTML; the text must be what it says.
  function(check_converter program)
    execute_process(COMMAND ${program} ${_installed_fontmap} text
                    INPUT_FILE ${CONVERTER_SOURCE}/document.rtf
                    OUTPUT_VARIABLE _text ERROR_VARIABLE _errors RESULT_VARIABLE _status)
    file(READ ${CONVERTER_SOURCE}/document.txt _expected)
    if(NOT _status EQUAL 0 OR NOT _text STREQUAL _expected)
      message(FATAL_ERROR "${program} (text) exited ${_status} and wrote:\n${_text}\n${_errors}")
    endif()
    execute_process(COMMAND ${program} ${_installed_fontmap} html
                    INPUT_FILE ${CONVERTER_SOURCE}/document.rtf
                    OUTPUT_VARIABLE _html ERROR_VARIABLE _errors RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0 OR NOT _html MATCHES "<html" OR NOT _html MATCHES "Second paragraph")
      message(FATAL_ERROR "${program} (html) exited ${_status} and wrote:\n${_html}\n${_errors}")
    endif()
  endfunction()

  run(${CMAKE_COMMAND} -S ${CONVERTER_SOURCE} -B ${WORK}/converter -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${_prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      -DCMAKE_BUILD_TYPE=Release)
  run(${CMAKE_COMMAND} --build ${WORK}/converter)
  foreach(_name converter converter_static)
    file(GLOB_RECURSE _program ${WORK}/converter/${_name})
    if(NOT _program)
      message(FATAL_ERROR "the outside converter ${_name} was not built")
    endif()
    check_converter(${_program})
  endforeach()

  # The conversion library: its header and library, through find_package
  # and pkg-config; no warning, so it found the default font map itself.
  if(NOT EXISTS ${_prefix}/include/qvsdm/convert_api/qvsdm_convert.h OR
     NOT EXISTS ${_prefix}/include/qvsdm/convert_api/conversion_api.h)
    message(FATAL_ERROR "the conversion headers were not installed")
  endif()
  function(check_conversion program)
    execute_process(COMMAND ${program} ${CONVERTER_SOURCE}/document.rtf
                    OUTPUT_VARIABLE _text ERROR_VARIABLE _errors RESULT_VARIABLE _status)
    file(READ ${CONVERTER_SOURCE}/document.txt _expected)
    if(NOT _status EQUAL 0 OR NOT _text STREQUAL _expected OR NOT _errors STREQUAL "")
      message(FATAL_ERROR "${program} exited ${_status} and wrote:\n${_text}\n${_errors}")
    endif()
  endfunction()
  file(GLOB_RECURSE _conversion_host ${WORK}/converter/conversion_host)
  check_conversion(${_conversion_host})
  run(${PKG_CONFIG} --cflags --libs qvsdm_convert)
  string(STRIP "${run_output}" _conversion_flags)
  separate_arguments(_conversion_flags UNIX_COMMAND "${_conversion_flags}")
  run(${C_COMPILER} ${CONVERTER_SOURCE}/conversion_host.c -o ${WORK}/conversion-pkg-config
      ${_conversion_flags} -Wl,-rpath,${_libdir})
  check_conversion(${WORK}/conversion-pkg-config)

  run(${PKG_CONFIG} --cflags --libs qvsdm_rtf_reader qvsdm_html_writer qvsdm_text_writer)
  string(STRIP "${run_output}" _sdk_flags)
  separate_arguments(_sdk_flags UNIX_COMMAND "${_sdk_flags}")
  run(${CXX_COMPILER} -std=c++20 ${CONVERTER_SOURCE}/converter.cpp -o ${WORK}/converter-pkg-config
      ${_sdk_flags} -Wl,-rpath,${_libdir})
  check_converter(${WORK}/converter-pkg-config)

  # The DOCX reader half (with DOCX_DOCUMENT, a package whose text starts
  # "Hello, bold and italic double"): shared, static and through pkg-config.
  if(DOCX_DOCUMENT)
    foreach(_file include/qvsdm/docx/docx_reader.h include/qvsdm/common/record_convention_docx.h
                  include/qvsdm/common/engine_handle.h)
      if(NOT EXISTS ${_prefix}/${_file})
        message(FATAL_ERROR "${_file} was not installed")
      endif()
    endforeach()
    foreach(_file libqvsdm_docx_reader.so.1 libqvsdm_docx_reader.a pkgconfig/qvsdm_docx_reader.pc)
      if(NOT EXISTS ${_libdir}/${_file})
        message(FATAL_ERROR "${_file} is not in ${_libdir}")
      endif()
    endforeach()
    function(check_docx_converter program)
      foreach(_kind text html)
        execute_process(COMMAND ${program} ${_installed_fontmap} ${_kind} ${DOCX_DOCUMENT}
                        OUTPUT_VARIABLE _out ERROR_VARIABLE _errors RESULT_VARIABLE _status)
        if(NOT _status EQUAL 0 OR NOT _out MATCHES "Hello, " OR NOT _out MATCHES "after page")
          message(FATAL_ERROR "${program} (${_kind}) exited ${_status} and wrote:\n${_out}\n${_errors}")
        endif()
      endforeach()
      if(NOT _out MATCHES "<html")
        message(FATAL_ERROR "${program} wrote no page:\n${_out}")
      endif()
    endfunction()
    foreach(_name docx_converter docx_converter_static)
      file(GLOB_RECURSE _program ${WORK}/converter/${_name})
      if(NOT _program)
        message(FATAL_ERROR "the outside converter ${_name} was not built")
      endif()
      check_docx_converter(${_program})
    endforeach()
    # The shared DOCX reader stands alone: no symbol of libzip, expat or
    # the RTF reader it carries is left for its user to bring.
    run(${PKG_CONFIG} --cflags --libs qvsdm_docx_reader qvsdm_html_writer qvsdm_text_writer)
    string(STRIP "${run_output}" _docx_flags)
    separate_arguments(_docx_flags UNIX_COMMAND "${_docx_flags}")
    run(${CXX_COMPILER} -std=c++20 ${CONVERTER_SOURCE}/docx_converter.cpp
        -o ${WORK}/docx-converter-pkg-config ${_docx_flags} -Wl,-rpath,${_libdir} -Wl,--no-undefined)
    check_docx_converter(${WORK}/docx-converter-pkg-config)
  endif()
endif()
message(STATUS "installed package works through find_package and pkg-config")
