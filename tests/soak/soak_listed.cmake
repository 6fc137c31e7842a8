# cmake -DCTEST=ctest -DBUILD=DIR -DEXPECTED=N -P soak_listed.cmake: the build
# lists N tests labelled soak.
execute_process(COMMAND ${CTEST} --test-dir ${BUILD} -N -L soak
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Total Tests: ([0-9]+)")
  message(FATAL_ERROR "ctest -N -L soak failed (${rc}):\n${out}")
endif()
if(NOT CMAKE_MATCH_1 EQUAL EXPECTED)
  message(FATAL_ERROR "${CMAKE_MATCH_1} soak tests listed, expected ${EXPECTED}:\n${out}")
endif()
message(STATUS "${CMAKE_MATCH_1} soak tests listed")
