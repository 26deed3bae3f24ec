# dump, build and dump again: the map's bytes and its text must both come
# back unchanged.   -DFONTMAP= -DMAP= -DWORK= [-DEMULATOR=]
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${EMULATOR} ${FONTMAP} dump ${MAP}
                OUTPUT_FILE ${WORK}/first.txt RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "dump ${MAP} failed (${_status})")
endif()
execute_process(COMMAND ${EMULATOR} ${FONTMAP} build ${WORK}/first.txt -o ${WORK}/rebuilt.fontmap
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "building the dumped text failed (${_status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${MAP} ${WORK}/rebuilt.fontmap
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "the rebuilt map differs from ${MAP}")
endif()
execute_process(COMMAND ${EMULATOR} ${FONTMAP} dump ${WORK}/rebuilt.fontmap
                OUTPUT_FILE ${WORK}/second.txt RESULT_VARIABLE _status)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/first.txt ${WORK}/second.txt
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "the second dump differs from the first")
endif()
