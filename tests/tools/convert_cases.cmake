# Drives the built qvsdm-convert as a user would and checks what it leaves
# behind: exit statuses, messages, standard input and output, batch mode,
# output formats and files that appear only when complete.
#
#   cmake -DTOOL=qvsdm-convert -DINPUTS=dir -DWORK=dir -DCASE=name -P convert_cases.cmake
cmake_minimum_required(VERSION 3.25)

foreach(_required TOOL INPUTS WORK CASE)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "convert_cases.cmake needs -D${_required}=...")
  endif()
endforeach()

set(_work ${WORK}/${CASE})
file(REMOVE_RECURSE ${_work})
file(MAKE_DIRECTORY ${_work})

# Every check is an if() on variables (never on their text spliced into
# code, which quotes in an output would break) with a call of fail().
set_property(GLOBAL PROPERTY convert_failures 0)
function(fail message)
  message(SEND_ERROR "${CASE}: ${message}")
  get_property(_count GLOBAL PROPERTY convert_failures)
  math(EXPR _count "${_count} + 1")
  set_property(GLOBAL PROPERTY convert_failures ${_count})
endfunction()

# run(<name> ARGS ... [INPUT_FILE f] [OUTPUT_FILE f]): sets <name>_rc,
# <name>_out and <name>_err.
function(run name)
  cmake_parse_arguments(PARSE_ARGV 1 RUN "" "INPUT_FILE;OUTPUT_FILE" "ARGS")
  set(_extra)
  if(RUN_INPUT_FILE)
    list(APPEND _extra INPUT_FILE ${RUN_INPUT_FILE})
  endif()
  if(RUN_OUTPUT_FILE)
    list(APPEND _extra OUTPUT_FILE ${RUN_OUTPUT_FILE})
  else()
    list(APPEND _extra OUTPUT_VARIABLE _out)
  endif()
  execute_process(COMMAND ${TOOL} ${RUN_ARGS} ${_extra}
                  ERROR_VARIABLE _err RESULT_VARIABLE _rc
                  WORKING_DIRECTORY ${_work} TIMEOUT 120)
  set(${name}_rc "${_rc}" PARENT_SCOPE)
  set(${name}_out "${_out}" PARENT_SCOPE)
  set(${name}_err "${_err}" PARENT_SCOPE)
endfunction()

# Temporary files of the atomic writes start with a dot.
function(leftovers folder result)
  file(GLOB _hidden LIST_DIRECTORIES false "${folder}/.*")
  set(${result} "${_hidden}" PARENT_SCOPE)
endfunction()

