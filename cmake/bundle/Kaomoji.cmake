# The loading overlay's kaomoji images: drawn at build time by tools/kaomoji (target
# quilo_kaomoji) and copied into the VST3 bundle's Contents/Resources and beside the Standalone
# executable, where the overlay looks for them.
set(QUILO_KAOMOJI_DIR "${CMAKE_BINARY_DIR}/kaomoji")
set(_quilo_kaomoji_files "${QUILO_KAOMOJI_DIR}/kaomoji.png" "${QUILO_KAOMOJI_DIR}/kaomoji@2x.png")

add_custom_command(
  OUTPUT ${_quilo_kaomoji_files}
  COMMAND quilo_kaomoji "${QUILO_KAOMOJI_DIR}"
  DEPENDS quilo_kaomoji
  COMMENT "Drawing the kaomoji images"
  VERBATIM)
add_custom_target(QuiloKaomoji DEPENDS ${_quilo_kaomoji_files})

foreach(_target QuiloPlugin_VST3 QuiloPlugin_Standalone)
  if(NOT TARGET ${_target})
    continue()
  endif()
  if(_target STREQUAL "QuiloPlugin_VST3")
    # The .so sits in Contents/x86_64-linux; Resources is its sibling.
    set(_dest "$<TARGET_FILE_DIR:${_target}>/../Resources")
  else()
    set(_dest "$<TARGET_FILE_DIR:${_target}>")
  endif()
  add_dependencies(${_target} QuiloKaomoji)
  add_custom_command(TARGET ${_target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_dest}"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different ${_quilo_kaomoji_files} "${_dest}/"
    VERBATIM)
endforeach()
