# quilo_copy_into_bundle(<name> <subfolder | .> DEPENDS <file>... DIRECTORY <dir> | FILES <file>...)
#
# Puts generated resources where the plug-in finds them at run time: into the VST3 bundle's
# Contents/Resources (the .so sits in Contents/x86_64-linux, Resources is its sibling), beside
# the LV2 bundle's module and beside the Standalone executable. The copy is a build step of its own (target <name>) that
# runs again whenever one of the DEPENDS files (the generator's outputs or its stamp) changes,
# not whenever the plug-in relinks. A DIRECTORY replaces the destination folder whole, so files
# removed from the output do not linger.
function(quilo_copy_into_bundle name subfolder)
  cmake_parse_arguments(QB "" "DIRECTORY" "FILES;DEPENDS" ${ARGN})
  set(destinations)
  if(TARGET QuiloPlugin_VST3)
    # The artefact property, not the target's file: a reference to the target itself would
    # make this step depend on the plug-in, which depends on this step.
    list(APPEND destinations
         "$<GENEX_EVAL:$<TARGET_PROPERTY:QuiloPlugin_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>/Contents/Resources")
  endif()
  if(TARGET QuiloPlugin_LV2)
    # The LV2 bundle is one folder: the resources sit beside the module, as the Standalone's do.
    list(APPEND destinations
         "$<GENEX_EVAL:$<TARGET_PROPERTY:QuiloPlugin_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
  endif()
  if(TARGET QuiloPlugin_Standalone)
    list(APPEND destinations "$<TARGET_FILE_DIR:QuiloPlugin_Standalone>")
  endif()

  set(commands)
  foreach(dest IN LISTS destinations)
    if(NOT subfolder STREQUAL ".")
      string(APPEND dest "/${subfolder}")
    endif()
    if(QB_DIRECTORY)
      list(APPEND commands
           COMMAND "${CMAKE_COMMAND}" -E rm -rf "${dest}"
           COMMAND "${CMAKE_COMMAND}" -E copy_directory "${QB_DIRECTORY}" "${dest}")
    else()
      list(APPEND commands
           COMMAND "${CMAKE_COMMAND}" -E make_directory "${dest}"
           COMMAND "${CMAKE_COMMAND}" -E copy_if_different ${QB_FILES} "${dest}/")
    endif()
  endforeach()

  set(stamp "${CMAKE_BINARY_DIR}/${name}-installed.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    ${commands}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${QB_DEPENDS} ${QB_FILES}
    COMMENT "Copying ${name} into the bundle and beside the Standalone"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${stamp}")
  foreach(target QuiloPlugin_VST3 QuiloPlugin_LV2 QuiloPlugin_Standalone)
    if(TARGET ${target})
      add_dependencies(${target} ${name})
    endif()
  endforeach()
endfunction()
