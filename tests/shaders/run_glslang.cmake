# glslangValidator on one flattened stage; on failure also prints which file each
# source-string number in its messages ("ERROR: <string>:<line>: ...") is.
# DEFINES: comma-separated glslangValidator options (-DNAME,...).
string(REPLACE "," ";" DEFINES "${DEFINES}")
execute_process(COMMAND ${VALIDATOR} -S ${STAGE} -l ${DEFINES} ${FILE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  set(table "")
  if(EXISTS ${FILE}.files)
    file(READ ${FILE}.files table)
  endif()
  message(FATAL_ERROR "${out}${err}source strings:\n${table}")
endif()
