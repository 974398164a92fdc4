# cmake -DPROGRAM=orvanta-service -P no_test_server.cmake: fails when the service's executable
# holds any of the test server's code.
execute_process(COMMAND nm -C ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm cannot read ${PROGRAM}")
endif()
if(symbols MATCHES "orvanta::service::(TestServer|TestClient|ConnectionWaker|RoutedExchange)")
  message(FATAL_ERROR "${PROGRAM} holds ${CMAKE_MATCH_0}: production must not link the test server")
endif()
message(STATUS "${PROGRAM}: none of the test server's code")
