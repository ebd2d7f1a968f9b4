# The free tracks: generated at build time by tools/freetracks (target quilo_freetracks), then
# copied into the VST3 bundle's Contents/Resources/free-tracks and beside the Standalone
# executable, the two places the seeder looks.
set(QUILO_FREE_TRACKS_DIR "${CMAKE_BINARY_DIR}/free-tracks")
set(_quilo_free_tracks_stamp "${CMAKE_BINARY_DIR}/free-tracks.stamp")

add_custom_command(
  OUTPUT "${_quilo_free_tracks_stamp}"
  COMMAND quilo_freetracks "${QUILO_FREE_TRACKS_DIR}"
  COMMAND "${CMAKE_COMMAND}" -E touch "${_quilo_free_tracks_stamp}"
  DEPENDS quilo_freetracks
  COMMENT "Generating the free tracks"
  VERBATIM)
add_custom_target(QuiloFreeTracks DEPENDS "${_quilo_free_tracks_stamp}")

foreach(_target QuiloPlugin_VST3 QuiloPlugin_Standalone)
  if(NOT TARGET ${_target})
    continue()
  endif()
  if(_target STREQUAL "QuiloPlugin_VST3")
    # The .so sits in Contents/x86_64-linux; Resources is its sibling.
    set(_dest "$<TARGET_FILE_DIR:${_target}>/../Resources/free-tracks")
  else()
    set(_dest "$<TARGET_FILE_DIR:${_target}>/free-tracks")
  endif()
  add_dependencies(${_target} QuiloFreeTracks)
  add_custom_command(TARGET ${_target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_dest}"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${QUILO_FREE_TRACKS_DIR}" "${_dest}"
    VERBATIM)
endforeach()
