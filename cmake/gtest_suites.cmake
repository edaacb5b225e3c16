# Run at build time (cmake -P) after a test binary links: lists its tests and
# writes one CTest entry per test suite (a few long ones in shards), so a
# suite's shared set-up (test hosts, generated keys) runs once and each
# process start serves many tests.
# Each entry writes GoogleTest's JSON report, from which the test command
# counts the individual tests.
#
#   -DBINARY=<test binary> -DOUTPUT=<ctest file> -DLABEL=<label> -DRESULTS=<folder>
execute_process(COMMAND ${BINARY} --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 300)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${BINARY} --gtest_list_tests failed (${status}):\n${listing}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end in a dot, perhaps with a
  # comment naming a type parameter; test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)
# Suites whose tests together take several times as long as any other
# entry: each runs as this many entries, "<suite>/shard<i>of<n>", through
# GoogleTest's own sharding, so that none comes near the timeout on a loaded
# machine and the shards spread over the cores. Each writes its own report.
set(shard_counts "TransferE2e=4")
set(script "")
foreach(suite IN LISTS suites)
  # End-to-end suites (real servers and the qor-api tool) are the long ones:
  # a clean run without CTest's timings of an earlier run starts them first,
  # so none of them is left running alone at the end.
  set(cost 1)
  if(suite MATCHES "E2e$")
    set(cost 30)
  endif()
  set(shards 1)
  foreach(entry IN LISTS shard_counts)
    if(entry MATCHES "^(.*)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL suite)
      set(shards ${CMAKE_MATCH_2})
    endif()
  endforeach()
  foreach(index RANGE 1 ${shards})
    set(name "${suite}")
    set(environment "")
    if(shards GREATER 1)
      set(name "${suite}/shard${index}of${shards}")
      math(EXPR zero_based "${index} - 1")
      set(environment " ENVIRONMENT [==[GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${zero_based}]==]")
    endif()
    string(REPLACE "/" "_" file "${name}")
    string(APPEND script
      "add_test([==[${name}]==] [==[${BINARY}]==] [==[--gtest_filter=${suite}.*]==] "
      "[==[--gtest_output=json:${RESULTS}/${file}.json]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT 600 COST ${cost}${environment} "
      "LABELS [==[${LABEL}]==])\n")
  endforeach()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
