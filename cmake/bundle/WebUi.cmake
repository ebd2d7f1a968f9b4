# The web interface: built with Vite from ui/ and copied into the plug-in bundle
# (Contents/Resources/ui) and into a "ui" folder beside the LV2 module and the Standalone executable. The build
# also writes ui/config.json, which tells the page where the catalogue service is.
find_program(QUILO_NPM npm)
if(NOT QUILO_NPM)
  message(WARNING "npm not found: the web interface is not built (run scripts/setup.sh)")
  return()
endif()

set(_ui_src "${CMAKE_SOURCE_DIR}/ui")
set(_ui_work "${CMAKE_BINARY_DIR}/ui")
set(_ui_dist "${_ui_work}/dist")
set(_ui_juce_frontend "${QUILO_JUCE_DIR}/modules/juce_gui_extra/native/javascript/index.js")

file(GLOB_RECURSE _ui_inputs CONFIGURE_DEPENDS "${_ui_src}/src/*")
list(APPEND _ui_inputs "${_ui_src}/index.html" "${_ui_src}/vite.config.ts" "${_ui_src}/tsconfig.json"
     "${_ui_src}/package.json" "${_ui_juce_frontend}")

add_custom_command(
  OUTPUT "${_ui_work}/npm-deps.stamp"
  COMMAND "${_ui_src}/scripts/ensure-deps.sh"
  COMMAND "${CMAKE_COMMAND}" -E touch "${_ui_work}/npm-deps.stamp"
  DEPENDS "${_ui_src}/package.json" "${_ui_src}/package-lock.json"
  COMMENT "Installing the web interface's npm packages"
  VERBATIM)

add_custom_command(
  OUTPUT "${_ui_dist}/index.html"
  COMMAND "${CMAKE_COMMAND}" -E env "QUILO_JUCE_DIR=${QUILO_JUCE_DIR}"
          "${QUILO_NPM}" run --silent build -- --outDir "${_ui_dist}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${_ui_src}"
  DEPENDS ${_ui_inputs} "${_ui_work}/npm-deps.stamp"
  COMMENT "Building the web interface"
  VERBATIM)

# The service base URL is the same build-time setting that the telemetry uses.
file(GENERATE OUTPUT "${_ui_work}/config.json"
     CONTENT "{\n  \"serviceBaseUrl\": \"${QUILO_SERVICE_BASE_URL}\"\n}\n")

set(_ui_vst3_dest "$<GENEX_EVAL:$<TARGET_PROPERTY:QuiloPlugin_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>/Contents/Resources/ui")
set(_ui_lv2_dest "$<GENEX_EVAL:$<TARGET_PROPERTY:QuiloPlugin_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>/ui")
set(_ui_standalone_dest "$<TARGET_FILE_DIR:QuiloPlugin_Standalone>/ui")
# The resource provider looks two folders above the executable, in Resources/ui (a bundle's
# Contents folder); for the Standalone, which is no bundle, that is the artefacts folder.
set(_ui_standalone_res "$<TARGET_FILE_DIR:QuiloPlugin_Standalone>/../Resources/ui")

add_custom_command(
  OUTPUT "${_ui_work}/installed.stamp"
  COMMAND "${CMAKE_COMMAND}" -E copy "${_ui_work}/config.json" "${_ui_dist}/config.json"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_ui_vst3_dest}" "${_ui_lv2_dest}" "${_ui_standalone_dest}"
          "${_ui_standalone_res}"
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${_ui_dist}" "${_ui_vst3_dest}"
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${_ui_dist}" "${_ui_lv2_dest}"
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${_ui_dist}" "${_ui_standalone_dest}"
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${_ui_dist}" "${_ui_standalone_res}"
  COMMAND "${CMAKE_COMMAND}" -E touch "${_ui_work}/installed.stamp"
  DEPENDS "${_ui_dist}/index.html" "${_ui_work}/config.json"
  COMMENT "Copying the web interface into the bundle and beside the Standalone"
  VERBATIM)

add_custom_target(quilo_web_ui ALL DEPENDS "${_ui_work}/installed.stamp")
add_dependencies(QuiloPlugin_VST3 quilo_web_ui)
add_dependencies(QuiloPlugin_LV2 quilo_web_ui)
add_dependencies(QuiloPlugin_Standalone quilo_web_ui)
