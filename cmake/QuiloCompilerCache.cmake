# Use ccache when it is installed: the JUCE modules dominate a clean build and rarely change.
find_program(QUILO_CCACHE ccache)
if(QUILO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER "${QUILO_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${QUILO_CCACHE}")
endif()
