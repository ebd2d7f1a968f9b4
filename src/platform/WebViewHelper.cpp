#include "platform/WebViewHelper.h"

#include "core/DiagnosticLog.h"
#include "platform/StaleHelperSweep.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdlib>
#include <deque>
#include <type_traits>
#include <utility>

namespace alc
{
namespace
{
// The ability comes with the project's framework patches; another framework tree builds
// without it.
template <typename T, typename = void> struct HasSpareHelper : std::false_type
{
};
// Chosen only when both static calls compile for T; otherwise the false primary template applies.
template <typename T>
struct HasSpareHelper<T, std::void_t<decltype(T::prepareSpareHelperProcess()),
                                     decltype(T::getSpareHelperProcessId())>> : std::true_type
{
};

// The call depends on a template parameter so that the discarded branch is not compiled where the
// framework lacks it.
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

template <typename T, typename = void> struct HasSpareEndAndPreload : std::false_type
{
};
template <typename T>
struct HasSpareEndAndPreload<
    T, std::void_t<decltype(T::endSpareHelperProcess()), decltype(T::preloadWebKitLibraries())>>
    : std::true_type
{
};

template <typename Browser = juce::WebBrowserComponent> void endSpare()
{
    if constexpr (HasSpareEndAndPreload<Browser>::value)
        Browser::endSpareHelperProcess();
}

template <typename Browser = juce::WebBrowserComponent> void preloadWebKit()
{
    if constexpr (HasSpareEndAndPreload<Browser>::value)
        Browser::preloadWebKitLibraries();
}

int unusedSpareLifetimeMs()
{
    // Tests and benchmarks shorten it to see the memory given back.
    if (const char* forTests = std::getenv("QUILO_SPARE_HELPER_UNUSED_MS"); forTests && *forTests)
        return juce::jmax(1, juce::String(forTests).getIntValue());
    return kSpareHelperUnusedSeconds * 1000;
}

/** Ends the waiting helper once it has waited unused for its lifetime; every preparation
    starts the count anew. Message thread; ends with the framework's other singletons. */
class SpareHelperExpiry final : public juce::DeletedAtShutdown, private juce::Timer
{
public:
    ~SpareHelperExpiry() override
    {
        stopTimer();
        clearSingletonInstance();
    }

    void restart() { startTimer(unusedSpareLifetimeMs()); }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL_INLINE(SpareHelperExpiry)

private:
    SpareHelperExpiry() = default;

    void timerCallback() override
    {
        stopTimer();
        if (const int pid = spareId(); pid != 0)
        {
            endSpare();
            diagLogf("[STARTUP] web view helper ended unused pid=%d after_ms=%d", pid,
                     unusedSpareLifetimeMs());
        }
    }
};

/** The queue behind postWebViewStep(): a timer of 1 ms that runs one step per callback. */
class WebViewSteps final : public juce::DeletedAtShutdown, private juce::Timer
{
public:
    ~WebViewSteps() override
    {
        stopTimer();
        clearSingletonInstance();
    }

    void post(std::function<void()> step)
    {
        steps.push_back(std::move(step));
        if (!isTimerRunning())
            startTimer(1);
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL_INLINE(WebViewSteps)

private:
    WebViewSteps() = default;

    void timerCallback() override
    {
        if (steps.empty())
            return stopTimer();
        auto step = std::move(steps.front());
        steps.pop_front();
        if (steps.empty())
            stopTimer();
        if (step)
            step();
    }

    std::deque<std::function<void()>> steps;
};

/** The first editor of this process would otherwise pay these on the message thread: WebKit's
    libraries (loaded on a worker) and the desktop's set-up (its displays, and its theme asked of
    a gsettings child process, waited for). Once per process, with a display only. */
void warmUpOnce()
{
    static bool done = false;
    if (std::exchange(done, true))
        return;
    if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == 0)
        return;
    preloadWebKit();
    juce::ignoreUnused(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay());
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
    if (spareId() == 0)
    {
        prepareSpare();
        if (const int pid = spareId(); pid != 0)
            diagLogf("[STARTUP] web view helper prepared pid=%d", pid);
    }
    if (spareId() != 0)
        SpareHelperExpiry::getInstance()->restart();
    // After the helper has started: an editor opened at once waits for that helper.
    warmUpOnce();
}

void postWebViewStep(std::function<void()> step)
{
    WebViewSteps::getInstance()->post(std::move(step));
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
