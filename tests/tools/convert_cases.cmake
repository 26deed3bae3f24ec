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
    "unwritable output|2|good.rtf: error: cannot [a-z]+ |${INPUTS}/good.rtf,-o,/dev/null/x.html"
    "unwritable batch folder|2|cannot make the output folder|${INPUTS}/good.rtf,${INPUTS}/second.rtf,-o,/dev/null/x"
    "unknown format|2|--to takes html, text, markdown, records or structure|--to,pdf,${INPUTS}/good.rtf"
    "unknown option|2|unknown option --frobnicate|--frobnicate,${INPUTS}/good.rtf"
    "bad worker count|2|-j takes|-j,0,${INPUTS}/good.rtf"
    "a value attached to a flag|2|--stats takes no value|--stats=yes,${INPUTS}/good.rtf"
    "values attached with =|0|^$|--to=text,--jobs=2,${INPUTS}/good.rtf,--output=attached.txt"
    "several inputs to standard output|2|need -o FOLDER|${INPUTS}/good.rtf,${INPUTS}/second.rtf"
    "two inputs onto one output|2|would both be written|${INPUTS}/good.rtf,${INPUTS}/good.rtf,-o,both"
    "missing font map|2|^qvsdm-convert: the font map nowhere.fontmap cannot be opened[^\n]*-43\\)\n$|--fontmap,nowhere.fontmap,${INPUTS}/good.rtf")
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
  # Stopped by a signal while its input is still coming, its temporary
  # output already made: neither the output nor the temporary file is left.
  # The input is a FIFO that sends the start of a document (more than the
  # tool looks at to classify it) and stays open; the signal comes once
  # the temporary file is seen.
  find_program(_shell sh REQUIRED)
  set(_command "mkfifo in.rtf || exit 1
    exec 3<>in.rtf
    { printf '{\\\\rtf1 '; head -c 20000 /dev/zero | tr '\\\\0' a; } >&3
    '${TOOL}' in.rtf -o out.html & tool=$!
    for attempt in $(seq 1200); do
      ls -A | grep -q '^\\.out.html.' && break
      sleep 0.05
    done
    ls -A | grep -q '^\\.out.html.' && echo temporary-seen
    kill -TERM $tool; wait $tool; echo status=$?
    exec 3>&-
    rm in.rtf")
  execute_process(COMMAND ${_shell} -c "${_command}" OUTPUT_VARIABLE _out ERROR_VARIABLE _err
                  WORKING_DIRECTORY ${_work} TIMEOUT 60)
  if(NOT _out MATCHES "temporary-seen\nstatus=143")
    fail("not ended by the signal: ${_out} ${_err}")
  endif()
  file(GLOB _left LIST_DIRECTORIES false "${_work}/*" "${_work}/.*")
  if(_left)
    fail("files left behind: ${_left}")
  endif()

elseif(CASE STREQUAL "worker_killed")
  # A worker killed in the middle of a file: that file fails, its temporary
  # output is cleaned up, the others are converted.  The slow input is a
  # FIFO that sends the start of a document and then stays open, so its
  # worker waits for more until it is killed; the kill comes once the other
  # file is done and that worker is seen holding the FIFO, not after a
  # guessed pause.
  find_program(_shell sh REQUIRED)
  set(_command "mkfifo slow.rtf || exit 1
    exec 3<>slow.rtf
    printf '{\\\\rtf1 Slow' >&3
    '${TOOL}' --to text -j 2 -o out slow.rtf '${INPUTS}/good.rtf' 2>err.txt & tool=$!
    victim=
    for attempt in $(seq 1000); do
      # The tool's children, whichever of its threads made them.
      for stat in /proc/[0-9]*/stat; do
        set -- $(cat $stat 2>/dev/null)
        [ \"$4\" = \"$tool\" ] || continue
        ls -l /proc/$1/fd 2>/dev/null | grep -q 'slow.rtf$' && victim=$1
      done
      [ -n \"$victim\" ] && [ -e out/good.txt ] && break
      sleep 0.05
    done
    if [ -n \"$victim\" ]; then
      kill -KILL $victim
    else
      # Never wait for ever: say what was seen, and end the tool.
      echo \"no worker was seen holding slow.rtf; out: $(ls out 2>&1)\"
      kill -KILL $tool
    fi
    wait $tool; echo status=$?
    exec 3>&-")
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
  # The page, whole, against its golden file (the update target rewrites
  # it: read the diff).
  run(html ARGS --to html ${INPUTS}/good.rtf OUTPUT_FILE ${_work}/good.html)
  if(UPDATE)
    file(COPY_FILE ${_work}/good.html ${GOLDENS}/good.html)
    message(STATUS "wrote ${GOLDENS}/good.html")
  endif()
  file(READ ${_work}/good.html html_out)
  file(READ ${GOLDENS}/good.html _expected_page)
  if(NOT html_rc EQUAL 0 OR NOT html_out STREQUAL _expected_page)
    fail("html: exit ${html_rc}, the page differs: diff ${_work}/good.html ${GOLDENS}/good.html")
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

  # -r: the documents of a folder and its subfolders, found by name (.rtf,
  # .rtf.gz, .docx and the other DOCX kinds, in any case), hidden ones left
  # out; each output in the same place under the output folder.
  set(_tree ${_work}/tree)
  file(MAKE_DIRECTORY ${_tree}/sub/deeper ${_tree}/.hidden ${_tree}/empty)
  file(COPY_FILE ${INPUTS}/good.rtf ${_tree}/good.rtf)
  file(COPY_FILE ${INPUTS}/second.rtf ${_tree}/sub/second.rtf)
  file(COPY_FILE ${INPUTS}/good.rtf.gz ${_tree}/sub/deeper/zipped.rtf.gz)
  file(COPY_FILE ${INPUTS}/document.docx ${_tree}/sub/Word.DOCX)
  file(COPY_FILE ${INPUTS}/not_rtf.txt ${_tree}/sub/notes.txt)
  file(COPY_FILE ${INPUTS}/good.rtf ${_tree}/.hidden/hidden.rtf)
  file(COPY_FILE ${INPUTS}/good.rtf ${_tree}/.dotted.rtf)
  run(tree ARGS -r --to text -j 2 -o tree-out tree ${INPUTS}/third.rtf)
  if(NOT tree_rc EQUAL 0 OR NOT tree_err MATCHES "5 of 5 files converted\n$")
    fail("-r: exit ${tree_rc}: ${tree_err}")
  endif()
  file(GLOB_RECURSE _tree_outputs RELATIVE ${_work}/tree-out LIST_DIRECTORIES false
       "${_work}/tree-out/*")
  list(SORT _tree_outputs)
  set(_tree_expected good.txt sub/Word.txt sub/deeper/zipped.txt sub/second.txt third.txt)
  if(NOT _tree_outputs STREQUAL _tree_expected)
    fail("-r: the outputs are ${_tree_outputs}, not ${_tree_expected}")
  endif()
  if(EXISTS ${_work}/tree-out/sub/second.txt)
    file(READ ${_work}/tree-out/sub/second.txt _second)
    if(NOT _second STREQUAL "Second document.\n")
      fail("-r: sub/second.txt: ${_second}")
    endif()
  endif()
  # The command line is checked first: no output folder, or two pages whose
  # pictures would share one folder, leave nothing behind.
  file(MAKE_DIRECTORY ${_work}/clash/a ${_work}/clash/b)
  file(COPY_FILE ${INPUTS}/picture.rtf ${_work}/clash/a/page.rtf)
  file(COPY_FILE ${INPUTS}/good.rtf ${_work}/clash/b/page.rtf)
  run(clash ARGS -r -o clash-out --image-dir clash-images clash)
  if(NOT clash_rc EQUAL 2 OR NOT clash_err MATCHES "would share the picture folder"
     OR EXISTS ${_work}/clash-out OR EXISTS ${_work}/clash-images)
    fail("-r, one picture folder for two pages: exit ${clash_rc}: ${clash_err}")
  endif()
  run(no_output ARGS -r tree)
  if(NOT no_output_rc EQUAL 2 OR NOT no_output_err MATCHES "-r needs -o FOLDER")
    fail("-r without -o: exit ${no_output_rc}: ${no_output_err}")
  endif()
  run(nothing ARGS -r -o nothing-out tree/empty)
  if(NOT nothing_rc EQUAL 2 OR NOT nothing_err MATCHES "no documents to convert"
     OR EXISTS ${_work}/nothing-out)
    fail("-r on a folder without documents: exit ${nothing_rc}: ${nothing_err}")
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
  # A batch ends with the totals of its converted files (over workers and
  # without), after the summary; a failed file adds nothing.
  file(SIZE ${INPUTS}/good.rtf _good_size)
  file(SIZE ${_work}/long.rtf _long_size)
  math(EXPR _total "${_good_size} + ${_long_size}")
  foreach(_jobs 1 3)
    run(batch ARGS --stats -j ${_jobs} --to text -o totals${_jobs} ${INPUTS}/good.rtf long.rtf ${INPUTS}/not_rtf.txt)
    if(NOT batch_err MATCHES "2 of 3 files converted; 1 failed:\n[^\n]*\nqvsdm-convert: stats: 2 files, [0-9.]+ s elapsed, [0-9.]+ s converting, ${_total} input bytes, ([0-9]+) records, ([0-9]+) bytes spilled, peak memory [0-9]+ KiB\n$")
      fail("batch totals with -j ${_jobs}: ${batch_err}")
    elseif(NOT CMAKE_MATCH_2 EQUAL _spilled)
      fail("batch totals with -j ${_jobs}: ${CMAKE_MATCH_2} bytes spilled, not ${_spilled}")
    endif()
  endforeach()

elseif(CASE STREQUAL "outputs")
  # Only a regular file (or a new path) is replaced through a temporary
  # file: a device or a FIFO is written where it is, a link is followed and
  # the file it names replaced, a descriptor's path writes to it.
  find_program(_shell sh REQUIRED)
  # /dev/null, unless something else on the machine has already replaced
  # it with a file: then another device that takes writes.
  set(_device /dev/null)
  execute_process(COMMAND ${_shell} -c "[ -c /dev/null ]" RESULT_VARIABLE _is_device)
  if(NOT _is_device EQUAL 0)
    message(STATUS "/dev/null is not a device on this machine: /dev/zero stands in")
    set(_device /dev/zero)
  endif()
  execute_process(COMMAND ${_shell} -c "'${TOOL}' '${INPUTS}/good.rtf' -o ${_device}; echo status=$?; ls -l ${_device}"
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err WORKING_DIRECTORY ${_work} TIMEOUT 60)
  if(NOT _out MATCHES "status=0\n" OR NOT _out MATCHES "\nc[^\n]*${_device}")
    fail("${_device}: ${_out} ${_err}")
  endif()
  # /dev/stdout is the tool's standard output, wherever that goes.
  execute_process(COMMAND ${_shell} -c "'${TOOL}' --to text '${INPUTS}/good.rtf' -o /dev/stdout | cat"
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err WORKING_DIRECTORY ${_work} TIMEOUT 60)
  if(NOT _out STREQUAL "Hello bold world.\nSecond\tline.\n")
    fail("/dev/stdout through a pipe: '${_out}' ${_err}")
  endif()
  # A FIFO with a reader: the reader gets the output, the FIFO stays.
  execute_process(COMMAND ${_shell} -c "mkfifo pipe && { cat pipe >from-pipe.txt & }
      '${TOOL}' --to text '${INPUTS}/good.rtf' -o pipe; echo status=$?; wait
      [ -p pipe ] && echo still-a-fifo"
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err WORKING_DIRECTORY ${_work} TIMEOUT 60)
  file(READ ${_work}/from-pipe.txt _piped)
  if(NOT _out MATCHES "status=0\nstill-a-fifo" OR NOT _piped STREQUAL "Hello bold world.\nSecond\tline.\n")
    fail("a FIFO: ${_out} ${_err} '${_piped}'")
  endif()
  # A link to a file: the file is replaced, the link stays a link; a link to
  # a path that does not exist yet makes that file.
  file(WRITE ${_work}/target.txt "old\n")
  file(CREATE_LINK target.txt ${_work}/link.txt SYMBOLIC)
  file(MAKE_DIRECTORY ${_work}/elsewhere)
  file(CREATE_LINK elsewhere/new.txt ${_work}/dangling.txt SYMBOLIC)
  run(linked ARGS ${INPUTS}/good.rtf -o link.txt)
  run(dangling ARGS ${INPUTS}/good.rtf -o dangling.txt)
  file(READ ${_work}/target.txt _target)
  if(NOT linked_rc EQUAL 0 OR NOT IS_SYMLINK ${_work}/link.txt OR
     NOT _target STREQUAL "Hello bold world.\nSecond\tline.\n")
    fail("a link: exit ${linked_rc} ${linked_err}; target.txt holds '${_target}'")
  endif()
  if(NOT dangling_rc EQUAL 0 OR NOT IS_SYMLINK ${_work}/dangling.txt OR
     NOT EXISTS ${_work}/elsewhere/new.txt)
    fail("a link to a new file: exit ${dangling_rc} ${dangling_err}")
  endif()
  leftovers(${_work} _left)
  leftovers(${_work}/elsewhere _left_there)
  if(_left OR _left_there)
    fail("temporary files left behind: ${_left} ${_left_there}")
  endif()
  # A failed conversion through a link leaves the file it names as it was.
  run(failed ARGS ${INPUTS}/not_rtf.txt -o link.txt)
  file(READ ${_work}/target.txt _kept)
  if(NOT failed_rc EQUAL 2 OR NOT _kept STREQUAL _target)
    fail("a failure through a link: exit ${failed_rc}, target.txt holds '${_kept}'")
  endif()
  # A full device fails with its error.
  run(full ARGS ${INPUTS}/good.rtf -o /dev/full)
  if(NOT full_rc EQUAL 2 OR NOT full_err MATCHES "cannot write /dev/full: No space left on device")
    fail("/dev/full: exit ${full_rc}: ${full_err}")
  endif()

elseif(CASE STREQUAL "names")
  # A file name with a newline, a terminal escape or bytes that are not
  # UTF-8 is shown quoted and escaped: no message line is forged, in a single
  # conversion, in a batch's messages and in its summary.
  string(ASCII 27 _escape)
  # (No bracket in it: CMake's lists would take it for one of theirs.)
  set(_name "forged\nx.rtf:0: error: fake${_escape}c.rtf")
  file(COPY_FILE ${INPUTS}/not_rtf.txt "${_work}/${_name}")
  run(single ARGS "${_name}")
  set(_shown "'forged\\\\nx.rtf:0: error: fake\\\\x1Bc.rtf'")
  if(NOT single_rc EQUAL 2 OR NOT single_err MATCHES "^${_shown}:0: error: [^\n]*\n$")
    fail("one file: exit ${single_rc}: ${single_err}")
  endif()
  run(batch ARGS -j 2 -o out "${_name}" ${INPUTS}/good.rtf)
  string(REGEX MATCHALL "\n" _lines "${batch_err}")
  list(LENGTH _lines _line_count)
  if(NOT batch_rc EQUAL 2 OR NOT _line_count EQUAL 3 OR
     NOT batch_err MATCHES "^${_shown}:0: error: [^\n]*\nqvsdm-convert: 1 of 2 files converted; 1 failed:\n  ${_shown}\n$")
    fail("a batch: exit ${batch_rc}: ${batch_err}")
  endif()
  if(batch_err MATCHES "${_escape}")
    fail("an escape reached the terminal: ${batch_err}")
  endif()
  # Bytes that are not UTF-8 are shown as such (CMake cannot spell such a
  # name: the shell makes it), a quote is escaped, UTF-8 stays.
  find_program(_shell sh REQUIRED)
  execute_process(COMMAND ${_shell} -c "name=$(printf 'caf\\351.rtf'); cp '${INPUTS}/not_rtf.txt' \"$name\"; '${TOOL}' \"$name\""
                  ERROR_VARIABLE _latin WORKING_DIRECTORY ${_work} TIMEOUT 60)
  if(NOT _latin MATCHES "^'caf\\\\xE9.rtf':0: error: ")
    fail("a Latin-1 name: ${_latin}")
  endif()
  file(COPY_FILE ${INPUTS}/not_rtf.txt "${_work}/café it's.rtf")
  run(quote ARGS "café it's.rtf")
  if(NOT quote_err MATCHES "^'café it\\\\'s.rtf':0: error: ")
    fail("a quote in a name: ${quote_err}")
  endif()
  file(COPY_FILE ${INPUTS}/not_rtf.txt "${_work}/café.rtf")
  run(plain ARGS "café.rtf")
  if(NOT plain_err MATCHES "^café.rtf:0: error: ")
    fail("a plain UTF-8 name: ${plain_err}")
  endif()

elseif(CASE STREQUAL "font_maps")
  # A font map named with --fontmap must load: missing, cut short and
  # malformed maps each end the command with a message naming the map,
  # before any output exists.
  string(ASCII 7 _seven)
  file(WRITE ${_work}/short.fontmap "${_seven}")
  file(WRITE ${_work}/junk.fontmap "not a font map at all")
  set(_rows
    "missing|absent.fontmap|cannot be opened[^\n]*-43"
    "cut short|short.fontmap|is cut short or cannot be read \\(-1011\\)"
    "malformed|junk.fontmap|is not a font map or is malformed \\(-1012\\)")
  foreach(_row IN LISTS _rows)
    string(REPLACE "|" ";" _fields "${_row}")
    list(GET _fields 0 _label)
    list(GET _fields 1 _map)
    list(GET _fields 2 _pattern)
    foreach(_mode single batch)
      if(_mode STREQUAL "single")
        run(r ARGS --fontmap ${_map} ${INPUTS}/good.rtf -o ${_label}.html)
      else()
        run(r ARGS --fontmap ${_map} -j 2 -o ${_label}-out ${INPUTS}/good.rtf ${INPUTS}/second.rtf)
      endif()
      if(NOT r_rc EQUAL 2 OR NOT r_err MATCHES "^qvsdm-convert: the font map ${_map} ${_pattern}[^\n]*\n$")
        fail("${_label} (${_mode}): exit ${r_rc}: ${r_err}")
      endif()
    endforeach()
    if(EXISTS ${_work}/${_label}.html OR EXISTS ${_work}/${_label}-out)
      fail("${_label}: an output was made")
    endif()
  endforeach()
  # The program copied where no default map lies beside it or in its data
  # folder converts anyway, saying once that fonts are kept as named.
  file(MAKE_DIRECTORY ${_work}/lonely)
  file(COPY_FILE ${TOOL} ${_work}/lonely/qvsdm-convert)
  file(CHMOD ${_work}/lonely/qvsdm-convert PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(TOOL ${_work}/lonely/qvsdm-convert)
  run(lonely ARGS --to text ${INPUTS}/good.rtf)
  if(NOT EXISTS ${INSTALLED_FONTMAP})
    if(NOT lonely_rc EQUAL 0 OR NOT lonely_out STREQUAL "Hello bold world.\nSecond\tline.\n" OR
       NOT lonely_err MATCHES "^qvsdm-convert: warning: no default font map was found \\(looked for [^\n]*lonely/default.fontmap[^\n]*\\); fonts are kept as the documents name them\n$")
      fail("no default map: exit ${lonely_rc}: ${lonely_err}")
    endif()
    run(lonely_quiet ARGS --quiet --to text ${INPUTS}/good.rtf)
    if(NOT lonely_quiet_rc EQUAL 0 OR NOT lonely_quiet_err STREQUAL "")
      fail("no default map, quiet: exit ${lonely_quiet_rc}: ${lonely_quiet_err}")
    endif()
  endif()
  # A malformed default map is said too, and does not stop the conversion.
  file(COPY_FILE ${_work}/junk.fontmap ${_work}/lonely/default.fontmap)
  run(broken ARGS --to text ${INPUTS}/good.rtf)
  if(NOT broken_rc EQUAL 0 OR
     NOT broken_err MATCHES "^qvsdm-convert: warning: the default font map [^\n]*lonely/default.fontmap is not a font map or is malformed \\(-1012\\); fonts are kept")
    fail("a malformed default map: exit ${broken_rc}: ${broken_err}")
  endif()

elseif(CASE STREQUAL "input_kinds")
  # What is neither RTF nor DOCX is said what it is; gzip-compressed RTF is
  # read, and a DOCX goes to its reader, from a file or a pipe.
  run(docx ARGS --to text ${INPUTS}/document.docx)
  run(docx_piped ARGS --to text - INPUT_FILE ${INPUTS}/document.docx)
  if(NOT docx_rc EQUAL 0 OR NOT docx_piped_rc EQUAL 0 OR NOT docx_piped_out STREQUAL docx_out)
    fail("a DOCX: exit ${docx_rc} / ${docx_piped_rc}: ${docx_err} ${docx_piped_err}")
  endif()
  run(forced ARGS --from docx --to text ${INPUTS}/good.rtf)
  if(NOT forced_rc EQUAL 2 OR NOT forced_err MATCHES "error: ")
    fail("RTF read as DOCX: exit ${forced_rc}: ${forced_err}")
  endif()
  set(_rows
    "archive.zip|a zip archive"
    "word97.doc|a Word 97-2003 document"
    "workbook.xls|an OLE compound file \\(not a Word document\\)"
    "document.pdf|a PDF document"
    "page.html|an HTML page"
    "not_rtf.txt|plain text"
    "latin1.txt|plain text"
    "binary.bin|binary data"
    "text.txt.gz|gzip-compressed plain text")
  foreach(_row IN LISTS _rows)
    string(REPLACE "|" ";" _fields "${_row}")
    list(GET _fields 0 _file)
    list(GET _fields 1 _kind)
    run(r ARGS ${INPUTS}/${_file} -o out.html)
    if(NOT r_rc EQUAL 2 OR NOT r_err MATCHES "${_file}:0: error: the input is neither RTF nor DOCX: it is ${_kind}")
      fail("${_file}: exit ${r_rc}: ${r_err}")
    endif()
  endforeach()
  file(WRITE ${_work}/empty.rtf "")
  run(empty ARGS empty.rtf)
  if(NOT empty_rc EQUAL 2 OR NOT empty_err MATCHES "empty.rtf:0: error: the input is neither RTF nor DOCX: it is empty\n$")
    fail("empty: ${empty_rc} ${empty_err}")
  endif()
  if(EXISTS ${_work}/out.html)
    fail("a refused input left an output")
  endif()
  run(gzip ARGS --to text ${INPUTS}/good.rtf.gz)
  run(gzip_piped ARGS --to text INPUT_FILE ${INPUTS}/good.rtf.gz)
  if(NOT gzip_rc EQUAL 0 OR NOT gzip_out STREQUAL "Hello bold world.\nSecond\tline.\n" OR
     NOT gzip_piped_out STREQUAL gzip_out)
    fail("gzip-compressed RTF: exit ${gzip_rc}: '${gzip_out}' ${gzip_err} / '${gzip_piped_out}'")
  endif()
  # In a batch, the output of memo.rtf.gz is memo.txt; the page's title is
  # the document's name.
  run(gzip_batch ARGS --to text -o unpacked ${INPUTS}/good.rtf.gz ${INPUTS}/second.rtf)
  run(gzip_title ARGS ${INPUTS}/good.rtf.gz)
  if(NOT gzip_batch_rc EQUAL 0 OR NOT EXISTS ${_work}/unpacked/good.txt OR
     NOT gzip_title_out MATCHES "<title>good</title>")
    fail("gzip in a batch: exit ${gzip_batch_rc}: ${gzip_batch_err}")
  endif()
  run(cut ARGS --to text ${INPUTS}/cut.rtf.gz -o cut.txt)
  if(NOT cut_rc EQUAL 2 OR NOT cut_err MATCHES "cut.rtf.gz[:0-9]*: error: [^\n]*the gzip data is cut off" OR
     EXISTS ${_work}/cut.txt)
    fail("cut-off gzip: exit ${cut_rc}: ${cut_err}")
  endif()
  # A closed standard input is a read error, also when the output file
  # would otherwise take its descriptor.
  find_program(_shell sh REQUIRED)
  execute_process(COMMAND ${_shell} -c "'${TOOL}' - -o closed.html <&-; echo status=$?"
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err WORKING_DIRECTORY ${_work} TIMEOUT 60)
  if(NOT _out MATCHES "status=2" OR NOT _err STREQUAL "<stdin>: error: cannot read standard input: it is closed\n" OR
     EXISTS ${_work}/closed.html)
    fail("closed standard input: ${_out} ${_err}")
  endif()
  execute_process(COMMAND ${_shell} -c "'${TOOL}' --to text '${INPUTS}/good.rtf' >&-; echo status=$? >&2"
                  ERROR_VARIABLE _err WORKING_DIRECTORY ${_work} TIMEOUT 60)
  if(NOT _err MATCHES "cannot write standard output: it is closed\nstatus=2")
    fail("closed standard output: ${_err}")
  endif()

elseif(CASE STREQUAL "command_line")
  # A command line that cannot work makes nothing: no output folder, no
  # image folder.
  foreach(_arguments
      "--image-dir;images1;-o;made1;${INPUTS}/good.rtf;${INPUTS}/good.rtf"
      "--image-dir;images2;-o;made2;${INPUTS}/good.rtf;-"
      "--image-dir;images3;--fontmap;absent.fontmap;-o;made3;${INPUTS}/good.rtf;${INPUTS}/second.rtf")
    run(r ARGS ${_arguments})
    file(GLOB _made "${_work}/made*" "${_work}/images*")
    if(NOT r_rc EQUAL 2 OR _made)
      fail("${_arguments}: exit ${r_rc}, made ${_made}: ${r_err}")
    endif()
  endforeach()
  # The output's extension chooses the format when --to does not, and -t is
  # --to; a mismatch is an error.
  run(by_extension ARGS ${INPUTS}/good.rtf -o good.txt)
  file(READ ${_work}/good.txt _text)
  if(NOT by_extension_rc EQUAL 0 OR NOT _text STREQUAL "Hello bold world.\nSecond\tline.\n")
    fail(".txt: exit ${by_extension_rc}: '${_text}'")
  endif()
  run(htm ARGS ${INPUTS}/good.rtf -o good.HTM)
  file(READ ${_work}/good.HTM _page)
  run(records ARGS ${INPUTS}/good.rtf -o good.records)
  file(READ ${_work}/good.records _records)
  if(NOT _page MATCHES "^<!DOCTYPE html>" OR NOT _records MATCHES "^ +1000 Font ")
    fail(".HTM and .records: '${_page}' '${_records}'")
  endif()
  run(short ARGS -t text ${INPUTS}/good.rtf -o good.out)
  file(READ ${_work}/good.out _short)
  if(NOT short_rc EQUAL 0 OR NOT _short STREQUAL _text)
    fail("-t text: exit ${short_rc}: '${_short}'")
  endif()
  run(mismatch ARGS -t text ${INPUTS}/good.rtf -o page.html)
  if(NOT mismatch_rc EQUAL 2 OR NOT mismatch_err MATCHES "--to text does not match the output page.html" OR
     EXISTS ${_work}/page.html)
    fail("a mismatch: exit ${mismatch_rc}: ${mismatch_err}")
  endif()
  # No input named: standard input is read when it is not a terminal; on a
  # terminal (script(1) gives one) the usage is shown.
  find_program(_script script)
  if(_script)
    execute_process(COMMAND ${_script} -qec "'${TOOL}'; echo status=$?" /dev/null
                    OUTPUT_VARIABLE _terminal WORKING_DIRECTORY ${_work} TIMEOUT 60)
    if(NOT _terminal MATCHES "usage: qvsdm-convert" OR NOT _terminal MATCHES "status=2")
      fail("no input on a terminal: ${_terminal}")
    endif()
  endif()
  run(implied ARGS --to text INPUT_FILE ${INPUTS}/good.rtf)
  if(NOT implied_rc EQUAL 0 OR NOT implied_out STREQUAL _text)
    fail("standard input by default: exit ${implied_rc}: '${implied_out}' ${implied_err}")
  endif()
  # --quiet: no warnings and no summary; errors still.
  run(quiet ARGS --quiet -j 2 -o quiet ${INPUTS}/lost.rtf ${INPUTS}/good.rtf)
  if(NOT quiet_rc EQUAL 1 OR NOT quiet_err STREQUAL "")
    fail("--quiet: exit ${quiet_rc}: ${quiet_err}")
  endif()
  run(quiet_error ARGS -q ${INPUTS}/not_rtf.txt)
  if(NOT quiet_error_rc EQUAL 2 OR NOT quiet_error_err MATCHES "not_rtf.txt:0: error: ")
    fail("--quiet hides an error: ${quiet_error_err}")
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
