#include "platform/WindowChrome.h"

#include "core/DiagnosticLog.h"

#include <cstdlib>

namespace alc
{
void enableWebViewInspection()
{
    // JUCE creates the WebKitGTK view, and its WebKitSettings, inside its helper process: the
    // "enable-developer-extras" switch cannot be reached from the plug-in. WebKitGTK's remote
    // inspector is configured by the environment the helper inherits, so say whether it is on.
    const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
    if (server != nullptr && *server != '\0')
        diagLogf("[Inspector] developer extras unreachable in JUCE's helper process; remote "
                 "inspector at %s",
                 server);
    else
        diagLogf("[Inspector] developer extras unreachable in JUCE's helper process; no remote "
                 "inspector configured (WEBKIT_INSPECTOR_SERVER)");
}
} // namespace alc
