# Runs flatten_shaders on the fixtures: an error in an included file and one in
# the program after an include must be reported at their own file and line, and
# a missing include must fail naming the file and the line that includes it.
function(expect_match what text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: expected output matching \"${pattern}\", got:\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${FLATTEN} ${FIXTURES} ${OUT} broken_include.frag.glsl main_error.frag.glsl
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "flattening the fixtures failed:\n${err}")
endif()
file(READ ${OUT}/renderlib/shaders/ShaderSources.cpp cpp)
expect_match("file table" "${cpp}"
  "\"broken_include.frag.glsl\", \"common/first.glsl\", \"common/broken.glsl\"")

if(NOT VALIDATOR)
  message(FATAL_ERROR "glslangValidator not found: run scripts/install-deps.sh (Debian glslang-tools)")
endif()
execute_process(COMMAND ${VALIDATOR} -S frag ${OUT}/flat/broken_include.frag.glsl
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "a broken include compiled:\n${out}${err}")
endif()
# glslang prints "ERROR: <source string>:<line>: ...".
expect_match("error in an include" "${out}${err}" "ERROR: 2:3: 'undeclaredOnLineThree'")

execute_process(COMMAND ${VALIDATOR} -S frag ${OUT}/flat/main_error.frag.glsl
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "a broken program compiled:\n${out}${err}")
endif()
expect_match("error after an include" "${out}${err}" "ERROR: 0:6: 'undeclaredOnLineSix'")

execute_process(COMMAND ${FLATTEN} ${FIXTURES} ${OUT}/missing missing_include.frag.glsl
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "a missing include did not fail")
endif()
expect_match("missing include" "${err}"
  "missing_include.frag.glsl:3: error: included file \"common/not_there.glsl\" not found")
