// Prints the page scripts the editor hands to its web view, so the page-side tests run exactly
// the text that ships: "hover", "zoom <factor>", "underpage", "hostkeys".
#include "platform/Colours.h"
#include "platform/HostKeys.h"
#include "platform/HoverPolyfill.h"
#include "platform/PageZoom.h"
#include "platform/WindowChrome.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "hover") == 0)
        std::fputs(alc::getHoverPolyfillJavaScript(), stdout);
    else if (argc >= 3 && std::strcmp(argv[1], "zoom") == 0)
        std::fputs(alc::buildPageZoomScript(std::atof(argv[2])).toRawUTF8(), stdout);
    else if (argc >= 2 && std::strcmp(argv[1], "underpage") == 0)
        std::fputs(alc::getUnderPageBackgroundJavaScript(alc::kBgApp).toRawUTF8(), stdout);
    else if (argc >= 2 && std::strcmp(argv[1], "hostkeys") == 0)
        std::fputs(alc::getHostKeysJavaScript(), stdout);
    else
    {
        std::fprintf(stderr, "usage: %s hover | zoom <factor> | underpage | hostkeys\n", argv[0]);
        return 2;
    }
    return 0;
}
