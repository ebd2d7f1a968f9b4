# quilo_add_floor(<area> [BELOW <lower areas...>] [EXCLUDE <regex...>])
#
# One static library per area of src/ (src/<area>/*.cpp, recursively), named quilo_<area>
# (the ground floor, src/core, is quilo_core_base). A floor links only the floors below it, and
# it sees only its own folder: its include root (build/floors/<area>) holds a link to
# src/<area> alone, and the roots of the lower floors come with their libraries. So an
# #include of a higher floor does not compile, and a use of one does not link.
#
# Every floor compiles against the JUCE headers and definitions of quilo_build_settings.
function(quilo_add_floor area)
  cmake_parse_arguments(QF "" "" "BELOW;EXCLUDE" ${ARGN})

  set(target "quilo_${area}")
  if(area STREQUAL "core")
    set(target quilo_core_base)
  endif()

  set(src "${QUILO_SOURCE_ROOT}/${area}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${src}/*.cpp")
  foreach(regex ${QF_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${regex}")
  endforeach()

  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)

  set(root "${CMAKE_BINARY_DIR}/floors/${area}")
  file(MAKE_DIRECTORY "${root}")
  if(NOT IS_SYMLINK "${root}/${area}")
    file(CREATE_LINK "${src}" "${root}/${area}" SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC "${root}")

  set(lower)
  foreach(below ${QF_BELOW})
    if(below STREQUAL "core")
      list(APPEND lower quilo_core_base)
    else()
      list(APPEND lower "quilo_${below}")
    endif()
  endforeach()
  target_link_libraries(${target} PUBLIC quilo_build_settings ${lower})
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wno-unused-parameter>)
endfunction()
