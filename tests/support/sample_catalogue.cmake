# The sample catalogue in the tests: where its files lie, and a smoke test of the server that
# serves it for the demo. Included from this folder's CMakeLists.txt.
set_property(SOURCE sample_catalogue.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "HARVESTER_DEFAULT_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\"")

find_program(HARVESTER_PYTHON3 python3)
find_program(HARVESTER_CURL curl)
if(HARVESTER_PYTHON3 AND HARVESTER_CURL)
  add_test(NAME catalogue_server_smoke
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/catalogue_server_smoke.sh
      ${HARVESTER_PYTHON3} ${HARVESTER_CURL} ${PROJECT_SOURCE_DIR})
  set_tests_properties(catalogue_server_smoke PROPERTIES TIMEOUT 120)
  # The committed catalogue is what its script writes.
  add_test(NAME sample_catalogue_up_to_date
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sample_catalogue_check.sh
      ${HARVESTER_PYTHON3} ${PROJECT_SOURCE_DIR})
  set_tests_properties(sample_catalogue_up_to_date PROPERTIES TIMEOUT 120)
else()
  message(STATUS "python3 or curl missing: the catalogue server's smoke test is left out")
endif()
