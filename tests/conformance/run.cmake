# Feeds requests.jsonl to the conformance tool and compares its answers line by line.
execute_process(
  COMMAND ${TOOL}
  INPUT_FILE ${CASES}/requests.jsonl
  OUTPUT_VARIABLE actual
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kiv-conformance exited with ${status}")
endif()
file(READ ${CASES}/expected.jsonl expected)
if(NOT actual STREQUAL expected)
  file(WRITE ${OUTPUT} "${actual}")
  message(FATAL_ERROR "Answers differ from ${CASES}/expected.jsonl; actual answers in ${OUTPUT}\n"
                      "diff: diff ${CASES}/expected.jsonl ${OUTPUT}")
endif()
