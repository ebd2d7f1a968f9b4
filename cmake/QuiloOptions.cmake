# Build switches. Tests, benchmarks and tools are on by default only when this is the
# top-level project, so a parent project that adds this tree gets just quilo_core and the plug-in.
set(_quilo_top OFF)
if(PROJECT_IS_TOP_LEVEL)
  set(_quilo_top ON)
endif()

option(QUILO_BUILD_TESTS "Build the test suite" ${_quilo_top})
option(QUILO_BUILD_BENCHMARKS "Build the benchmarks" ${_quilo_top})
option(QUILO_BUILD_TOOLS "Build the developer tools (test host, generators)" ${_quilo_top})
option(QUILO_LIFECYCLE_PROBE
       "Give the plug-in's component the private interface the load/unload harness drives"
       ${QUILO_BUILD_TESTS})
option(QUILO_ONLY_CORE_TESTS
       "Sanitizer builds: only the in-process tests, no plug-in bundle or host tests" OFF)

set(QUILO_SERVICE_BASE_URL "https://service.quilo.invalid"
    CACHE STRING "Base URL of the vendor service (telemetry, catalogue)")

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()
