// The page bridge on a real processor without any window or web view: events go to a
// recording sink, the window's part to recording hooks.
#include "plugin/Bridge.h"
#include "audio/PreviewController.h"
#include "audio/StandaloneClock.h"
#include "cache/AlcSamplePathPatcher.h"
#include "cache/TrackCache.h"
#include "core/ThreadChecks.h"
#include "net/PrefetchManager.h"
#include "platform/UrlOpener.h"
#include "plugin/GlobalSettings.h"
#include "plugin/PluginProcessor.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <thread>

namespace
{
using alc::Bridge;
using alc::test::LogCapture;
using alc::test::object;
using alc::test::pumpUntil;

/** Runs every posted call that is already queued. */
void drainPostedCalls()
{
    // Posted calls run in the order they were queued, so once this marker has run, the ones ahead
    // of it have run too. A call that one of them posts in turn can land behind the marker and is
    // not waited for.
    bool seen = false;
    juce::MessageManager::callAsync([&] { seen = true; });
    pumpUntil([&] { return seen; });
}

// Collects the first capture group of each match. The result is a set, so a name that occurs twice
// in the text counts once and the order in the text plays no part in a comparison.
std::set<std::string> namesIn(const std::string& text, const std::regex& pattern)
{
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        names.insert((*it)[1].str());
    return names;
}

// Reads from the source tree named at build time, so the tests that use it need that tree at run
// time. A file that cannot be read gives an empty string, in which no name is found.
std::string sourceText(const char* relative)
{
    return juce::File(QUILO_SOURCE_DIR).getChildFile(relative).loadFileAsString().toStdString();
}

// Holds a bridge together with what it sent and asked for, in the order it did so. The bridge is
// declared last and so destroyed first, while the processor it refers to and the vectors its
// callbacks write to still exist.
class BridgeTest : public ::testing::Test
{
protected:
    // The hooks are filled before makeBridge runs, because it passes them to the bridge's
    // constructor.
    BridgeTest()
    {
        hooks.applyScale = [this](float f) { scales.push_back(f); };
        hooks.splashDismissed = [this] { ++splashes; };
        hooks.textInputFocus = [this](bool f) { focus.push_back(f); };
        hooks.keyForHost = [this](const juce::var& p) { keys.push_back(p); };
        bridge = makeBridge();
    }

    // Makes another bridge on the same processor, with the same hooks and the same event list. In
    // an assignment to the bridge member the new one is built before the old one is destroyed, so
    // a test that wants a gap between them resets the member first.
    std::unique_ptr<Bridge> makeBridge()
    {
        return std::make_unique<Bridge>(
            processor, *prefetch,
            [this](const juce::String& name, const juce::var& payload) {
                events.push_back({ name, payload });
            },
            hooks);
    }

    // Keeps the order of sending and repeated names, so comparing the result with a whole list
    // checks order and count at once.
    juce::StringArray eventNames() const
    {
        juce::StringArray names;
        for (const auto& e : events)
            names.add(e.first);
        return names;
    }

    CratewellProcessor processor;
    juce::SharedResourcePointer<alc::PrefetchManager> prefetch;
    Bridge::WindowHooks hooks;
    std::vector<float> scales;
    int splashes = 0;
    std::vector<bool> focus;
    std::vector<juce::var> keys;
    std::vector<std::pair<juce::String, juce::var>> events;
    std::unique_ptr<Bridge> bridge;
};
} // namespace

// Reads the page's TypeScript as text and compares the names in it with the native tables, so a
// name added, dropped or misspelt on one side alone fails here rather than turning into a message
// nobody handles.
TEST(BridgeNames, MirrorThePagesSide)
{
    const auto page = sourceText("ui/src/bridge.ts");
    ASSERT_FALSE(page.empty());

    std::set<std::string> pageEvents, nativeFunctions;
    // Splits the one native table by kind, since the page reaches the two kinds through different
    // calls: emit for events and getNativeFunction for functions.
    for (const auto& entry : alc::bridge::kPageEntries)
        (entry.kind == alc::bridge::EntryKind::event ? pageEvents : nativeFunctions)
            .insert(entry.name);
    // The host-keys user script sends its own event; the page's code does not.
    EXPECT_EQ(pageEvents.erase(alc::bridge::kHostKey), 1u);
    EXPECT_NE(std::string(alc::getHostKeysJavaScript())
                  .find("emitEvent('" + std::string(alc::bridge::kHostKey) + "'"),
              std::string::npos);

    // The patterns need the name as a double-quoted literal right after the bracket. A page call
    // that passes its name in a variable or in single quotes would not be found and would show up
    // here as a missing name.
    EXPECT_EQ(namesIn(page, std::regex(R"re(emit\("(\w+)")re")), pageEvents);
    EXPECT_EQ(namesIn(page, std::regex(R"re(getNativeFunction\("(\w+)"\))re")), nativeFunctions);

    const auto listStart = page.find("PluginEvents = [");
    ASSERT_NE(listStart, std::string::npos);
    // Cuts the text from the start of the list to its first closing bracket, so that quoted words
    // elsewhere in the page's source are not taken for plugin events.
    const auto list = page.substr(listStart, page.find(']', listStart) - listStart);
    EXPECT_EQ(namesIn(list, std::regex(R"re("(\w+)")re")),
              std::set<std::string>(alc::bridge::kPluginEvents.begin(),
                                    alc::bridge::kPluginEvents.end()));

    EXPECT_NE(sourceText("ui/src/drag.ts")
                  .find("kDragFileEvent = \"" + std::string(alc::bridge::kDragFileReady) + "\""),
              std::string::npos);
    EXPECT_NE(sourceText("ui/src/main.ts").find(std::string(alc::bridge::kSplashDismissed)),
              std::string::npos);
}

