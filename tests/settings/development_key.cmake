# Configures the project in scratch folders with each combination of market key and origin and
# checks which ones the configure refuses. Needs SOURCE, WORK, GENERATOR and COMPILER.
cmake_minimum_required(VERSION 3.25)
set(own_key "03cc21bc703b2e8d3dc8c35a75ebf9c1672094c1e65e0c0a8850be23e98858302e")
set(refusal "is the published development market key")

# name | expected outcome | settings (separated by commas)
set(cases
  "default-origin|accepted|"
  "other-origin|refused|-DKIV_MARKET_ORIGIN=https://market.example"
  "other-port|refused|-DKIV_MARKET_ORIGIN=https://market.kiv.example:8443"
  "other-origin-allowed|accepted|-DKIV_MARKET_ORIGIN=https://market.example,-DKIV_ALLOW_DEVELOPMENT_MARKET_KEY=ON"
  "other-origin-own-key|accepted|-DKIV_MARKET_ORIGIN=https://market.example,-DKIV_MARKET_PUBLIC_KEY=${own_key}"
)

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 expected)
  list(LENGTH fields count)
  set(settings "")
  if(count GREATER 2)
    list(GET fields 2 joined)
    string(REPLACE "," ";" settings "${joined}")
  endif()
  set(folder ${WORK}/${name})
  file(REMOVE_RECURSE ${folder})
  # A fresh folder: every case starts from the defaults, whatever this build was given.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${folder}" -G "${GENERATOR}"
            "-DCMAKE_CXX_COMPILER=${COMPILER}" -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF
            ${settings}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  file(REMOVE_RECURSE ${folder})
  string(FIND "${output}" "${refusal}" found)
  if(expected STREQUAL "refused" AND (status EQUAL 0 OR found EQUAL -1))
    string(APPEND failures "${name}: expected the development key refusal, got status ${status}:\n${output}\n")
  elseif(expected STREQUAL "accepted" AND NOT status EQUAL 0)
    string(APPEND failures "${name}: expected the configure to pass, got status ${status}:\n${output}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
