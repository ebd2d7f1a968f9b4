# JUCE 8 source tree. scripts/fetch-juce.sh puts Debian 13's JUCE 8.0.6 into the user's
# cache folder; contributors on other systems point QUILO_JUCE_DIR at any JUCE 8 tree.
set(_quilo_default_juce "$ENV{HOME}/.cache/quilo-deps/juce")
if(DEFINED ENV{QUILO_DEPS_DIR})
  set(_quilo_default_juce "$ENV{QUILO_DEPS_DIR}/juce")
endif()
set(QUILO_JUCE_DIR "${_quilo_default_juce}" CACHE PATH "Path to a JUCE 8 source tree")

if(NOT TARGET juce::juce_core)
  if(NOT EXISTS "${QUILO_JUCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No JUCE tree at ${QUILO_JUCE_DIR}. Run scripts/fetch-juce.sh "
                        "or set -DQUILO_JUCE_DIR=/path/to/JUCE")
  endif()
  add_subdirectory("${QUILO_JUCE_DIR}" "${CMAKE_BINARY_DIR}/_deps/juce" EXCLUDE_FROM_ALL)
endif()