// Walks the native table and sends each entry a void payload or an empty argument list. That
// checks two things: the name is routed, and the handler copes with a message that carries no
// data.
TEST_F(BridgeTest, EveryEntryReachesItsHandlerByName)
{
    for (const auto& entry : alc::bridge::kPageEntries)
    {
        const bool isEvent = entry.kind == alc::bridge::EntryKind::event;
        // The wrong kind is refused, so an event name never answers as a function.
        EXPECT_EQ(bridge->callNativeFunction(entry.name, {}, [](juce::var) {}), !isEvent)
            << entry.name;
        if (isEvent)
        {
            EXPECT_TRUE(bridge->handlePageEvent(entry.name, juce::var())) << entry.name;
        }
    }
    // An unknown name is told to the caller through the return value on both routes.
    EXPECT_FALSE(bridge->handlePageEvent("noSuchEvent", juce::var()));
    EXPECT_FALSE(bridge->callNativeFunction("noSuchFunction", {}, [](juce::var) {}));

    // The window's part arrived through the hooks: focus on, then off; the key as it came;
    // the default scale, posted rather than applied inside the event.
    EXPECT_EQ(focus, (std::vector<bool>{ true, false }));
    // The table holds one key entry, and its handler passes the payload on unread: the void sent
    // above comes out as void.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(keys[0].isVoid());
    // This check has to come before the queue is drained. An empty list here and one entry after
    // the drain together show that the scale was posted.
    EXPECT_TRUE(scales.empty());
    drainPostedCalls();
    EXPECT_EQ(scales, (std::vector<float>{ 1.0f }));

    auto* volume = processor.getParameters().getRawParameterValue("volume");
    // A real payload after the empty ones, read back from the parameter itself, shows that the
    // value arrives and not just the name.
    bridge->handlePageEvent(alc::bridge::kSetVolume, object({ { "volume", 0.3 } }));
    EXPECT_FLOAT_EQ(volume->load(), 0.3f);
}

