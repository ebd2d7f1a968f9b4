// Opening a link from the page in the user's own browser, on a background thread.
//
// A Chromium-family browser that is not running yet is started as a new instance with the URL
// as its argument; every other case hands the URL to xdg-open. A failed browser-specific run
// falls back to one plain xdg-open of the URL.
#include "platform/UrlOpener.h"
#include "platform/linux/Spawn.h"
#include "plugin/DiagnosticLog.h"

namespace alc
{
namespace
{
bool runXdgOpen(const juce::String& url)
{
    const auto program = spawn::findOnPath("xdg-open");
    if (program.isEmpty())
        return false;
    return spawn::run(program, { url }).succeeded();
}

bool launchNewInstance(const juce::String& desktopId, const juce::String& url)
{
    const auto program = spawn::findOnPath(urlopen::executableForDesktopId(desktopId));
    if (program.isEmpty())
        return false;

    // The browser itself keeps running once it has opened its window: that is success, and it
    // must not be terminated at the time limit.
    spawn::Options options;
    options.leaveRunningAtLimit = true;
    const auto result = spawn::run(program, { url }, options);
    return result.succeeded() || result.outcome == spawn::Outcome::leftRunning;
}

const char* boolText(bool b)
{
    return b ? "true" : "false";
}
} // namespace

namespace urlopen
{
bool openUrlBlocking(const juce::String& url)
{
    const auto id = getDefaultBrowserBundleId();
    const bool chromium = isChromiumFamily(id);
    const bool warm = id.isNotEmpty() && isBrowserRunning(id);

    diagLogf("[LOGIN] open_url_native_start bundleId=%s chromium=%s warm=%s urlLen=%d",
             id.isEmpty() ? "(none)" : id.toRawUTF8(), boolText(chromium), boolText(warm),
             url.length());

    bool ok = false;
    if (id.isNotEmpty())
        ok = (chromium && !warm) ? launchNewInstance(id, url) : runXdgOpen(url);
    if (!ok)
        ok = runXdgOpen(url);

    diagLogf("[LOGIN] open_url_native_done ok=%s", boolText(ok));
    return ok;
}
} // namespace urlopen

void openUrlAsync(const juce::String& url)
{
    juce::Thread::launch(
        [url]
        {
            try
            {
                urlopen::openUrlBlocking(url);
            }
            catch (...)
            {
                diagLogf("[LOGIN] open_url_native_done ok=false");
            }
        });
}
} // namespace alc
