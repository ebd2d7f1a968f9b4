# The LV2 bundle's Turtle files are written after each link by running the module: JUCE runs the
# executable target juce_lv2_helper on it, and defines that target only when none exists. Ours
# (tools/lv2manifest) does the same in a child process with a private temporary home, because
# describing the plug-in constructs its processor, which reads and writes per-user files.
if(NOT TARGET juce_lv2_helper)
  add_executable(juce_lv2_helper "${CMAKE_CURRENT_LIST_DIR}/../tools/lv2manifest/Lv2ManifestHelper.cpp")
  add_executable(juce::juce_lv2_helper ALIAS juce_lv2_helper)
  target_compile_features(juce_lv2_helper PRIVATE cxx_std_17)
  target_link_libraries(juce_lv2_helper PRIVATE ${CMAKE_DL_LIBS})
endif()
