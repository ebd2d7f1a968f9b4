# quilo_add_test(<name> SOURCES ... [CONCURRENCY] [NEEDS_PLUGIN] [WRAPPER <script>]
#                [LABELS ...] [TIMEOUT <s>] [FLOOR <library>] [ENVIRONMENT <VAR=value>...])
#
# One GoogleTest executable per area, linked with quilo_core (or only the floor library FLOOR
# names, e.g. quilo_audio, for a test of that floor alone) and a shared main that brings up
# JUCE's message manager. CONCURRENCY marks tests that also run under ThreadSanitizer;
# NEEDS_PLUGIN marks tests that load the built bundle (skipped in sanitizer builds).
#
# Every GoogleTest case is a ctest test of its own, "<name>.<Suite>.<Case>", so a failure names
# its case; each carries the executable's labels, timeout and environment, and runs through its
# WRAPPER. The cases are listed when ctest starts (each executable once, through its wrapper),
# so the list always matches the built executable and a sanitizer's options apply to it too.
find_package(GTest REQUIRED)
include(GoogleTest)

if(NOT TARGET quilo_tests)
  # Builds every test executable (sanitizer builds build only this).
  add_custom_target(quilo_tests)
endif()

include(QuiloTestFixtures)
if(NOT TARGET quilo_test_support)
  add_library(quilo_test_support STATIC
    "${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/AllocationCounter.cpp")
  target_link_libraries(quilo_test_support PUBLIC quilo_test_fixtures GTest::gtest GTest::gmock)
endif()

function(quilo_add_test name)
  cmake_parse_arguments(QT "CONCURRENCY;NEEDS_PLUGIN" "WRAPPER;TIMEOUT;FLOOR" "SOURCES;LABELS;LIBS;ENVIRONMENT"
                        ${ARGN})

  if(QUILO_SANITIZE MATCHES "thread" AND NOT QT_CONCURRENCY)
    return()
  endif()
  if(QUILO_ONLY_CORE_TESTS AND QT_NEEDS_PLUGIN)
    return()
  endif()

  set(target "test_${name}")
  add_executable(${target} ${QT_SOURCES})
  if(NOT QT_FLOOR)
    set(QT_FLOOR quilo_core)
  endif()
  target_link_libraries(${target} PRIVATE quilo_test_support ${QT_FLOOR} ${QT_LIBS})
  add_dependencies(quilo_tests ${target})
  target_compile_definitions(${target} PRIVATE
    QUILO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUILO_BINARY_DIR="${CMAKE_BINARY_DIR}")

  set(labels ${QT_LABELS})
  if(QT_CONCURRENCY)
    list(APPEND labels concurrency)
  endif()
  if(NOT QT_TIMEOUT)
    set(QT_TIMEOUT 600)
  endif()

  quilo_discover_cases(${target} PREFIX ${name} WRAPPER "${QT_WRAPPER}" TIMEOUT ${QT_TIMEOUT}
                       LABELS ${labels} ENVIRONMENT ${QT_ENVIRONMENT})
endfunction()

# quilo_discover_cases(<target> PREFIX <name> [WRAPPER <script>] [TIMEOUT <s>] [FILTER <gtest filter>]
#                      [LABELS ...] [ENVIRONMENT <VAR=value>...])
#
# Registers each GoogleTest case of <target> as the ctest test "<name>.<Suite>.<Case>". The
# cases are listed when ctest starts (again only after the executable changed), through the
# wrapper, which also runs every case. ENVIRONMENT may hold generator expressions.
function(quilo_discover_cases target)
  cmake_parse_arguments(QD "" "PREFIX;WRAPPER;TIMEOUT;FILTER" "LABELS;ENVIRONMENT" ${ARGN})
  if(NOT QD_TIMEOUT)
    set(QD_TIMEOUT 600)
  endif()
  if(QD_WRAPPER)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR "${QD_WRAPPER}")
  endif()
  set(filter)
  if(QD_FILTER)
    set(filter TEST_FILTER "${QD_FILTER}")
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${QD_PREFIX}."
    TEST_LIST ${target}_TESTS
    ${filter}
    # Parameter values print as bytes (addresses among them): names use the parameter's name.
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120)
  # The cases' properties are set by a file that ctest reads after the listing: a list value
  # (several labels) cannot pass through gtest_discover_tests' PROPERTIES intact.
  set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(GENERATE OUTPUT "${properties_file}" CONTENT
    "foreach(quilo_case IN LISTS ${target}_TESTS)
  set_tests_properties(\"\${quilo_case}\" PROPERTIES TIMEOUT ${QD_TIMEOUT}
    LABELS [==[${QD_LABELS}]==] ENVIRONMENT [==[${QD_ENVIRONMENT}]==])
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_file}")
endfunction()