if(CASE STREQUAL "exit_status")
  # Each row: name | expected status | regular expression for standard
  # error | the arguments, separated by commas.
  set(_rows
    "good|0|^$|${INPUTS}/good.rtf,-o,good.html"
    "lost content|1|:[0-9]+: warning: |${INPUTS}/lost.rtf,-o,lost.html"
    "not RTF|2|not_rtf.txt:[0-9]+: error: |${INPUTS}/not_rtf.txt,-o,not.html"
    "missing file|2|missing.rtf: error: cannot open|${INPUTS}/missing.rtf,-o,missing.html"
    "unwritable output|2|good.rtf: error: cannot create|${INPUTS}/good.rtf,-o,/dev/null/x.html"
    "unwritable batch folder|2|cannot make the output folder|${INPUTS}/good.rtf,${INPUTS}/second.rtf,-o,/dev/null/x"
    "no input|2|usage:|"
    "unknown format|2|--to takes html, text, markdown, records or structure|--to,pdf,${INPUTS}/good.rtf"
    "unknown option|2|unknown option --frobnicate|--frobnicate,${INPUTS}/good.rtf"
    "bad worker count|2|-j takes|-j,0,${INPUTS}/good.rtf"
    "a value attached to a flag|2|--stats takes no value|--stats=yes,${INPUTS}/good.rtf"
    "values attached with =|0|^$|--to=text,--jobs=2,${INPUTS}/good.rtf,--output=attached.txt"
    "several inputs to standard output|2|need -o FOLDER|${INPUTS}/good.rtf,${INPUTS}/second.rtf"
    "two inputs onto one output|2|would both be written|${INPUTS}/good.rtf,${INPUTS}/good.rtf,-o,both"
    "missing font map|2|cannot read the font map nowhere.fontmap|--fontmap,nowhere.fontmap,${INPUTS}/good.rtf")
  foreach(_row IN LISTS _rows)
    string(REPLACE "|" ";" _fields "${_row}")
    list(GET _fields 0 _name)
    list(GET _fields 1 _status)
    list(GET _fields 2 _pattern)
    list(LENGTH _fields _count)
    set(_arguments)
    if(_count GREATER 3)
      list(GET _fields 3 _arguments)
      string(REPLACE "," ";" _arguments "${_arguments}")
    endif()
    run(r ARGS ${_arguments})
    if(NOT r_rc STREQUAL _status)
      fail("${_name}: exit ${r_rc}, not ${_status} (stderr: ${r_err})")
    endif()
    if(NOT r_err MATCHES "${_pattern}")
      fail("${_name}: standard error does not match '${_pattern}': '${r_err}'")
    endif()
  endforeach()
  if(NOT EXISTS ${_work}/good.html)
    fail("a good conversion leaves no output")
  endif()
  if(NOT EXISTS ${_work}/lost.html)
    fail("a conversion that lost content leaves no output")
  endif()
  # The output has the permissions a new file gets (under umask 022), not
  # the owner-only ones of its temporary file.
  execute_process(COMMAND sh -c "umask 022 && '${TOOL}' '${INPUTS}/good.rtf' -o mode.html && stat -c %a mode.html"
                  OUTPUT_VARIABLE _mode WORKING_DIRECTORY ${_work})
  if(NOT _mode STREQUAL "644\n")
    fail("the output's mode is ${_mode}, not 644")
  endif()
  if(EXISTS ${_work}/not.html)
    fail("a failed conversion leaves an output")
  endif()
  leftovers(${_work} _left)
  if(_left)
    fail("temporary files left behind: ${_left}")
  endif()

  run(help ARGS --help)
  if(NOT help_rc EQUAL 0 OR NOT help_out MATCHES "Exit status")
    fail("--help: ${help_rc} ${help_out}")
  endif()
  run(version ARGS --version)
  if(NOT version_rc EQUAL 0 OR NOT version_out MATCHES "^qvsdm-convert [0-9]+\\.[0-9]+")
    fail("--version: ${version_out}")
  endif()

elseif(CASE STREQUAL "failure_keeps_old_output")
  # A failed conversion leaves an existing output as it was, not half
  # overwritten.
  file(WRITE ${_work}/kept.html "the previous output\n")
  run(r ARGS ${INPUTS}/not_rtf.txt -o kept.html)
  if(NOT r_rc EQUAL 2)
    fail("exit ${r_rc}")
  endif()
  file(READ ${_work}/kept.html _kept)
  if(NOT _kept STREQUAL "the previous output\n")
    fail("the old output changed: ${_kept}")
  endif()
  leftovers(${_work} _left)
  if(_left)
    fail("temporary files left behind: ${_left}")
  endif()
  # An output that is the input itself is refused before anything is written.
  file(COPY_FILE ${INPUTS}/good.rtf ${_work}/self.rtf)
  run(self ARGS self.rtf -o ./self.rtf)
  file(READ ${_work}/self.rtf _self)
  file(READ ${INPUTS}/good.rtf _good)
  if(NOT self_rc EQUAL 2 OR NOT self_err MATCHES "would replace the input" OR NOT _self STREQUAL _good)
    fail("the input as the output: exit ${self_rc}: ${self_err}")
  endif()

elseif(CASE STREQUAL "interrupted")
  # Stopped by a signal while its input is still coming: neither the output
  # nor its temporary file is left.
  find_program(_shell sh REQUIRED)
  set(_command "sleep 2 | '${TOOL}' - -o out.html & tool=$!; sleep 0.5; kill -TERM $tool; wait $tool; echo status=$?")
  execute_process(COMMAND ${_shell} -c "${_command}" OUTPUT_VARIABLE _out ERROR_VARIABLE _err
                  WORKING_DIRECTORY ${_work} TIMEOUT 60)
  if(NOT _out MATCHES "status=143")
    fail("not ended by the signal: ${_out} ${_err}")
  endif()
  file(GLOB _left LIST_DIRECTORIES false "${_work}/*" "${_work}/.*")
  if(_left)
    fail("files left behind: ${_left}")
  endif()

