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
quilo_copy_into_bundle(QuiloKaomoji . FILES ${_quilo_kaomoji_files})