TEST_F(BridgeTest, SplashMarkerAnywhereInTheMessageMakesThePageReady)
{
    // The marker is matched with its case and may stand in the middle of the message: the
    // lower-case t8 line fails, while the line with text on both sides of the marker passes.
    struct Case
    {
        const char* msg;
        bool ready;
    } cases[] = {
        { "T7 fonts_ready ms=4", false },
        { "t8 SPLASH_DISMISSED", false },
        { "boot T8 splash_dismissed ms=12 (after failure)", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bridge::isSplashDismissedMessage(c.msg), c.ready) << c.msg;

    // The library has to be ready first. Otherwise the empty event lists below could be due to the
    // library still loading and would say nothing about waiting for the page.
    ASSERT_TRUE(pumpUntil([&] { return processor.isLibraryReady(); }));
    bridge->poll();
    EXPECT_TRUE(events.empty());

    bridge->handleUiLog(object({ { "msg", "T7 fonts_ready" } }));
    bridge->poll();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(splashes, 0);

    bridge->handleUiLog(object({ { "msg", "page T8 splash_dismissed ms=3" } }));
    // The marker comes twice on purpose. The hook runs for both messages, hence two splashes, but
    // the two polls that follow send seedingComplete once.
    bridge->handleUiLog(object({ { "msg", "page T8 splash_dismissed again" } }));
    EXPECT_TRUE(bridge->isUiReady());
    EXPECT_EQ(splashes, 2);
    bridge->poll();
    bridge->poll();
    EXPECT_EQ(eventNames(), (juce::StringArray{ "seedingComplete" }));
}

TEST_F(BridgeTest, NumbersThatAreNotFiniteReachTheLogAsWords)
{
    // The framework's number writer converts such a number to an integer on its way, which is
    // undefined. The page's JSON holds an infinity as 1e999; a NaN can only be built here.
    struct Case
    {
        juce::var msg;
        const char* logged;
    } cases[] = {
        { juce::JSON::fromString("1e999"), "[UI] inf c_rel_ms=" },
        { juce::JSON::fromString("-1e999"), "[UI] -inf c_rel_ms=" },
        { std::numeric_limits<double>::quiet_NaN(), "[UI] nan c_rel_ms=" },
        { 0.25, "[UI] 0.25 c_rel_ms=" },
    };
    // The capture is made anew for each case, so the count of one covers that case's message
    // alone. The last case, 0.25, is finite and shows that ordinary numbers keep their usual form.
    for (const auto& c : cases)
    {
        LogCapture log;
        EXPECT_TRUE(bridge->handlePageEvent(alc::bridge::kUiLog, object({ { "msg", c.msg } })));
        EXPECT_EQ(log.linesContaining(c.logged).size(), 1) << c.logged;
    }
    // The text of a payload field follows the same rule outside the log: an infinite url reads as
    // the word inf.
    EXPECT_EQ(Bridge::payloadString(object({ { "url", juce::JSON::fromString("1e999") } }), "url"),
              "inf");
}

TEST_F(BridgeTest, AFilterStateBeyondTheCapIsRefusedAndTheStoredOneKept)
{
    auto& settings = processor.getSettings();
    const auto file = settings.settingsFile;
    const juce::String kept = "{\"genre\":\"house\"}";
    bridge->handlePageEvent(alc::bridge::kSaveFilterState, object({ { "state", kept } }));
    ASSERT_EQ(settings.filterStateJson, kept);
    // Taken after the small state was stored, so an unchanged size later means the refused state
    // did not reach the file.
    const auto sizeBefore = file.getSize();

    LogCapture log;
    // 16 * 1024 * 1024 characters of one byte each are the 16777216 bytes named in the log line,
    // 64 times the cap of 262144.
    const juce::String huge = juce::String::repeatedString("x", 16 * 1024 * 1024);
    bridge->handlePageEvent(alc::bridge::kSaveFilterState, object({ { "state", huge } }));
    EXPECT_EQ(settings.filterStateJson, kept);
    EXPECT_EQ(file.getSize(), sizeBefore) << "the settings file was rewritten";
    EXPECT_EQ(
        log.linesContaining("[SETTINGS] saveFilterState refused bytes=16777216 cap=262144").size(),
        1);

    // At the cap (counted in UTF-8 bytes) it is stored.
    const juce::String atCap = juce::String::repeatedString("x", Bridge::kMaxFilterStateBytes - 2) +
                               juce::String::fromUTF8("\xc3\xa9");
    // The last character takes two bytes in UTF-8, so this text has 262143 characters but exactly
    // 262144 bytes, and it is stored. With one more x it has 262144 characters and 262145 bytes: a
    // check that counted characters would let it through, the byte count refuses it.
    bridge->handlePageEvent(alc::bridge::kSaveFilterState, object({ { "state", atCap } }));
    EXPECT_EQ(settings.filterStateJson, atCap);
    bridge->handlePageEvent(alc::bridge::kSaveFilterState, object({ { "state", atCap + "x" } }));
    EXPECT_EQ(settings.filterStateJson, atCap);
}

TEST_F(BridgeTest, PlayRequestReportsStartAndLatencyOnceThenACacheHit)
{
    constexpr double kRate = 44100.0;
    constexpr int kBlock = 512;
    // Filled in the inner scope below, so that the writer is destroyed before the block is served.
    // The WAV writer completes the header when it goes away, and a block read earlier could carry
    // wrong lengths.
    juce::MemoryBlock wav;
    {
        juce::AudioBuffer<float> audio(2, 44100);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample(ch, i, 0.3f * (float)std::sin(i * 0.05));
        // The stream appends to the block without owning it, which is why the block is declared
        // outside the scope.
        auto stream = std::make_unique<juce::MemoryOutputStream>(wav, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(stream.get(), kRate, 2, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        // The writer deletes the stream it was given. Releasing it after the null check keeps a
        // failed creation from leaking it and a successful one from deleting it twice.
        stream.release(); // the writer owns it now
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
    }
    // The decoded-audio cache holds downloaded renders only: serve it over HTTP.
    alc::test::LoopbackHttpServer server;
    server.route("/r120.wav", 200, wav);
    const auto urlTemplate = server.url("/r{bpm}.wav");

    processor.prepareToPlay(kRate, kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    // Stands in for both the host and the window's timer: it requests a play, then alternates
    // audio blocks with polls until the start is reported. The event list is cleared first, so
    // what is found afterwards belongs to this request.
    auto playAndPoll = [&](const char* trackId)
    {
        events.clear();
        // With 120 as the sole tempo on offer, the {bpm} in the template becomes 120 and the
        // request goes to /r120.wav, the route set up above.
        bridge->handlePlayElement(object({ { "urlTemplate", urlTemplate },
                                           { "availableBpms", juce::Array<juce::var>{ 120 } },
                                           { "trackId", trackId } }));
        return pumpUntil(
            [&]
            {
                processor.processBlock(buffer, midi);
                bridge->poll();
                return eventNames().contains("playbackStarted");
            });
    };

    ASSERT_TRUE(playAndPoll("first"));
    auto names = eventNames();
    // How often progress is sent, and whether a stop is reported, depends on timing. With both
    // removed, the rest can be compared exactly, including that the start comes before the
    // latency.
    names.removeString("playbackProgress");
    names.removeString("playbackStopped"); // the fade-out of the first stop, if any
    ASSERT_EQ(names, (juce::StringArray{ "playbackStarted", "trackPlayLatency" }));
    // This refers to an element of the event list, so it may be used only until the next
    // playAndPoll, which clears that list.
    const auto& latency = std::find_if(events.begin(), events.end(),
                                       [](const auto& e) { return e.first == "trackPlayLatency"; })
                              ->second;
    EXPECT_EQ(latency["trackId"].toString(), "first");
    EXPECT_GE((int)latency["loadMs"], 0);
    EXPECT_FALSE((bool)latency["cacheHit"]);
    EXPECT_FALSE((bool)latency["prefetchHit"]);

    // The same render again comes from the decoded-audio cache, measured for the new request.
    ASSERT_TRUE(playAndPoll("second"));
    // Counts the latency events instead of stopping at the first, so a second report for the same
    // request would be noticed.
    int latencies = 0;
    for (const auto& e : events)
        if (e.first == "trackPlayLatency")
        {
            ++latencies;
            EXPECT_EQ(e.second["trackId"].toString(), "second");
            EXPECT_TRUE((bool)e.second["cacheHit"]);
        }
    EXPECT_EQ(latencies, 1);

    // Background jobs are drained before the processor lets go of its resources and while the
    // server they may be loading from is still running.
    processor.getPreviewController().drainBackgroundJobs(5000);
    processor.releaseResources();
}

TEST_F(BridgeTest, VolumeReachesThePageWithTheStateAndOnEveryChange)
{
    auto* volume = processor.getParameters().getParameter("volume");
    ASSERT_NE(volume, nullptr);
    // The host-side setter takes the normalised value from 0 to 1, so the volume is converted
    // first.
    volume->setValueNotifyingHost(volume->convertTo0to1(0.8f));
    // The parameter is a float, and 0.8f widened to double is about 0.800000012. The stored state
    // has to hold the short decimal instead, which comparing the JSON text shows.
    EXPECT_EQ(juce::JSON::toString(processor.getPersistedStateVar()["volume"]), "0.8");

    // A bridge made now knows the value the page reads with the state: nothing to send.
    bridge = makeBridge();
    bridge->poll();
    EXPECT_FALSE(eventNames().contains("volumeChanged"));

    // Returns the volumes sent since the last call and clears the list, so each check below sees
    // just the changes made after the one before it.
    auto sent = [&]
    {
        juce::Array<juce::var> values;
        for (const auto& [name, payload] : events)
            if (name == "volumeChanged")
                values.add(payload["volume"]);
        events.clear();
        return values;
    };
    // The page's own slider, then the host's automation; one event per change, none without.
    bridge->handleSetVolume(object({ { "volume", 0.25 } }));
    // The change came from the page itself, yet it is sent back like one from the host.
    bridge->poll();
    EXPECT_EQ(sent(), (juce::Array<juce::var>{ 0.25 }));
    volume->setValueNotifyingHost(volume->convertTo0to1(0.97f));
    bridge->poll();
    // The second poll finds the volume unchanged and must add nothing. The value is compared with
    // the double 0.97, which the widened float, about 0.970000029, would not equal, so the event
    // carries the rounded value too.
    bridge->poll();
    EXPECT_EQ(sent(), (juce::Array<juce::var>{ 0.97 }));
    EXPECT_EQ(juce::JSON::toString(processor.getPersistedStateVar()["volume"]), "0.97");
}

namespace
{
/** A processor made as the Standalone's wrapper makes it. */
std::unique_ptr<CratewellProcessor> makeStandaloneProcessor()
{
    // JUCE's processor constructor takes its wrapper type from this setting, so it must be in
    // place before the object is made. It is set back right after, or the next processor made in
    // this test program would count as Standalone as well.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<CratewellProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}
} // namespace

TEST(BridgeClock, TheStandalonesTempoIsCheckedRememberedAndReportedToThePage)
{
    // The Standalone remembers its tempo in this file. Without it the clock starts at 120,
    // whatever an earlier run has left behind.
    alc::GlobalSettings::getSettingsFile().deleteFile();
    auto processor = makeStandaloneProcessor();
    auto* clock = processor->getStandaloneClock();
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->getTempo(), 120.0);
    juce::SharedResourcePointer<alc::PrefetchManager> prefetch;
    std::vector<juce::var> changes;
    Bridge bridge(*processor, *prefetch,
                  [&](const juce::String& name, const juce::var& payload)
                  {
                      if (name == "clockChanged")
                          changes.push_back(payload);
                  });
    bridge.poll();
    EXPECT_TRUE(changes.empty()) << "the page reads the first state with its initial state";

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The range of 60 to 180 is checked before rounding: 123.6 becomes 124, but 59.6 and 180.4 are
    // refused although they would round to 60 and 180. The type counts too, so the text 140 and
    // the boolean true are refused rather than converted.
    const struct
    {
        juce::var payload;
        double tempo; // the clock's tempo after it (0: refused, unchanged)
    } cases[] = {
        { object({ { "bpm", 130 } }), 130.0 },
        { object({ { "bpm", 123.6 } }), 124.0 }, // whole BPM
        { object({ { "bpm", 60.0 } }), 60.0 },
        { object({ { "bpm", 180 } }), 180.0 },
        { object({ { "bpm", 59.6 } }), 0.0 },
        { object({ { "bpm", 180.4 } }), 0.0 },
        { object({ { "bpm", nan } }), 0.0 },
        { object({ { "bpm", "140" } }), 0.0 },
        { object({ { "bpm", true } }), 0.0 },
        { object({ { "tempo", 140 } }), 0.0 },
        { juce::var(), 0.0 },
        { object({ { "bpm", 97 } }), 97.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::JSON::toString(c.payload, true).toStdString());
        // Read anew for each case, since a refusal must leave the tempo of the last accepted case
        // and not the first one.
        const double before = clock->getTempo();
        LogCapture log;
        bridge.handlePageEvent("setClockTempo", c.payload);
        EXPECT_EQ(clock->getTempo(), c.tempo > 0.0 ? c.tempo : before);
        EXPECT_EQ(log.linesContaining("setClockTempo refused").size(), c.tempo > 0.0 ? 0 : 1);
    }
    // Five tempos were accepted since the last poll, but polling reports the state as it is now:
    // one event with 97, the last of them, and nothing on the second poll.
    bridge.poll();
    bridge.poll();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(static_cast<double>(changes[0]["bpm"]), 97.0);
    EXPECT_FALSE(static_cast<bool>(changes[0]["playing"]));

    changes.clear();
    // The number 1 is not taken for true; the field has to be a real boolean.
    bridge.handlePageEvent("setClockPlaying", object({ { "playing", 1 } })); // refused
    EXPECT_FALSE(clock->isPlaying());
    bridge.handlePageEvent("setClockPlaying", object({ { "playing", true } }));
    EXPECT_TRUE(clock->isPlaying());
    bridge.poll();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(static_cast<bool>(changes[0]["playing"]));

    // The next start of the Standalone starts at the tempo last set, stopped.
    EXPECT_TRUE(alc::GlobalSettings::getSettingsFile().loadFileAsString().contains(
        "\"standaloneTempo\": 97"));
    // Made while the first processor still exists and its clock is running. The new one takes over
    // the tempo but not the playing state.
    auto next = makeStandaloneProcessor();
    EXPECT_EQ(next->getStandaloneClock()->getTempo(), 97.0);
    EXPECT_FALSE(next->getStandaloneClock()->isPlaying());
    // In the Standalone the clock stands in for the host, so code that asks for the host's tempo
    // gets the clock's.
    EXPECT_EQ(next->getCurrentHostBpm(), 97);
}

TEST_F(BridgeTest, InAHostTheClockEventsAreIgnoredAndNoClockIsReported)
{
    // The fixture's processor is made without a wrapper type, so it has no clock of its own, as
    // under a host.
    ASSERT_EQ(processor.getStandaloneClock(), nullptr);
    EXPECT_TRUE(Bridge::clockStateVar(processor).isVoid());
    LogCapture log;
    bridge->handlePageEvent("setClockTempo", object({ { "bpm", 130 } }));
    bridge->handlePageEvent("setClockPlaying", object({ { "playing", true } }));
    // Both payloads are valid ones, so the two log lines come from the missing clock and not from
    // a refused value.
    EXPECT_EQ(log.linesContaining("ignored: the host's").size(), 2);
    bridge->poll();
    EXPECT_FALSE(eventNames().contains("clockChanged"));
    EXPECT_EQ(processor.getSettings().standaloneTempo, 120.0);
}

TEST_F(BridgeTest, ALinkThatCannotBeOpenedIsReportedToThePage)
{
    auto reasons = [&]
    {
        juce::StringArray found;
        for (const auto& [name, payload] : events)
            if (name == "openUrlFailed")
                found.add(payload["reason"].toString());
        return found;
    };
    // Not a web link: refused at once, nothing is started.
    bridge->handleOpenUrl(object({ { "url", "mailto:someone@example.test" } }));
    EXPECT_EQ(reasons(), juce::StringArray("notHttp"));
    events.clear();

    // No browser and no opener on PATH: the opener's failure comes back on the message thread.
    const juce::TemporaryFile emptyBin;
    // An empty folder as the whole PATH means that no program can be found by name.
    ASSERT_TRUE(emptyBin.getFile().createDirectory());
    // Copied into a string at once, because the pointer getenv returns may not survive the setenv
    // that follows.
    const juce::String savedPath = std::getenv("PATH");
    ::setenv("PATH", emptyBin.getFile().getFullPathName().toRawUTF8(), 1);
    bridge->handleOpenUrl(object({ { "url", "https://example.test/device?code=X" } }));
    // PATH belongs to the whole process, and the opener looks for its program away from this
    // thread. Restoring it before the opener is idle could let a real browser be found.
    ASSERT_TRUE(alc::urlopen::waitUntilIdle(20000));
    ::setenv("PATH", savedPath.toRawUTF8(), 1);
    // The opener being idle means its work is done, not that the result has arrived: that was
    // posted to this thread and needs the message loop to run.
    EXPECT_TRUE(pumpUntil([&] { return !reasons().isEmpty(); }));
    EXPECT_EQ(reasons(), juce::StringArray("noBrowser"));
    emptyBin.getFile().deleteRecursively();
}

TEST_F(BridgeTest, LibraryPlaysShowsAndDeletesOnlyWhatIsInTheTrackCache)
{
    const auto cache = alc::TrackCache::getCacheDir();
    // Starts from an empty cache, so tracks from an earlier run cannot affect the answers.
    cache.deleteRecursively();
    // A cached track with its sample and a clip whose name gives the tempo, and a neighbour.
    const auto sample = cache.getChildFile("quilo-free-pad/Pad/Samples/Pad Am 120.wav");
    ASSERT_TRUE(sample.getParentDirectory().createDirectory());
    {
        // 88200 samples at 44.1 kHz are 2 seconds, which is 4 beats at the 120 BPM in the clip's
        // name.
        juce::AudioBuffer<float> audio(2, 88200);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample(ch, i, 0.3f * (float)std::sin(i * 0.05));
        auto stream = std::make_unique<juce::FileOutputStream>(sample);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(stream.get(), 44100.0, 2, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
    }
    // The least a clip needs here: a sample reference. Its path counts from the folder the clip
    // lies in, Pad, which is where the sample was written above.
    const std::string clipXml = "<Ableton><AudioClip><SampleRef><FileRef><RelativePath "
                                "Value=\"Samples/Pad Am 120.wav\" /></FileRef></SampleRef>"
                                "</AudioClip></Ableton>";
    // Live stores its clips as gzip-compressed XML, so the text is packed before it is written.
    const auto gz = alc::patcher::gzipCompress(clipXml);
    ASSERT_TRUE(cache.getChildFile("quilo-free-pad/Pad/Pad_Am_120.alc")
                    .replaceWithData(gz.getData(), gz.getSize()));
    // The file is empty but it exists, so the request below that climbs into this folder is
    // refused for its path and not because nothing is there.
    ASSERT_TRUE(cache.getChildFile("neighbour/E/Keys_Bm_128.alc").create().wasOk());

    constexpr int kBlock = 512;
    processor.prepareToPlay(44100.0, kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    auto failures = [&]
    {
        juce::StringArray ids;
        for (const auto& [name, payload] : events)
            if (name == "audioLoadFailed")
                ids.add(payload["trackId"].toString());
        return ids;
    };
    // Paths that leave the track, and a track that is not there, fail at once.
    for (const auto& [track, clip] : std::vector<std::pair<juce::String, juce::String>>{
             { "quilo-free-pad", "../neighbour/E/Keys_Bm_128.alc" },
             { "quilo-free-pad", "/etc/passwd" },
             { "..", "quilo-free-pad/Pad/Pad_Am_120.alc" },
             { "missing", "Pad/Pad_Am_120.alc" } })
    {
        events.clear();
        bridge->handlePlayCachedElement(object({ { "trackId", track }, { "clip", clip } }));
        // Checked without running the message loop: the failure is reported inside the call and
        // carries the track id as it was asked for.
        EXPECT_EQ(failures(), juce::StringArray(track)) << clip;
    }
    events.clear();
    bridge->handlePlayCachedElement(
        object({ { "trackId", "quilo-free-pad" }, { "clip", "Pad/Pad_Am_120.alc" } }));
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            processor.processBlock(buffer, midi);
            bridge->poll();
            return eventNames().contains("playbackStarted");
        }));
    EXPECT_TRUE(failures().isEmpty());
    // The buffer still holds the last processed block, so this shows that sound came out and not
    // just the event.
    EXPECT_GT(buffer.getMagnitude(0, 0, kBlock), 0.0f);

    // Calls a native function with one argument and pumps messages until it answers, so it works
    // for answers given at once and for those that come later.
    auto call = [&](const char* name, const juce::String& arg)
    {
        juce::var answer;
        bool answered = false;
        EXPECT_TRUE(bridge->callNativeFunction(name, { arg },
                                               [&](juce::var a)
                                               {
                                                   answer = std::move(a);
                                                   answered = true;
                                               }));
        EXPECT_TRUE(pumpUntil([&] { return answered; }));
        return answer;
    };
    // Reveal: an opener on PATH that records what it was asked to open.
    const juce::TemporaryFile bin;
    ASSERT_TRUE(bin.getFile().createDirectory());
    const auto record = bin.getFile().getChildFile("opened.txt");
    const auto opener = bin.getFile().getChildFile("xdg-open");
    // The script writes its arguments to the record, one per line. It runs although PATH holds
    // nothing but this folder, since the shell is named by its full path and printf is built into
    // it. The line ending is fixed to a plain newline because a carriage return would spoil the
    // interpreter line.
    ASSERT_TRUE(opener.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                           record.getFullPathName() + "'\n",
                                       false, false, "\n"));
    ASSERT_TRUE(opener.setExecutePermission(true));
    const juce::String savedPath = std::getenv("PATH");
    ::setenv("PATH", bin.getFile().getFullPathName().toRawUTF8(), 1);
    // The call waits for the answer, so PATH can be put back right after it.
    const auto shown = call("revealCachedTrack", "quilo-free-pad");
    ::setenv("PATH", savedPath.toRawUTF8(), 1);
    EXPECT_TRUE((bool)shown["ok"]);
    EXPECT_EQ(record.loadFileAsString().trim(),
              alc::TrackCache::getTrackDir("quilo-free-pad").getFullPathName());
    EXPECT_EQ(call("revealCachedTrack", "../..")["error"].toString(), "notCached");

    // Delete: that track's folder only; the preview of it stops.
    EXPECT_EQ(call("deleteCachedTrack", "~")["error"].toString(), "notCached");
    EXPECT_TRUE((bool)call("deleteCachedTrack", "quilo-free-pad")["ok"]);
    EXPECT_FALSE(cache.getChildFile("quilo-free-pad").exists());
    EXPECT_TRUE(cache.getChildFile("neighbour/E/Keys_Bm_128.alc").existsAsFile());
    // Audio blocks keep running during the wait, so that a fade-out can finish before the player
    // counts as stopped.
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            processor.processBlock(buffer, midi);
            return !processor.getPreviewController().isPlaying();
        }));
    cache.deleteRecursively();
    bin.getFile().deleteRecursively();
}

