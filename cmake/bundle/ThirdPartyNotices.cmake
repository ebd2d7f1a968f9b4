# The licences of the third-party libraries the plug-in uses (SoundTouch, LGPL-2.1+): the
# notice with its source offer and the licence's full text, copied into the VST3 bundle's
# Contents/Resources/licenses, into the LV2 bundle and beside the Standalone (licenses/), so
# every format ships them with the binary that links the library.
quilo_copy_into_bundle(QuiloThirdPartyNotices licenses
                       FILES "${CMAKE_SOURCE_DIR}/licenses/THIRD-PARTY-NOTICES.txt"
                             "${CMAKE_SOURCE_DIR}/licenses/LGPL-2.1.txt")
