# Warnings are errors in the project's own code, never in JUCE's or other libraries' sources:
# a warning that a change (or a merge) brings in fails the build where it appears. Switch off
# with -DQUILO_WARNINGS_AS_ERRORS=OFF to build through one while fixing it.
#
# quilo_own_warnings_as_errors() is called once every target exists. It walks the targets of
# this tree's directories (src/, tests/, bench/, tools/ and the top one). A target that compiles JUCE modules
# itself (the plug-in's shared code, its format wrappers, the test host) or another library's
# source files (the load/unload harness's VST3 SDK files) gets the flag on its own source files
# only; every other target for all it compiles. Other libraries' headers that warn are included
# as system headers.
# In a parent project that adds this tree, the default is off: its compiler may warn anew.
option(QUILO_WARNINGS_AS_ERRORS "Treat warnings in the project's own code as errors"
       ${PROJECT_IS_TOP_LEVEL})
set(_QUILO_WARNINGS_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
get_filename_component(_QUILO_WARNINGS_ROOT "${_QUILO_WARNINGS_ROOT}" ABSOLUTE)

function(_quilo_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _quilo_collect_targets("${sub}" sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(quilo_own_warnings_as_errors)
  if(NOT QUILO_WARNINGS_AS_ERRORS OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  # The directories this tree added (JUCE's, added from here too, lies outside it).
  set(root "${_QUILO_WARNINGS_ROOT}")
  get_property(targets DIRECTORY "${root}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${root}" PROPERTY SUBDIRECTORIES)
  foreach(dir IN LISTS subdirs)
    string(FIND "${dir}/" "${root}/" at)
    if(at EQUAL 0)
      _quilo_collect_targets("${dir}" dir_targets)
      list(APPEND targets ${dir_targets})
    endif()
  endforeach()

  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    # Mixed targets: those compiling JUCE modules (linked as JUCE's source libraries) or
    # another library's source files (outside this tree).
    get_target_property(links ${target} LINK_LIBRARIES)
    set(mixed FALSE)
    foreach(lib IN LISTS links)
      if(lib MATCHES "^juce::juce_" AND NOT lib MATCHES "^juce::juce_recommended")
        set(mixed TRUE)
      endif()
    endforeach()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(own)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      string(FIND "${path}" "${root}/" at)
      if(at EQUAL 0 AND NOT path MATCHES "/_deps/")
        list(APPEND own "${path}")
      else()
        set(mixed TRUE)
      endif()
    endforeach()
    if(NOT mixed)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:-Werror>)
    elseif(own)
      set_property(SOURCE ${own} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -Werror)
    endif()
  endforeach()
endfunction()