TEST(BridgeDiagnostics, SavedToANewFileWhosePathIsTheAnswer)
{
    const juce::TemporaryFile tmp;
    const auto folder = tmp.getFile();
    ASSERT_TRUE(folder.createDirectory());
    ::setenv("QUILO_DIAGNOSTICS_DIR", folder.getFullPathName().toRawUTF8(), 1);
    // The answer is returned without running the message loop, so the save has to answer before it
    // returns. The function is static and needs neither a bridge nor a processor.
    auto save = [](const juce::var& text)
    {
        juce::var answer;
        Bridge::nativeSaveDiagnostics({ text }, [&](juce::var a) { answer = std::move(a); });
        return answer;
    };
    const auto first = save("os: Linux\n\nline one");
    const auto second = save("os: Linux\n\nline two");
    ASSERT_TRUE(static_cast<bool>(first["ok"])) << juce::JSON::toString(first);
    const juce::File written(first["path"].toString());
    EXPECT_EQ(written.getParentDirectory(), folder);
    EXPECT_TRUE(written.getFileName().startsWith("quilo-diagnostics-"));
    EXPECT_EQ(written.loadFileAsString(), "os: Linux\n\nline one");
    // A second save in the same minute keeps the first file.
    EXPECT_NE(second["path"].toString(), first["path"].toString());
    EXPECT_EQ(juce::File(second["path"].toString()).loadFileAsString(), "os: Linux\n\nline two");

    // An empty text and a missing one get the same answer. The long text is plain ASCII, so it is
    // exactly one byte over the cap.
    struct Case
    {
        juce::var text;
        const char* error;
    } refused[] = {
        { "", "nothing_to_save" },
        { juce::var(), "nothing_to_save" },
        { juce::String::repeatedString("x", static_cast<int>(Bridge::kMaxDiagnosticsBytes) + 1),
          "too_long" },
    };
    for (const auto& c : refused)
    {
        const auto answer = save(c.text);
        EXPECT_FALSE(static_cast<bool>(answer["ok"]));
        EXPECT_EQ(answer["error"].toString(), c.error);
    }
    // Still the two files saved above: the refused texts left nothing behind, not even an empty
    // file.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 2);

    // A folder that cannot be written: the answer says so, and names no path.
    ::setenv("QUILO_DIAGNOSTICS_DIR",
             written.getChildFile("not-a-folder").getFullPathName().toRawUTF8(), 1);
    // The folder now lies below the first saved file. A regular file cannot have children, so
    // creating the folder fails whatever rights the user has, which a read-only folder would not
    // ensure.
    const auto failed = save("text");
    EXPECT_FALSE(static_cast<bool>(failed["ok"]));
    EXPECT_TRUE(failed["path"].isVoid());
    EXPECT_TRUE(failed["error"].toString().isNotEmpty());
    ::unsetenv("QUILO_DIAGNOSTICS_DIR");
    folder.deleteRecursively();
}