elseif(CASE STREQUAL "worker_killed")
  # A worker killed in the middle of a file: that file fails, its temporary
  # output is cleaned up, the others are converted.  The slow input is a
  # pipe that sends the start of a document and then waits.
  find_program(_shell sh REQUIRED)
  # The writer opens its end read-write, which never blocks, so nothing
  # hangs whatever the tool does.
  set(_command "mkfifo slow.rtf || exit 1
    (exec 3<>slow.rtf; printf '{\\\\rtf1 Slow' >&3; sleep 2) &
    '${TOOL}' --to text -j 2 -o out slow.rtf '${INPUTS}/good.rtf' 2>err.txt & tool=$!
    sleep 1
    for child in $(cat /proc/$tool/task/$tool/children); do kill -KILL $child; done
    wait $tool; echo status=$?")
  execute_process(COMMAND ${_shell} -c "${_command}" OUTPUT_VARIABLE _out ERROR_VARIABLE _err
                  WORKING_DIRECTORY ${_work} TIMEOUT 60)
  file(READ ${_work}/err.txt _messages)
  if(NOT _out MATCHES "status=2")
    fail("exit: ${_out} ${_err} ${_messages}")
  endif()
  if(NOT _messages MATCHES "slow.rtf: error: the worker converting it stopped \\(signal 9\\)")
    fail("no error for the killed worker's file: ${_messages}")
  endif()
  if(NOT EXISTS ${_work}/out/good.txt)
    fail("the other file was not converted: ${_messages}")
  endif()
  leftovers(${_work}/out _left)
  if(_left)
    fail("temporary files left behind: ${_left}")
  endif()

elseif(CASE STREQUAL "standard_streams")
  # - reads standard input and writes standard output; the result is the
  # one a file gives.
  run(piped ARGS - -o - --to text INPUT_FILE ${INPUTS}/good.rtf)
  if(NOT piped_rc EQUAL 0 OR NOT piped_out MATCHES "Hello bold world")
    fail("stdin to stdout: exit ${piped_rc}: ${piped_out} ${piped_err}")
  endif()
  run(default_out ARGS --to text - INPUT_FILE ${INPUTS}/good.rtf)
  if(NOT default_out_out STREQUAL piped_out)
    fail("standard output is not the default: ${default_out_out}")
  endif()
  run(file ARGS --to text ${INPUTS}/good.rtf -o good.txt)
  file(READ ${_work}/good.txt _file_text)
  if(NOT _file_text STREQUAL piped_out)
    fail("a file and a pipe differ: '${_file_text}' / '${piped_out}'")
  endif()
  run(bad ARGS - -o - INPUT_FILE ${INPUTS}/not_rtf.txt)
  if(NOT bad_rc EQUAL 2 OR NOT bad_err MATCHES "^<stdin>:[0-9]+: error: ")
    fail("not RTF on standard input: ${bad_rc} ${bad_err}")
  endif()

elseif(CASE STREQUAL "formats")
  run(text ARGS --to text ${INPUTS}/good.rtf)
  if(NOT text_out STREQUAL "Hello bold world.\nSecond\tline.\n")
    fail("text output: '${text_out}'")
  endif()
  run(records ARGS --to records ${INPUTS}/good.rtf)
  foreach(_pattern "\n +1 GroupBegin kind=1\n" " +100 Text \"Hello \"" " +1000 Font "
                   " +101 CharFormat [^\n]*attributeBits=0x1[^\n]*\n +100 Text \"bold\"")
    if(NOT records_out MATCHES "${_pattern}")
      fail("records: nothing matches '${_pattern}' in ${records_out}")
    endif()
  endforeach()
  string(REGEX MATCHALL "\n" _lines "${records_out}")
  string(REGEX MATCHALL "(^|\n) *[0-9]+ [A-Za-z0-9]+" _records "${records_out}")
  list(LENGTH _lines _line_count)
  list(LENGTH _records _record_count)
  if(NOT _line_count EQUAL _record_count)
    fail("records: ${_line_count} lines but ${_record_count} records")
  endif()
  run(html ARGS --to html ${INPUTS}/good.rtf)
  if(NOT html_out MATCHES "^<!DOCTYPE html>" OR NOT html_out MATCHES "</html>\n?$")
    fail("html: not a whole document: ${html_out}")
  endif()
  if(NOT html_out MATCHES "Hello" OR NOT html_out MATCHES "bold")
    fail("html: the text is missing: ${html_out}")
  endif()
  run(default ARGS ${INPUTS}/good.rtf)
  if(NOT default_out STREQUAL html_out)
    fail("html is not the default")
  endif()

elseif(CASE STREQUAL "batch")
  # Four inputs over three workers, one of them not RTF: the good ones are
  # converted, the bad one leaves nothing, the summary names it.
  run(r ARGS --to text -j 3 -o out ${INPUTS}/good.rtf ${INPUTS}/second.rtf
             ${INPUTS}/not_rtf.txt ${INPUTS}/third.rtf)
  if(NOT r_rc EQUAL 2)
    fail("exit ${r_rc}: ${r_err}")
  endif()
  if(NOT r_err MATCHES "not_rtf.txt:[0-9]+: error: ")
    fail("no error for the bad file: ${r_err}")
  endif()
  if(NOT r_err MATCHES "3 of 4 files converted; 1 failed:\n  [^\n]*not_rtf.txt\n")
    fail("summary: ${r_err}")
  endif()
  foreach(_name good second third)
    if(NOT EXISTS ${_work}/out/${_name}.txt)
      fail("${_name}.txt missing")
    endif()
  endforeach()
  file(READ ${_work}/out/second.txt _second)
  if(NOT _second STREQUAL "Second document.\n")
    fail("second.txt: ${_second}")
  endif()
  if(EXISTS ${_work}/out/not_rtf.txt)
    fail("the failed file has an output")
  endif()
  leftovers(${_work}/out _left)
  if(_left)
    fail("temporary files left behind: ${_left}")
  endif()
  if(r_err MATCHES "files/s")
    fail("a progress bar when standard error is no terminal")
  endif()

  run(all_good ARGS -j 2 -o all ${INPUTS}/good.rtf ${INPUTS}/second.rtf)
  if(NOT all_good_rc EQUAL 0 OR NOT all_good_err MATCHES "2 of 2 files converted\n$")
    fail("all good: exit ${all_good_rc}: ${all_good_err}")
  endif()
  if(NOT EXISTS ${_work}/all/good.html OR NOT EXISTS ${_work}/all/second.html)
    fail("the HTML outputs are missing")
  endif()
  # Content lost in one file, none failed: status 1, and the summary says so.
  run(lost ARGS -j 2 -o lost ${INPUTS}/good.rtf ${INPUTS}/lost.rtf)
  if(NOT lost_rc EQUAL 1 OR NOT lost_err MATCHES "2 of 2 files converted, 1 with content left out\n$")
    fail("content lost in a batch: exit ${lost_rc}: ${lost_err}")
  endif()
  # Pictures of several pages: a folder for each page that has any.
  run(pictures ARGS -j 2 -o pages --image-dir images ${INPUTS}/picture.rtf ${INPUTS}/good.rtf)
  if(NOT pictures_rc EQUAL 0)
    fail("pictures: exit ${pictures_rc}: ${pictures_err}")
  endif()
  file(GLOB _pictures LIST_DIRECTORIES false "${_work}/images/picture/*")
  list(LENGTH _pictures _picture_count)
  if(NOT _picture_count EQUAL 1 OR EXISTS ${_work}/images/good)
    fail("pictures: ${_picture_count} in images/picture; images/good is left empty or not")
  endif()
  file(READ ${_work}/pages/picture.html _page)
  if(NOT _page MATCHES "src=\"\\.\\./images/picture/")
    fail("pictures: the page does not refer to its folder: ${_page}")
  endif()
  # One input into an existing folder, and into one named with a slash.
  run(into ARGS --to records ${INPUTS}/third.rtf -o all)
  if(NOT into_rc EQUAL 0 OR NOT EXISTS ${_work}/all/third.records)
    fail("one input into a folder: ${into_rc} ${into_err}")
  endif()
  run(slash ARGS --to text ${INPUTS}/third.rtf -o new/)
  if(NOT slash_rc EQUAL 0 OR NOT EXISTS ${_work}/new/third.txt)
    fail("one input into a new folder: ${slash_rc} ${slash_err}")
  endif()

elseif(CASE STREQUAL "progress")
  # On a terminal (script(1) gives the run one) the bar counts the files
  # and ends cleared, with the summary after it.
  find_program(_script script)
  if(NOT _script)
    message(STATUS "script(1) is not installed: no terminal to show the bar on")
    return()
  endif()
  set(_command "'${TOOL}' -j 2 -o out '${INPUTS}/good.rtf' '${INPUTS}/second.rtf' '${INPUTS}/third.rtf' >/dev/null")
  execute_process(COMMAND ${_script} -qec "${_command}" /dev/null
                  OUTPUT_VARIABLE _terminal RESULT_VARIABLE _rc
                  WORKING_DIRECTORY ${_work} TIMEOUT 120)
  if(NOT _rc EQUAL 0)
    fail("exit ${_rc}: ${_terminal}")
  endif()
  string(ASCII 27 _escape)
  foreach(_pattern "\\] 1/3 files" "\\] 3/3 files  [0-9.]+ files/s  0:00 left"
                   "\r${_escape}\\[Kqvsdm-convert: 3 of 3 files converted")
    if(NOT _terminal MATCHES "${_pattern}")
      fail("the terminal shows no '${_pattern}': ${_terminal}")
    endif()
  endforeach()

elseif(CASE STREQUAL "stats")
  # One paragraph of 200 000 characters goes through one cycle, more than
  # the engine's record window holds: the rest of the cycle is spilled.
  string(REPEAT "0123456789" 20000 _long)
  file(WRITE ${_work}/long.rtf "{\\rtf1\\ansi ${_long}\\par}")
  run(r ARGS --stats --to text long.rtf -o long.txt)
  if(NOT r_rc EQUAL 0)
    fail("exit ${r_rc}: ${r_err}")
  endif()
  set(_stats "long.rtf: stats: [0-9.]+ s, ([0-9]+) input bytes, ([0-9]+) records, ([0-9]+) bytes spilled, peak memory ([0-9]+) KiB")
  if(r_err MATCHES "${_stats}")
    set(_records ${CMAKE_MATCH_2})
    set(_spilled ${CMAKE_MATCH_3})
    if(NOT _records GREATER 780)
      fail("only ${_records} records for 200 000 characters")
    endif()
    if(NOT _spilled GREATER 100000 OR NOT _spilled LESS 200000)
      fail("${_spilled} bytes spilled, not the part beyond the window")
    endif()
  else()
    fail("no stats line: ${r_err}")
  endif()
  # The same document where the engine cannot make its spool file: the
  # conversion fails with an error and leaves no output.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=/dev/null/x
                          ${TOOL} --to text long.rtf -o unspooled.txt
                  ERROR_VARIABLE _spool_err RESULT_VARIABLE _spool_rc
                  WORKING_DIRECTORY ${_work} TIMEOUT 120)
  if(NOT _spool_rc EQUAL 2 OR NOT _spool_err MATCHES "long.rtf:[0-9]+: error: ")
    fail("no spool file: exit ${_spool_rc}: ${_spool_err}")
  endif()
  file(GLOB _unspooled LIST_DIRECTORIES false "${_work}/*unspooled*")
  if(_unspooled)
    fail("a failed conversion left ${_unspooled}")
  endif()
  run(small ARGS --stats ${INPUTS}/good.rtf -o good.html)
  if(NOT small_err MATCHES ", 0 bytes spilled,")
    fail("a small document spilled: ${small_err}")
  endif()

elseif(CASE STREQUAL "example")
  # The README's example document against its expected page.
  run(r ARGS ${DOCUMENT} -o document.html)
  if(NOT r_rc EQUAL 0)
    fail("exit ${r_rc}: ${r_err}")
  endif()
  if(UPDATE AND EXISTS ${_work}/document.html)
    file(COPY_FILE ${_work}/document.html ${EXPECTED})
    message(STATUS "wrote ${EXPECTED}")
  else()
    file(READ ${_work}/document.html _actual)
    file(READ ${EXPECTED} _expected)
    if(NOT _actual STREQUAL _expected)
      fail("the page differs from ${EXPECTED}: diff ${_work}/document.html ${EXPECTED}")
    endif()
  endif()

else()
  message(FATAL_ERROR "no case named ${CASE}")
endif()

get_property(_failures GLOBAL PROPERTY convert_failures)
if(_failures GREATER 0)
  message(FATAL_ERROR "${CASE}: ${_failures} check(s) failed")
endif()
