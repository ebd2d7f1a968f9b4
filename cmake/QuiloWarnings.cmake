# Warnings are errors in the project's own code, never in JUCE's or other libraries' sources:
# a warning that a change (or a merge) brings in fails the build where it appears. Switch off
# with -DQUILO_WARNINGS_AS_ERRORS=OFF to build through one while fixing it.
#
# quilo_own_warnings_as_errors() is called once every target exists. It walks the targets of
# the top directory and of src/, tests/, bench/ and tools/. A target that compiles JUCE modules
# itself (the plug-in's shared code, its format wrappers, the test host) or another library's
# source files (the load/unload harness's VST3 SDK files) gets the flag on its own source files
# only; every other target for all it compiles. Other libraries' headers that warn are included
# as system headers.
option(QUILO_WARNINGS_AS_ERRORS "Treat warnings in the project's own code as errors" ON)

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
  get_property(targets DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(area src tests bench tools)
    if(EXISTS "${CMAKE_SOURCE_DIR}/${area}/CMakeLists.txt")
      _quilo_collect_targets("${CMAKE_SOURCE_DIR}/${area}" area_targets)
      list(APPEND targets ${area_targets})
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
      string(FIND "${path}" "${CMAKE_SOURCE_DIR}/" at)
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