TEST(BridgeDiagnostics, TheFolderIsTheDesktopsDownloadsFolderElseHome)
{
    const juce::TemporaryFile tmp;
    const auto home = tmp.getFile();
    // HOME is pointed at a folder of the test's own, so the user's real folders and settings do
    // not decide the result.
    const juce::String savedHome = std::getenv("HOME");
    ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    ASSERT_TRUE(home.createDirectory());
    const auto dirs = home.getChildFile(".config/user-dirs.dirs");

    EXPECT_EQ(Bridge::diagnosticsFolder(), home); // nothing else there
    ASSERT_TRUE(home.getChildFile("Downloads").createDirectory());
    EXPECT_EQ(Bridge::diagnosticsFolder(), home.getChildFile("Downloads"));
    // A configured folder is taken if it exists. One that is missing, one that is the home folder
    // itself and one given as a relative path all fall back to Downloads, which exists by now.
    struct Case
    {
        const char* line;
        juce::File expected;
    } cases[] = {
        { "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"",
          home.getChildFile(juce::CharPointer_UTF8("T\u00e9l\u00e9chargements")) },
        { "XDG_DOWNLOAD_DIR=\"$HOME/missing\"", home.getChildFile("Downloads") },
        { "XDG_DOWNLOAD_DIR=\"$HOME/\"", home.getChildFile("Downloads") },
        { "XDG_DOWNLOAD_DIR=\"relative/dir\"", home.getChildFile("Downloads") },
    };
    // Created for the first case alone; the folder called missing is left out so that its case
    // falls back.
    home.getChildFile(juce::CharPointer_UTF8("T\u00e9l\u00e9chargements")).createDirectory();
    for (const auto& c : cases)
    {
        ASSERT_TRUE(dirs.getParentDirectory().createDirectory());
        // The comment line in front shows that the entry is found when it is not the first line of
        // the file.
        ASSERT_TRUE(dirs.replaceWithText(juce::String("# written by xdg-user-dirs-update\n") +
                                         juce::String(juce::CharPointer_UTF8(c.line)) + "\n"));
        EXPECT_EQ(Bridge::diagnosticsFolder(), c.expected) << c.line;
    }
    ::setenv("HOME", savedHome.toRawUTF8(), 1);
    home.deleteRecursively();
}

