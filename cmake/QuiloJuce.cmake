# JUCE 8 source tree. scripts/fetch-juce.sh puts Debian 13's JUCE 8.0.6 into the user's cache
# folder and scripts/patch-juce.sh makes the copy the build uses: that tree with the project's
# patches (patches/juce/) applied, in a folder named after the patch set. An empty
# QUILO_JUCE_DIR means that patched copy (made here at configure time when it is missing);
# contributors on other systems point QUILO_JUCE_DIR at any JUCE 8 tree, and a tree without
# the project's patches builds with a warning (the tests of what the patches mend then fail).
set(_quilo_deps_dir "$ENV{HOME}/.cache/quilo-deps")
if(DEFINED ENV{QUILO_DEPS_DIR})
  set(_quilo_deps_dir "$ENV{QUILO_DEPS_DIR}")
endif()
set(_quilo_pristine_juce "${_quilo_deps_dir}/juce")
set(_quilo_patch_juce "${CMAKE_CURRENT_LIST_DIR}/../scripts/patch-juce.sh")

set(QUILO_JUCE_DIR "" CACHE PATH "A JUCE 8 tree (empty: the set-up's patched copy of Debian's JUCE)")
# Build trees configured before the patches existed cached the pristine tree as the default;
# a new build tree keeps it when asked for on the command line.
if(QUILO_JUCE_DIR STREQUAL _quilo_pristine_juce AND NOT DEFINED CACHE{_QUILO_JUCE_DEFAULT_IS_PATCHED}
   AND EXISTS "${CMAKE_BINARY_DIR}/CMakeCache.txt")
  set(QUILO_JUCE_DIR "" CACHE PATH "A JUCE 8 tree (empty: the set-up's patched copy of Debian's JUCE)" FORCE)
endif()

set(_QUILO_JUCE_DEFAULT_IS_PATCHED ON CACHE INTERNAL "")

# Every patch changes what JUCE compiles: configure again when the set changes.
file(GLOB _quilo_juce_patches CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/../patches/juce/*.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_quilo_juce_patches})

# A parent project that brings its own JUCE targets keeps them: nothing to find or patch.
if(NOT TARGET juce::juce_core)
  if(QUILO_JUCE_DIR)
    set(_quilo_juce_dir "${QUILO_JUCE_DIR}")
  else()
    if(NOT EXISTS "${_quilo_pristine_juce}/CMakeLists.txt")
      message(FATAL_ERROR "No JUCE tree at ${_quilo_pristine_juce}. Run scripts/setup.sh "
                          "(or scripts/fetch-juce.sh), or set -DQUILO_JUCE_DIR=/path/to/JUCE")
    endif()
    execute_process(
      COMMAND bash "${_quilo_patch_juce}" "${_quilo_pristine_juce}"
      OUTPUT_VARIABLE _quilo_juce_dir OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _quilo_result)
    if(NOT _quilo_result EQUAL 0)
      message(FATAL_ERROR "Could not make the patched JUCE tree from ${_quilo_pristine_juce}")
    endif()
  endif()

  # The patch set's hash for the tree in use (a patched copy carries its pristine tree's version
  # file, so it hashes as the tree it was made from).
  execute_process(
    COMMAND bash "${_quilo_patch_juce}" --hash "${_quilo_juce_dir}"
    OUTPUT_VARIABLE _quilo_juce_patch_hash OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _quilo_result)
  if(NOT _quilo_result EQUAL 0)
    message(FATAL_ERROR "scripts/patch-juce.sh --hash failed")
  endif()

  set(_quilo_marker "${_quilo_juce_dir}/.quilo-juce-patches")
  set(_quilo_juce_patched FALSE)
  if(EXISTS "${_quilo_marker}")
    file(STRINGS "${_quilo_marker}" _quilo_marker_hash LIMIT_COUNT 1)
    if(_quilo_marker_hash STREQUAL _quilo_juce_patch_hash)
      set(_quilo_juce_patched TRUE)
    endif()
  endif()
  if(NOT _quilo_juce_patched)
    message(WARNING "The JUCE tree at ${_quilo_juce_dir} lacks the project's JUCE patches "
                    "(patches/juce/, set ${_quilo_juce_patch_hash}). It builds, but keeps the faults "
                    "they mend (the curl stream's fixed 100 ms wait, the web view's unchecked native "
                    "calls, the VST3 wrapper's overrun on long blocks, the XML and JSON parsers' "
                    "hang and overflows), and their tests fail. Leave QUILO_JUCE_DIR empty to use "
                    "the patched copy, or make a patched copy of your tree with "
                    "scripts/patch-juce.sh /path/to/JUCE and point QUILO_JUCE_DIR at the folder it "
                    "prints.")
  endif()
  message(STATUS "JUCE: ${_quilo_juce_dir}")
  # The tree in use, for the rest of the build (the cache entry keeps what the user chose).
  set(QUILO_JUCE_DIR "${_quilo_juce_dir}")
endif()

if(NOT TARGET juce::juce_core)
  if(NOT EXISTS "${_quilo_juce_dir}/CMakeLists.txt")
    message(FATAL_ERROR "No JUCE tree at ${_quilo_juce_dir}. Run scripts/fetch-juce.sh "
                        "or set -DQUILO_JUCE_DIR=/path/to/JUCE")
  endif()
  # A build folder per JUCE tree: JUCE's juceaide sub-build refuses a cache made from another
  # source tree, so switching trees (pristine -> patched, a new patch set) must not reuse it.
  string(MD5 _quilo_juce_key "${_quilo_juce_dir}")
  string(SUBSTRING "${_quilo_juce_key}" 0 12 _quilo_juce_key)
  add_subdirectory("${_quilo_juce_dir}" "${CMAKE_BINARY_DIR}/_deps/juce-${_quilo_juce_key}"
                   EXCLUDE_FROM_ALL)
endif()
