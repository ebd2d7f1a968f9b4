// The page bridge on a real processor: one page entry per input (its event or native function
// chosen by the first byte), its payload the rest of the input as the web view parses it.
//
// Invariants: no handler throws; a native call with an array of params is answered exactly
// once, within 10 s; the volume stays finite and in range; the stored filter state stays
// within its cap and a settings file written stays a JSON object; a working set never puts
// more than its cap in flight or in the queue; nothing sent to the page holds a number that
// is not finite. "openUrl" and "revealCachedTrack" are left out: they start the desktop's
// browser and file manager. Every URL handed in
// is rewritten to 127.0.0.1:9 (nothing listens there), so no input reaches another host.
#include "FuzzSupport.h"

#include "audio/PreviewController.h"
#include "cache/FreeTrackSeeder.h"
#include "core/BoundedParse.h"
#include "net/PrefetchManager.h"
#include "plugin/Bridge.h"
#include "plugin/GlobalSettings.h"
#include "plugin/PluginProcessor.h"
#include "telemetry/TelemetryClient.h"

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail

using fuzz::require;

namespace
{
struct World
{
    CratewellProcessor processor;
    alc::PrefetchManager prefetch;
    std::vector<juce::var> sent;
};
World* g_world = nullptr;

std::vector<alc::bridge::PageEntry> entries()
{
    std::vector<alc::bridge::PageEntry> list;
    for (const auto& entry : alc::bridge::kPageEntries)
        if (juce::String(entry.name) != alc::bridge::kOpenUrl &&
            juce::String(entry.name) != alc::bridge::kRevealCachedTrack)
            list.push_back(entry);
    return list;
}

juce::var onLoopback(const juce::var& value)
{
    return "http://127.0.0.1:9/" + juce::URL::addEscapeChars(alc::Bridge::textOf(value), false);
}

void rewriteUrl(juce::var& payload, const char* key)
{
    if (auto* object = payload.getDynamicObject(); object != nullptr && object->hasProperty(key))
        object->setProperty(key, onLoopback(object->getProperty(key)));
}

// The page can name URLs in these places only.
void keepOnLoopback(const juce::String& name, juce::var& payload)
{
    using namespace alc::bridge;
    if (name == kPlayElement)
        rewriteUrl(payload, "urlTemplate");
    else if (name == kDownloadTrackToCache)
        rewriteUrl(payload, "url");
    else if (name == kSetWorkingSet)
    {
        rewriteUrl(payload, "currentUrl");
        if (auto* object = payload.getDynamicObject())
            if (const auto* urls = object->getProperty("urls").getArray())
            {
                juce::Array<juce::var> rewritten;
                for (const auto& url : *urls)
                    rewritten.add(onLoopback(url));
                object->setProperty("urls", rewritten);
            }
    }
    else if (name == kPosTestFetch)
    {
        if (auto* args = payload.getArray(); args != nullptr && !args->isEmpty())
            args->set(0, onLoopback(args->getReference(0)));
    }
}

bool allFinite(const juce::var& value, int depth = 0)
{
    if (depth > alc::boundedParse::kMaxNestingDepth)
        return false;
    if (value.isDouble())
        return std::isfinite(static_cast<double>(value));
    if (const auto* array = value.getArray())
    {
        for (const auto& element : *array)
            if (!allFinite(element, depth + 1))
                return false;
    }
    else if (const auto* object = value.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
            if (!allFinite(property.value, depth + 1))
                return false;
    }
    return true;
}

template <typename Predicate> bool pumpUntil(Predicate done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!done() && juce::Time::getMillisecondCounterHiRes() < end)
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    return done();
}

void pumpPending()
{
    bool seen = false;
    juce::MessageManager::callAsync([&seen] { seen = true; });
    pumpUntil([&seen] { return seen; }, 10000);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise(true);
    // No free tracks to seed, and the reports go where nothing listens.
    alc::FreeTrackSeeder::setBundledDirForTesting(fuzz::home().getChildFile("no-free-tracks"));
    alc::TelemetryClient::setServiceBaseUrlForTesting("http://127.0.0.1:9");
    // One processor for the whole run (each input gets a bridge of its own): its threads end
    // when it is destroyed at exit, on this thread, the message thread.
    g_world = new World();
    std::atexit([] { delete std::exchange(g_world, nullptr); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto list = entries();
    if (size == 0)
        return 0;
    const auto& entry = list[data[0] % list.size()];
    const juce::String name(entry.name);
    // As the web view reads a page message (the framework's parser, nesting bounded).
    auto payload = juce::JSON::fromString(fuzz::textOf(data + 1, size - 1));
    keepOnLoopback(name, payload);

    auto& world = *g_world;
    world.sent.clear();
    alc::Bridge bridge(world.processor, world.prefetch,
                       [&world](const juce::String&, const juce::var& p)
                       { world.sent.push_back(p); });

    int answers = 0;
    try
    {
        if (entry.kind == alc::bridge::EntryKind::event)
        {
            require(bridge.handlePageEvent(name, payload), "every page event has a handler");
        }
        else if (const auto* args = payload.getArray())
        {
            // The web view refuses a call whose params are no array; the rest reach us.
            require(bridge.callNativeFunction(name, *args,
                                              [&answers](juce::var answer)
                                              {
                                                  ++answers;
                                                  require(allFinite(answer),
                                                          "answers hold finite numbers only");
                                              }),
                    "every native function has a handler");
            require(pumpUntil([&answers] { return answers > 0; }, 10000),
                    "a native call is answered within 10 s");
        }
        bridge.poll();
    }
    catch (...)
    {
        fuzz::fail("a bridge entry threw");
    }
    require(world.prefetch.getInFlightCount() <= alc::PrefetchManager::kMaxWorkingSet,
            "a working set puts at most its cap in flight");
    require(world.prefetch.getQueuedCount() <= alc::PrefetchManager::kMaxWorkingSet,
            "a working set queues at most its cap");
    // Nothing listens where the URLs point: every fetch, download and preview load the entry
    // started fails at once, so its work ends within a bound; the next input starts from idle
    // (and the leak check never sees a transfer in flight).
    auto& preview = world.processor.getPreviewController();
    require(world.processor.getBackgroundTasks().waitIdle(20000),
            "the background work of an entry ends within 20 s");
    require(pumpUntil(
                [&]
                { return world.prefetch.getInFlightCount() == 0 && preview.getNumPoolJobs() == 0; },
                20000),
            "the fetches and loads of an entry end within 20 s");
    pumpPending(); // the answers those posted
    require(answers <= 1, "a native call is answered once");

    for (const auto& p : world.sent)
        require(allFinite(p), "events hold finite numbers only");

    const auto volume = world.processor.getParameters().getRawParameterValue("volume")->load();
    require(std::isfinite(volume) && volume >= 0.0f && volume <= 1.0f, "the volume is in range");

    auto& settings = world.processor.getSettings();
    require(settings.filterStateJson.getNumBytesAsUTF8() <=
                static_cast<size_t>(alc::Bridge::kMaxFilterStateBytes),
            "the filter state stays within its cap");
    if (settings.settingsFile.existsAsFile())
        require(juce::JSON::parse(settings.settingsFile).isObject(),
                "the settings file stays a JSON object");

    return 0;
}
