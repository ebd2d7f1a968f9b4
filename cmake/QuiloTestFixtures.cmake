# quilo_test_fixtures: the tests' own helpers that need no GoogleTest (the loopback HTTP server,
# the Ogg writers, the log capture, the comma locale, the scripted play head's header), for the
# tests and the benchmarks alike. The allocation counter and the test main stay in the tests'
# quilo_test_support: the counter replaces operator new in whatever links it. They stand on the
# ground floor only, so a test or benchmark of a lower floor links no more than that floor.
if(NOT TARGET quilo_test_fixtures)
  file(GLOB _quilo_fixture_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/*.cpp")
  list(FILTER _quilo_fixture_sources EXCLUDE REGEX "/(TestMain|AllocationCounter)\\.cpp$")
  add_library(quilo_test_fixtures STATIC
    ${_quilo_fixture_sources} "${CMAKE_SOURCE_DIR}/tests/net/OggFixture.cpp")
  target_include_directories(quilo_test_fixtures PUBLIC
    "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/net")
  target_link_libraries(quilo_test_fixtures PUBLIC quilo_core_base)
endif()
