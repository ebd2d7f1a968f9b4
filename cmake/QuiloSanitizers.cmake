# QUILO_SANITIZE: empty, "address,undefined" or "thread". Applied to everything built here,
# JUCE included, so that the sanitizer sees every access.
set(QUILO_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")

if(QUILO_SANITIZE)
  set(_flags "-fsanitize=${QUILO_SANITIZE}" -fno-omit-frame-pointer -g)
  if(QUILO_SANITIZE MATCHES "undefined")
    list(APPEND _flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_flags})
  add_link_options("-fsanitize=${QUILO_SANITIZE}")
  set(QUILO_ONLY_CORE_TESTS ON CACHE BOOL "" FORCE)
endif()
