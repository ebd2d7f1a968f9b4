# Lean modules: each plug-in artefact is stripped after its link and its debug info kept in a
# file beside it ("<module>.debug", compressed), named by a GNU debuglink in the module. Hosts
# load a small module; gdb, addr2line and crash-report tools find the debug info through the
# link, so a report from an installed copy still names functions and lines. Everything that
# tests or installs a format takes the stripped artefact with its debug file.
option(QUILO_SPLIT_DEBUG_INFO "Strip the plug-in's artefacts, keeping their debug info beside them" ON)

function(quilo_split_debug_info target)
  if(NOT QUILO_SPLIT_DEBUG_INFO OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  # The link holds the debug file's name and checksum; gdb looks for it beside the module.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug --compress-debug-sections=zlib
            "$<TARGET_FILE_NAME:${target}>" "$<TARGET_FILE_NAME:${target}>.debug"
    COMMAND "${CMAKE_OBJCOPY}" --strip-all
            "--add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug" "$<TARGET_FILE_NAME:${target}>"
    WORKING_DIRECTORY "$<TARGET_FILE_DIR:${target}>"
    COMMENT "Keeping the debug info of ${target} beside it and stripping it"
    VERBATIM)
endfunction()