TEST_F(BridgeTest, AnswersAndResultsForAGoneBridgeAreDropped)
{
    alc::test::LoopbackHttpServer server;
    server.route("/body", 200, juce::MemoryBlock("x", 1));

    int answers = 0;
    // Both requests are started and the bridge is destroyed without running the message loop in
    // between, so answers posted to this thread find it gone.
    bridge->nativePosTestFetch({ server.url("/body") }, [&](juce::var) { ++answers; });
    bridge->handleDownloadTrackToCache(
        object({ { "url", server.url("/body") }, { "trackId", "gone" } }));
    bridge.reset();

    // The order matters: first the background work finishes and posts its results, then the queue
    // is drained so that they run. The other way round, results could still be on their way and
    // the counts would be zero without proving anything.
    ASSERT_TRUE(processor.getBackgroundTasks().waitIdle(20000));
    drainPostedCalls();
    EXPECT_EQ(answers, 0);
    EXPECT_TRUE(events.empty());

    // A new bridge on the same processor is answered as usual.
    bridge = makeBridge();
    bridge->nativePosTestFetch({ server.url("/body") }, [&](juce::var) { ++answers; });
    EXPECT_TRUE(pumpUntil([&] { return answers == 1; }));
}

TEST(MessageThreadCheck, ReportsCallsFromOtherThreadsInDebugBuilds)
{
#if !JUCE_DEBUG
    GTEST_SKIP() << "the check compiles to nothing in release builds";
#else
    // Static, so that the handler can reach them without a capture, and atomic, because it runs on
    // the other thread.
    static std::atomic<int> reports{ 0 };
    static std::atomic<int> reportedLine{ 0 };
    const auto previous = alc::threadcheck::setHandler(
        [](const char*, int line)
        {
            ++reports;
            reportedLine = line;
        });

    ALC_ASSERT_MESSAGE_THREAD();
    EXPECT_EQ(reports.load(), 0);

    // The line is recorded on the same source line as the check, so the two numbers must match. A
    // formatter that split that line would break the test, which is why formatting is switched off
    // around it.
    int line = 0;
    std::thread(
        [&]
        {
            // clang-format off
            line = __LINE__; ALC_ASSERT_MESSAGE_THREAD();
            // clang-format on
        })
        .join();
    EXPECT_EQ(reports.load(), 1);
    EXPECT_EQ(reportedLine.load(), line);

    // The handler is shared by the whole test program, so the earlier one is put back for the
    // tests that follow.
    alc::threadcheck::setHandler(previous);
#endif
}

