# quilo_copy_into_bundle(<generator target> <subfolder | .> DIRECTORY <dir> | FILES <file>...)
#
# Puts generated resources where the plug-in finds them at run time: into the VST3 bundle's
# Contents/Resources (the .so sits in Contents/x86_64-linux, Resources is its sibling) and
# beside the Standalone executable. A DIRECTORY replaces the destination folder whole, so
# files removed from the output do not linger. Call it from the directory that creates the
# plug-in's targets (post-build steps must be declared there).
function(quilo_copy_into_bundle generator subfolder)
  cmake_parse_arguments(QB "" "DIRECTORY" "FILES" ${ARGN})
  foreach(target QuiloPlugin_VST3 QuiloPlugin_Standalone)
    if(NOT TARGET ${target})
      continue()
    endif()
    if(target STREQUAL "QuiloPlugin_VST3")
      set(dest "$<TARGET_FILE_DIR:${target}>/../Resources")
    else()
      set(dest "$<TARGET_FILE_DIR:${target}>")
    endif()
    if(NOT subfolder STREQUAL ".")
      string(APPEND dest "/${subfolder}")
    endif()

    add_dependencies(${target} ${generator})
    if(QB_DIRECTORY)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${dest}"
        COMMAND "${CMAKE_COMMAND}" -E copy_directory "${QB_DIRECTORY}" "${dest}"
        VERBATIM)
    else()
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${dest}"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different ${QB_FILES} "${dest}/"
        VERBATIM)
    endif()
  endforeach()
endfunction()
