# Build constants that the log header, the system information and telemetry print.
# The revision comes from this tree's own git state at configure time.
set(QUILO_BUILD_HASH "00000000")
set(QUILO_BUILD_DIRTY "true")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=8 HEAD
                  WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                  OUTPUT_VARIABLE _hash OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _hash_rc ERROR_QUIET)
  if(_hash_rc EQUAL 0 AND _hash MATCHES "^[0-9a-f]+$")
    set(QUILO_BUILD_HASH "${_hash}")
    execute_process(COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=no
                    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                    OUTPUT_VARIABLE _status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_status STREQUAL "")
      set(QUILO_BUILD_DIRTY "false")
    endif()
  endif()
endif()

set(QUILO_CPU_NAME "${CMAKE_SYSTEM_PROCESSOR}")
if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  set(QUILO_PLATFORM_WORD "mac")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(QUILO_PLATFORM_WORD "windows")
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" QUILO_PLATFORM_WORD)
endif()

set(QUILO_PRODUCT_NAME "Quilo Plugin")
set(QUILO_PRODUCT_VERSION "${PROJECT_VERSION}")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/src/core/BuildInfo.h.in"
               "${CMAKE_BINARY_DIR}/generated/core/BuildInfo.h" @ONLY)