TEST_F(BridgeTest, ADragOfTheLoopsAudioNamesItsWavAtOnceAndWritesItOnceTheDragBegins)
{
    constexpr double kRate = 48000.0;
    juce::MemoryBlock wav;
    {
        // A 120 BPM render at 44.1 kHz: its 32 beats are 16 s, which the file holds at the
        // host's 48 kHz.
        juce::AudioBuffer<float> audio(2, 44100 * 16 + 32);
        // The render is 32 samples longer than 16 seconds, so the length check further down also
        // shows that the surplus is cut off.
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample(ch, i, 0.3f * (float)std::sin(i * 0.05));
        auto stream = std::make_unique<juce::MemoryOutputStream>(wav, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(stream.get(), 44100.0, 2, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
    }
    alc::test::LoopbackHttpServer server;
    server.route("/r120.wav", 200, wav);
    processor.prepareToPlay(kRate, 512);
    const int hostBpm = processor.getCurrentHostBpm();
    // No host gives a tempo here, so the processor reports 120. The file names and the length
    // below rest on that.
    ASSERT_EQ(hostBpm, 120);

    // Gives the payload of the first write report, or void while there is none, so that it can
    // serve both as a check and as the condition of a wait.
    const auto written = [&]
    {
        for (const auto& e : events)
            if (e.first == "dragAudioWritten")
                return e.second;
        return juce::var();
    };
    // A drag that named nothing writes nothing.
    bridge->handlePageEvent("writeDragAudio", object({ { "trackId", "groove" } }));
    // The refusal is there without running the message loop; the successful write further down has
    // to be waited for.
    ASSERT_TRUE(written().isObject());
    EXPECT_FALSE((bool)written()["ok"]);
    events.clear();

    bridge->handlePageEvent("startDragAudio",
                            object({ { "trackId", "groove" },
                                     { "urlTemplate", server.url("/r{bpm}.wav") },
                                     { "availableBpms", juce::Array<juce::var>{ 120 } },
                                     { "name", "Night Groove" },
                                     { "key", "F#m" } }));
    ASSERT_EQ(eventNames(), juce::StringArray{ "dragFileReady" });
    const auto ready = events.front().second;
    EXPECT_EQ(ready["kind"].toString(), "wav");
    EXPECT_EQ(ready["trackId"].toString(), "groove");
    const juce::File file(ready["path"].toString());
    EXPECT_EQ(file.getParentDirectory(), alc::DragAudioExports::folder());
    EXPECT_EQ(file.getFileName(), "Night Groove - 120 BPM - F#m.wav");
    EXPECT_EQ(ready["fileUri"].toString(), alc::toFileUri(file));
    EXPECT_FALSE(file.exists()) << "a press that stays a click writes nothing";

    events.clear();
    bridge->handlePageEvent("writeDragAudio", object({ { "trackId", "groove" } }));
    ASSERT_TRUE(pumpUntil([&] { return written().isObject(); }));
    EXPECT_TRUE((bool)written()["ok"]) << juce::JSON::toString(written());
    // The reader takes over the stream, and the true makes it delete the stream even if the file
    // cannot be opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader(
        juce::WavAudioFormat().createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, kRate);
    EXPECT_EQ(reader->numChannels, 2u);
    // 16 seconds at 48 kHz are 768000 samples: the 705600 that make up 32 beats at 44.1 kHz were
    // resampled, and the tail beyond them is gone.
    EXPECT_EQ(reader->lengthInSamples, static_cast<juce::int64>(kRate * 16));

    // Named with the key it is heard in: a 165 BPM render of a C#m loop plays at 120 in Gm.
    events.clear();
    // Slowing 165 to 120 BPM lowers the pitch by 12 * log2(165 / 120), about 5.5 semitones, which
    // rounds to 6 and takes C# down to G. The server has no route for this render, and none is
    // needed: naming the file fetches nothing.
    bridge->handlePageEvent("startDragAudio",
                            object({ { "trackId", "dnb" },
                                     { "urlTemplate", server.url("/d{bpm}.wav") },
                                     { "availableBpms", juce::Array<juce::var>{ 165 } },
                                     { "name", "Vocal" },
                                     { "key", "C#m" } }));
    ASSERT_EQ(eventNames(), juce::StringArray{ "dragFileReady" });
    EXPECT_EQ(juce::File(events.front().second["path"].toString()).getFileName(),
              "Vocal - 120 BPM - Gm.wav");

    // With key match on, the element is moved into the project's key as the player moves it:
    // F#m into A minor is +3 semitones.
    bridge->handlePageEvent("setProjectKey", object({ { "key", "Am" } }));
    events.clear();
    // The render is already at 120 BPM, so no shift comes from the tempo. The Am in the name is
    // due to the key match alone, as the same loop was named F#m before.
    bridge->handlePageEvent("startDragAudio",
                            object({ { "trackId", "keyed" },
                                     { "urlTemplate", server.url("/r{bpm}.wav") },
                                     { "availableBpms", juce::Array<juce::var>{ 120 } },
                                     { "name", "Night Groove" },
                                     { "key", "F#m" } }));
    ASSERT_EQ(eventNames(), juce::StringArray{ "dragFileReady" });
    EXPECT_EQ(juce::File(events.front().second["path"].toString()).getFileName(),
              "Night Groove - 120 BPM - Am.wav");
    bridge->handlePageEvent("setProjectKey", object({ { "key", "" } }));

    // The name is used once: a second drag names its file again.
    events.clear();
    // Other drags have been named since, but not this one: its name was used up by the write
    // above, so the request is refused at once, like the first one in this test.
    bridge->handlePageEvent("writeDragAudio", object({ { "trackId", "groove" } }));
    ASSERT_TRUE(written().isObject());
    EXPECT_FALSE((bool)written()["ok"]);
    processor.releaseResources();
}
