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
quilo_copy_into_bundle(QuiloFreeTracks free-tracks DIRECTORY "${QUILO_FREE_TRACKS_DIR}"
                       DEPENDS "${_quilo_free_tracks_stamp}")
