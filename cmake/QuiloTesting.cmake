# quilo_add_test(<name> SOURCES ... [CONCURRENCY] [NEEDS_PLUGIN] [WRAPPER <script>]
#                [LABELS ...] [TIMEOUT <s>] [FLOOR <library>])
#
# One GoogleTest executable per area, linked with quilo_core (or only the floor library FLOOR
# names, e.g. quilo_audio, for a test of that floor alone) and a shared main that brings up
# JUCE's message manager. CONCURRENCY marks tests that also run under ThreadSanitizer;
# NEEDS_PLUGIN marks tests that load the built bundle (skipped in sanitizer builds).
find_package(GTest REQUIRED)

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
  cmake_parse_arguments(QT "CONCURRENCY;NEEDS_PLUGIN" "WRAPPER;TIMEOUT;FLOOR" "SOURCES;LABELS;LIBS" ${ARGN})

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

  set(command $<TARGET_FILE:${target}>)
  if(QT_WRAPPER)
    set(command "${QT_WRAPPER}" $<TARGET_FILE:${target}>)
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${QT_TIMEOUT})
endfunction()
