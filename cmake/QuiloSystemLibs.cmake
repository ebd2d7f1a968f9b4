# Debian's JUCE has its bundled codecs stripped; link the system's libraries instead.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUILO_SYSLIBS REQUIRED IMPORTED_TARGET
                  vorbis vorbisfile vorbisenc ogg flac libpng libjpeg zlib libcurl)
pkg_check_modules(QUILO_SECRET IMPORTED_TARGET libsecret-1)
find_package(Threads REQUIRED)
# Pitch-kept time stretching of preview loops (the audio floor; LGPL, linked as the system's
# shared library), and the engine it was measured against (the stretch benchmark only, optional).
pkg_check_modules(QUILO_SOUNDTOUCH REQUIRED IMPORTED_TARGET soundtouch)
pkg_check_modules(QUILO_RUBBERBAND IMPORTED_TARGET rubberband)
