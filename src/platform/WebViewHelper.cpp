#include "platform/WebViewHelper.h"

#include "core/DiagnosticLog.h"
#include "platform/StaleHelperSweep.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <type_traits>

namespace alc
{
namespace
{
// The ability comes with the project's framework patches; another framework tree builds
// without it.
template <typename T, typename = void> struct HasSpareHelper : std::false_type
{
};
template <typename T>
struct HasSpareHelper<T, std::void_t<decltype(T::prepareSpareHelperProcess()),
                                     decltype(T::getSpareHelperProcessId())>> : std::true_type
{
};

template <typename Browser = juce::WebBrowserComponent> int spareId()
{
    if constexpr (HasSpareHelper<Browser>::value)
        return Browser::getSpareHelperProcessId();
    else
        return 0;
}

template <typename T, typename = void> struct HasHelperEnd : std::false_type
{
};
template <typename T>
struct HasHelperEnd<T, std::void_t<decltype(std::declval<const T&>().hasHelperProcessEnded())>>
    : std::true_type
{
};

template <typename Browser> bool helperEnded(const Browser& webView)
{
    if constexpr (HasHelperEnd<Browser>::value)
        return webView.hasHelperProcessEnded();
    else
        return false;
}

template <typename Browser = juce::WebBrowserComponent> void prepareSpare()
{
    if constexpr (HasSpareHelper<Browser>::value)
        Browser::prepareSpareHelperProcess();
}

} // namespace

void prepareWebViewHelperNow()
{
    // Once per process, before the first helper of ours: what a crashed host left behind.
    static const bool swept = []
    {
        sweepStaleHelperExecutables(juce::File::getSpecialLocation(juce::File::tempDirectory));
        return true;
    }();
    juce::ignoreUnused(swept);
    if (spareId() != 0)
        return;
    prepareSpare();
    if (const int pid = spareId(); pid != 0)
        diagLogf("[STARTUP] web view helper prepared pid=%d", pid);
}

void prepareWebViewHelperSoon()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return;
    if (mm->isThisTheMessageThread())
        prepareWebViewHelperNow();
    else // a host that creates instances elsewhere
        juce::MessageManager::callAsync([] { prepareWebViewHelperNow(); });
}

int getWaitingWebViewHelperId()
{
    return spareId();
}
bool hasWebViewHelperEnded(const juce::WebBrowserComponent& webView)
{
    return helperEnded(webView);
}
} // namespace alc
