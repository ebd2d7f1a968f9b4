#include "platform/WebViewHelper.h"

#include "plugin/DiagnosticLog.h"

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

template <typename Browser = juce::WebBrowserComponent> void prepareSpare()
{
    if constexpr (HasSpareHelper<Browser>::value)
        Browser::prepareSpareHelperProcess();
}

// The delayed start; deleted (and stopped) when the framework shuts down, before the module
// can go.
class DelayedPrepare final : public juce::DeletedAtShutdown, private juce::Timer
{
public:
    ~DelayedPrepare() override
    {
        stopTimer();
        clearSingletonInstance();
    }

    void restart() { startTimer(kPrepareDelayMs); }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL_INLINE(DelayedPrepare)

private:
    DelayedPrepare() = default;

    void timerCallback() override
    {
        stopTimer();
        prepareWebViewHelperNow();
    }
};
} // namespace

void prepareWebViewHelperNow()
{
    // The module's first window also pays for the display connection and the desktop's
    // settings (on an X server without a settings daemon the framework asks gsettings, a
    // process of its own): paid here, ahead of the editor, as well.
    juce::Desktop::getInstance().getDisplays();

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
    if (!mm->isThisTheMessageThread())
    {
        // A host that creates instances elsewhere: the timer belongs to the message thread.
        juce::MessageManager::callAsync([] { prepareWebViewHelperSoon(); });
        return;
    }
    DelayedPrepare::getInstance()->restart();
}

int getWaitingWebViewHelperId()
{
    return spareId();
}
} // namespace alc
