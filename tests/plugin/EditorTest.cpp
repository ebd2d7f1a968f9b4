// The editor with a real processor, without a window: its handlers, its poll and its posted
// calls. Events are observed through the editor's event tap (no page is attached).
#include "audio/AudioPlayer.h"
#include "audio/KeyMatch.h"
#include "audio/LoopLoader.h"
#include "audio/PreviewController.h"
#include "cache/TrackCache.h"
#include "net/PrefetchManager.h"
#include "plugin/BridgeNames.h"
#include "plugin/GlobalSettings.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessagePump.h"
#include "support/OggEncoding.h"

#include <gtest/gtest.h>

namespace
{
using alc::test::LogCapture;
using alc::test::object;
using alc::test::pump;
using alc::test::pumpUntil;

// Calls the editor's bridge handlers as a page would and checks what comes of it: events, log
// lines, saved settings, cached files and the state of the preview. A tap on the editor records
// the emitted events in order. Some handlers answer at once, others post to the message loop or
// leave the result to a later poll, so a test pumps or polls before it looks. The tests with two
// processors or editors cover what is shared across the process, namely the prefetch cache and the
// log's flush timer. Static helpers for sizes, render maps and hosts are checked by value.
struct Emitted
{
    juce::String name;
    juce::var payload;
};

class EditorTest : public ::testing::Test
{
protected:
    EditorTest()
    {
        // The processor is a member and is already built when this body runs; only the editor is
        // made after the cache has been emptied.
        alc::TrackCache::getCacheDir().deleteRecursively();
        editor = std::make_unique<CratewellEditor>(processor);
        editor->setEventTap(
            [this](const juce::String& name, const juce::var& payload) {
                events.push_back({ name, payload });
            });
    }
    ~EditorTest() override
    {
        // The tap writes into events, which is declared after editor and would be destroyed before
        // it. Resetting the editor here ends it while events still exists, and before the cache is
        // deleted.
        editor.reset();
        alc::TrackCache::getCacheDir().deleteRecursively();
    }

    // Keeps the order of arrival and repeats, so comparing with a list also proves that nothing
    // else was emitted.
    juce::StringArray eventNames() const
    {
        juce::StringArray names;
        for (const auto& e : events)
            names.add(e.name);
        return names;
    }
    // Returns the first event of that name, or null if there is none. The pointer goes into the
    // vector, so it is good only until the next event arrives or events is cleared.
    const Emitted* find(const juce::String& name) const
    {
        for (const auto& e : events)
            if (e.name == name)
                return &e;
        return nullptr;
    }
    float volume() { return processor.getParameters().getRawParameterValue("volume")->load(); }

    CratewellProcessor processor;
    std::unique_ptr<CratewellEditor> editor;
    std::vector<Emitted> events;
};
} // namespace

TEST(EditorSize, InitialHeightFromTheDisplay)
{
    // The values fit the display height less 150, held between 400 and 700: 900 would give 750 and
    // is cut to 700, 600 gives 450, and 500 would give 350 and is raised to 400. An unknown
    // display gets the upper value.
    EXPECT_EQ(CratewellEditor::computeInitialHeight(900), 700);
    EXPECT_EQ(CratewellEditor::computeInitialHeight(600), 450);
    EXPECT_EQ(CratewellEditor::computeInitialHeight(500), 400);
    EXPECT_EQ(CratewellEditor::computeInitialHeight(std::nullopt), 700);
}

TEST(EditorSize, ScaleSlotsRememberTheHeightPerRange)
{
    CratewellEditor::HeightSlots slots{ 640, 0, 0 };
    // Worked through for 1.0 to 1.25 on a display 1000 high: the width 410 becomes 512.5 and is
    // cut to 512, and the limits 400 and 1200 become 500 and 1500. The height being left, 620,
    // replaces the 640 in the slots. The new range had no height yet and gets 875, which is 700
    // times 1.25, but the screen cap of 850 wins.
    const auto up = CratewellEditor::computeScale(1.0f, 1.25f, 620, 1000, slots);
    EXPECT_EQ(slots.r, 620);
    EXPECT_EQ(slots.m, 875);
    EXPECT_EQ(up.width, 512);
    EXPECT_EQ(up.minHeight, 500);
    EXPECT_EQ(up.maxHeight, 1500);
    EXPECT_EQ(up.screenCap, 850);
    EXPECT_EQ(up.height, 850);

    // The height passed in, 850, overwrites the 875 of the range being left. The 620 stored on the
    // way up then comes back unchanged, as it is within the limits and under the cap.
    const auto back = CratewellEditor::computeScale(1.25f, 1.0f, 850, 1000, slots);
    EXPECT_EQ(slots.m, 850);
    EXPECT_EQ(back.height, 620);
    EXPECT_EQ(back.width, 410);

    // The lower bound is tested on the remembered height, so a screen smaller than the
    // minimum still yields a height below it.
    CratewellEditor::HeightSlots small{ 400, 0, 0 };
    EXPECT_EQ(CratewellEditor::computeScale(1.0f, 2.0f, 400, 500, small).height, 350);
    // With no display known there is no cap, and the 400 stored by the call before is returned.
    EXPECT_EQ(CratewellEditor::computeScale(2.0f, 1.0f, 800, std::nullopt, small).height, 400);
}

TEST_F(EditorTest, SetEditorSizeAcceptsOnlyHalfToThree)
{
    const int width = editor->getWidth();
    // 1.004 lies inside the range but is ignored too, being next to the current scale of 1.0.
    for (const double ignored : { 0.49, 3.01, 1.004 })
    {
        editor->getBridge().handleSetEditorSize(object({ { "factor", ignored } }));
        // Accepted sizes are applied from the message loop, so without this wait the checks would
        // pass even if the factor had been taken.
        pump(30);
        EXPECT_EQ(editor->getWidth(), width) << ignored;
        EXPECT_FLOAT_EQ(editor->getUiScale(), 1.0f);
    }

    // Started after the ignored factors, so the count of two at the end belongs to the two
    // accepted ones.
    LogCapture log;
    editor->getBridge().handleSetEditorSize(object({ { "factor", 0.5 } }));
    EXPECT_EQ(editor->getWidth(), width); // posted, not applied inside the handler
    pump(30);
    // The limits themselves are accepted: 410 times 0.5 is 205, and 410 times 3 is 1230, counted
    // from the unscaled width and not from the current one.
    EXPECT_EQ(editor->getWidth(), 205);
    editor->getBridge().handleSetEditorSize(object({ { "factor", 3.0 } }));
    pump(30);
    EXPECT_EQ(editor->getWidth(), 1230);
    EXPECT_EQ(log.linesContaining("[UI-SCALE] applied factor=").size(), 2);
}

TEST(EditorPlay, RenderMapFromTemplateAndTempos)
{
    juce::Array<juce::var> tempos{ 120, 90.7, -5, 0, 120 };
    // 90.7 is cut to 90 for both the key and the URL, -5 and 0 are dropped, and the second 120
    // falls on the same key. Only the first {bpm} in the template is replaced, so the one in the
    // query stays as text.
    const auto map = alc::Bridge::buildRenderMap("loops/x_{bpm}.ogg?v={bpm}", tempos);
    EXPECT_EQ(map, (std::map<int, std::string>{ { 90, "loops/x_90.ogg?v={bpm}" },
                                                { 120, "loops/x_120.ogg?v={bpm}" } }));

    // A template without a placeholder is valid: each tempo then maps to the same URL.
    const auto fixed =
        alc::Bridge::buildRenderMap("loops/same.ogg", juce::Array<juce::var>{ 100, 110 });
    EXPECT_EQ(fixed,
              (std::map<int, std::string>{ { 100, "loops/same.ogg" }, { 110, "loops/same.ogg" } }));
}

TEST_F(EditorTest, PlayElementLogsAndQueues)
{
    LogCapture log;
    editor->getBridge().handlePlayElement(object({ { "urlTemplate", "" } }));
    EXPECT_EQ(log.linesContaining("[BPM] handlePlayElement: invalid payload").size(), 1);

    editor->getBridge().handlePlayElement(object({ { "urlTemplate", "x" },
                                                   { "availableBpms", juce::Array<juce::var>() },
                                                   { "trackId", "t-empty" } }));
    EXPECT_EQ(log.linesContaining("[BPM] handlePlayElement: empty availableBpms array").size(), 1);
    // An empty tempo list starts no load, yet the track has already become the current one.
    EXPECT_EQ(processor.getPreviewController().getCurrentTrackId(), "t-empty");

    // The template is 199 characters long, of which the log line may show 80: the 19 of the
    // address and 61 of the repeated letter.
    const juce::String longTemplate =
        "http://127.0.0.1:9/" + juce::String::repeatedString("a", 170) + "_{bpm}.ogg";
    editor->getBridge().handlePlayElement(
        object({ { "urlTemplate", longTemplate },
                 { "availableBpms", juce::Array<juce::var>{ 120, 90.7, -5, 0, 120 } },
                 { "trackId", "t1" } }));
    const auto lines =
        log.linesContaining("[BPM] handlePlayElement: hostBpm=120 rendersCount=2 templateHead=");
    // An assert, because the next check reads lines[0]. The range at the end of that line is the
    // lowest and highest tempo left after filtering, 90 and 120.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines[0].endsWith("templateHead=" + longTemplate.substring(0, 80) + " range=90..120"));
    EXPECT_EQ(
        log.linesContaining("[PLAY-CHAIN] QUEUE enqueue loadAndPlay (pool jobs before=").size(), 1);

    // Nothing listens on port 9: the job fails and the next poll reports it for the track.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            // Polling from the condition means the test does not depend on when the editor's own
            // timer fires.
            editor->pollProcessorState();
            return find("audioLoadFailed") != nullptr;
        },
        15000));
    EXPECT_EQ(find("audioLoadFailed")->payload["trackId"].toString(), "t1");
    EXPECT_EQ(log.linesContaining("[PLAY-CHAIN] JOB loadAndPlay START hostBpm=120").size(), 1);
}

TEST_F(EditorTest, VolumeAndSettingsHandlers)
{
    // Values above 1 are clamped: 1.7 is stored as 1.0.
    editor->getBridge().handleSetVolume(object({ { "volume", 1.7 } }));
    EXPECT_FLOAT_EQ(volume(), 1.0f);
    editor->getBridge().handleSetVolume(object({ { "volume", 0.25 } }));
    EXPECT_FLOAT_EQ(volume(), 0.25f);
    // A payload without a volume sets 0.8; it does not leave the 0.25 from the call before.
    editor->getBridge().handleSetVolume(juce::var());
    EXPECT_FLOAT_EQ(volume(), 0.8f);

    editor->getBridge().handleSaveTokens(object({ { "at", "access-1" }, { "rt", "refresh-1" } }));
    editor->getBridge().handleSaveFilterState(object({ { "state", "{\"bpm\":[90,120]}" } }));
    editor->getBridge().handleCompleteOnboarding();
    auto& settings = processor.getSettings();
    EXPECT_EQ(settings.accessToken, "access-1");
    EXPECT_EQ(settings.refreshToken, "refresh-1");
    EXPECT_TRUE(settings.onboardingCompleted);

    // Read back from the file and not from memory, which shows that the handlers saved. The filter
    // state is stored as a string holding JSON, not as a nested object.
    const auto onDisk = juce::JSON::parse(settings.settingsFile);
    EXPECT_EQ(onDisk["filterStateJson"].toString(), "{\"bpm\":[90,120]}");
    EXPECT_TRUE((bool)onDisk["onboardingCompleted"]);
    // The token is held in memory above, but its plain text must not appear in the settings file.
    EXPECT_FALSE(settings.settingsFile.loadFileAsString().contains("access-1"));

    // An empty payload clears both tokens, so a page that sends nothing signs the user out.
    editor->getBridge().handleSaveTokens(juce::var());
    EXPECT_TRUE(settings.accessToken.isEmpty());
    EXPECT_TRUE(settings.refreshToken.isEmpty());
}

TEST_F(EditorTest, KeepPitchIsSavedAppliedAndStartsTheNextProcessor)
{
    auto& settings = processor.getSettings();
    auto& preview = processor.getPreviewController();
    EXPECT_FALSE(preview.getKeepPitch());
    // Only a true boolean switches it on.
    for (const auto& payload :
         { object({ { "on", "yes" } }), object({ { "on", 1 } }), juce::var() })
    {
        // The string "yes", the number 1 and a missing payload are tried while the switch is off,
        // so reading them by truthiness would show up here.
        editor->getBridge().handleSetKeepPitch(payload);
        EXPECT_FALSE(settings.keepPitch);
        EXPECT_FALSE(preview.getKeepPitch());
    }
    editor->getBridge().handleSetKeepPitch(object({ { "on", true } }));
    EXPECT_TRUE(settings.keepPitch);
    EXPECT_TRUE(preview.getKeepPitch());
    EXPECT_TRUE((bool)juce::JSON::parse(settings.settingsFile)["keepPitch"]);
    // A processor built now starts with the saved choice. The checks above cover the running
    // preview, so the handler has to update both.
    EXPECT_TRUE(CratewellProcessor().getPreviewController().getKeepPitch());

    editor->getBridge().handleSetKeepPitch(object({ { "on", false } }));
    EXPECT_FALSE(preview.getKeepPitch());
    EXPECT_FALSE(CratewellProcessor().getPreviewController().getKeepPitch());
}

TEST_F(EditorTest, ProjectKeyIsSavedAppliedAndStartsTheNextProcessor)
{
    auto& settings = processor.getSettings();
    auto& preview = processor.getPreviewController();
    auto& bridge = editor->getBridge();
    // Goes through handlePageEvent, so the event name and its routing are tested along with the
    // handler. A failed assert in here leaves only the lambda, and the test goes on.
    const auto setKey = [&](const juce::var& p)
    { ASSERT_TRUE(bridge.handlePageEvent(alc::bridge::kSetProjectKey, p)); };
    EXPECT_FALSE(preview.getProjectKey().has_value());
    // Only a key the plug-in reads turns key match on.
    for (const auto& payload :
         { object({ { "key", "H" } }), object({ { "key", 4 } }), juce::var(),
           object({ { "key", "C" + juce::String::repeatedString(" ", 40) + "major" } }) })
    {
        // An unreadable key must leave the setting empty as well as the preview, or the next
        // processor would start from it. The long entry has 40 spaces between "C" and "major".
        setKey(payload);
        EXPECT_TRUE(settings.projectKey.isEmpty());
        EXPECT_FALSE(preview.getProjectKey().has_value());
    }
    setKey(object({ { "key", "A# minor" } })); // kept in one spelling
    // A sharp and B flat are the same pitch, so the two spellings have to end up as one stored
    // value.
    EXPECT_EQ(settings.projectKey, "Bbm");
    setKey(object({ { "key", "Bm" } }));
    EXPECT_EQ(settings.projectKey, "Bm");
    EXPECT_TRUE(preview.getProjectKey() == alc::parseKey("Bm"));
    EXPECT_EQ(juce::JSON::parse(settings.settingsFile)["projectKey"].toString(), "Bm");
    EXPECT_TRUE(CratewellProcessor().getPreviewController().getProjectKey() == alc::parseKey("Bm"));

    // The element's key rides with the play: A minor plays two up in B minor, a keyless
    // element (or a key that is not one) as it is.
    const std::pair<juce::var, int> plays[] = { { "Am", 2 }, { juce::var(), 0 }, { "drums", 0 } };
    for (const auto& [key, shift] : plays)
    {
        ASSERT_TRUE(bridge.handlePageEvent(
            alc::bridge::kPlayElement, object({ { "urlTemplate", "http://127.0.0.1:9/{bpm}.ogg" },
                                                { "availableBpms", juce::Array<juce::var>{ 120 } },
                                                { "trackId", "t" },
                                                { "key", key } })));
        // Read straight after the event: the address has no listener, so the shift must come from
        // the keys alone and not from loaded audio.
        EXPECT_EQ(preview.currentKeyShift(), shift) << key.toString();
        // Stopping between plays keeps a shift from one row from being mistaken for the next row's
        // result.
        preview.stop();
    }

    setKey(object({ { "key", "" } }));
    EXPECT_FALSE(preview.getProjectKey().has_value());
    // Turning key match off removes the property from the file; an empty string left there would
    // fail this check.
    EXPECT_FALSE(
        juce::JSON::parse(settings.settingsFile).getDynamicObject()->hasProperty("projectKey"));
    EXPECT_FALSE(CratewellProcessor().getPreviewController().getProjectKey().has_value());
}

TEST_F(EditorTest, OpenUrlLogLinesNeverCarryTheUrl)
{
    // None of these URLs gets opened, so the test starts no browser. The first is turned down
    // because the prefix check is case-sensitive and does not match HTTPS in capitals. The mailto
    // address has no "://", so no host is found and the log says (empty).
    struct Case
    {
        const char* url;
        const char* siteHost;
    } cases[] = {
        { "HTTPS://Example.test/path?token=secret", "Example.test" },
        { "mailto:someone@example.test", "(empty)" },
        { "ftp://files.example.test#x", "files.example.test" },
        { "", "(empty)" },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        editor->getBridge().handleOpenUrl(object({ { "url", c.url } }));
        const auto text = log.text();
        // The log may carry the length and host of the URL. The space at the end of the expected
        // text makes sure that the host stops there and no path follows.
        EXPECT_EQ(log.linesContaining("[LOGIN] open_url_cxx_recv urlLen=" +
                                      juce::String(juce::String(c.url).length()) +
                                      " siteHost=" + c.siteHost + " ")
                      .size(),
                  1)
            << text;
        EXPECT_EQ(log.linesContaining("startsWithHttps=false startsWithHttp=false").size(), 1);
        EXPECT_EQ(
            log.linesContaining("[LOGIN] open_url_cxx_result attempted=false ok=false").size(), 1);
        // The empty URL is left out because a search for an empty string succeeds in any text.
        if (juce::String(c.url).isNotEmpty())
        {
            EXPECT_FALSE(text.contains(c.url));
        }
    }
    // The port belongs to the host, and the host ends at the first slash or question mark. With
    // nothing before "://" the result is empty, even if a name follows.
    EXPECT_EQ(alc::Bridge::siteHostOf("https://a.test:8443/x?y#z"), "a.test:8443");
    EXPECT_EQ(alc::Bridge::siteHostOf("https://a.test?y"), "a.test");
    EXPECT_EQ(alc::Bridge::siteHostOf("://nohost"), "");
}

TEST_F(EditorTest, NativeFunctionsAnswerOnce)
{
    int answers = 0;
    juce::var answer;
    // Counts the calls as well as keeping the last value, since a second answer to the same
    // request would be an error too.
    auto completion = [&](juce::var v)
    {
        ++answers;
        answer = v;
    };

    editor->getBridge().nativeGetWaveformPeaks({}, completion);
    // Nothing is pumped before this check: with no peaks to give, the function answers inside the
    // call, with an empty array and not a void value.
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ(answer.size(), 0);

    editor->getBridge().nativePosTestFetch({}, completion);
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(juce::JSON::toString(answer, true), R"({"ok": false, "error": "empty_url"})");

    alc::test::LoopbackHttpServer server;
    server.route("/body", 200, juce::MemoryBlock("0123456789", 10));
    // A fetcher name outside the known ones, here "other", still fetches and is echoed back as it
    // was given.
    for (const juce::String fetcher : { "ns", "juce", "other" })
    {
        const int before = answers;
        editor->getBridge().nativePosTestFetch({ server.url("/body"), fetcher }, completion);
        ASSERT_TRUE(pumpUntil([&] { return answers > before; }));
        EXPECT_TRUE((bool)answer["ok"]) << fetcher;
        EXPECT_EQ(answer["fetcher"].toString(), fetcher);
        EXPECT_EQ((int)answer["bytes"], 10);
        EXPECT_TRUE(answer.hasProperty("connectMs") && answer.hasProperty("ttfbMs") &&
                    answer.hasProperty("dlMs"));
    }

    // Binding to port 0 lets the system pick a free port. The number has to be read before the
    // socket is closed; after that a connection to it finds no listener.
    juce::StreamingSocket closed;
    closed.createListener(0, "127.0.0.1");
    const auto deadUrl = "http://127.0.0.1:" + juce::String(closed.getBoundPort()) + "/x";
    closed.close();
    const int before = answers;
    editor->getBridge().nativePosTestFetch({ deadUrl }, completion);
    ASSERT_TRUE(pumpUntil([&] { return answers > before; }, 40000));
    EXPECT_EQ(answers, before + 1);
    EXPECT_FALSE((bool)answer["ok"]);
    // No fetcher was passed this time, so the answer names the default.
    EXPECT_EQ(answer["fetcher"].toString(), "juce");
    EXPECT_TRUE(answer.hasProperty("totalMs"));
    // A failed fetch still reports its total time but leaves out the byte count, so a page can
    // tell it from an empty body.
    EXPECT_FALSE(answer.hasProperty("bytes"));
}

TEST_F(EditorTest, PollTurnsFlagsIntoEventsInOrder)
{
    // The capture starts first: the editor's own timer may poll while the loop is pumped.
    LogCapture log;
    // The library has to be ready before the poll below, which is expected to have logged that by
    // the time it returns.
    ASSERT_TRUE(pumpUntil([&] { return processor.isLibraryReady(); }));
    auto& preview = processor.getPreviewController();

    preview.notifyBpmChanged(120);
    preview.notifyBpmChanged(128); // two raises before a poll: one event, the latest value
    preview.notifyBpmMismatch();
    editor->pollProcessorState();
    // The library is ready already, but that shows only in the log here: the page gets just the
    // two tempo events, in this order.
    EXPECT_EQ(eventNames(), (juce::StringArray{ "bpmChanged", "bpmMismatch" }));
    EXPECT_EQ((int)find("bpmChanged")->payload["bpm"], 128);
    EXPECT_EQ(log.linesContaining("[STARTUP] libraryReady_emitted").size(), 1);

    // seedingComplete waits for the page's splash, then comes once.
    events.clear();
    editor->pollProcessorState();
    EXPECT_TRUE(events.empty());
    // This log message from the page is also the signal that its splash is gone, so the text
    // "splash_dismissed" matters to more than the log.
    editor->getBridge().handleUiLog(object({ { "msg", "boot T8 splash_dismissed ms=12" } }));
    EXPECT_TRUE(editor->isUiReady());
    editor->pollProcessorState();
    // The second poll has to add nothing; the single name expected next proves it.
    editor->pollProcessorState();
    EXPECT_EQ(eventNames(), (juce::StringArray{ "seedingComplete" }));
    EXPECT_EQ(log.linesContaining("[UI] boot T8 splash_dismissed ms=12 c_rel_ms=").size(), 1);
    // Still one over the whole test, after five polls by hand and those of the timer.
    EXPECT_EQ(log.linesContaining("[STARTUP] libraryReady_emitted").size(), 1);
}

TEST_F(EditorTest, DownloadResultArrivesAsAnEvent)
{
    alc::test::LoopbackHttpServer server;
    server.route("/clip.alc", 200, juce::MemoryBlock("clip", 4));

    // An empty URL is ignored without an event, which is why five requests up to the check give
    // four failures.
    editor->getBridge().handleDownloadTrackToCache(object({ { "url", "" }, { "trackId", "t" } }));
    editor->getBridge().handleDownloadTrackToCache(
        object({ { "url", server.url("/clip.alc") }, { "trackId", ".." } }));
    editor->getBridge().handleDownloadTrackToCache(object(
        { { "url", server.url("/clip.alc") }, { "trackId", "t" }, { "fileName", "../x.alc" } }));
    // "~" is the home folder to JUCE: this once overwrote the user's ~/.profile.
    editor->getBridge().handleDownloadTrackToCache(object(
        { { "url", server.url("/clip.alc") }, { "trackId", "~" }, { "fileName", ".profile" } }));
    editor->getBridge().handleDownloadTrackToCache(
        object({ { "url", server.url("/clip.alc") }, { "trackId", "t" }, { "fileName", "~x" } }));
    // Checked without pumping: these ids and names are refused inside the handler, before a
    // download is queued.
    EXPECT_EQ(eventNames(), (juce::StringArray{ "trackCacheFailed", "trackCacheFailed",
                                                "trackCacheFailed", "trackCacheFailed" }));
    // Index 0 is the request for "..", as the one with the empty URL left no event; index 2 is the
    // one for "~".
    EXPECT_EQ(events[0].payload["trackId"].toString(), "..");
    EXPECT_EQ(events[2].payload["trackId"].toString(), "~");

    events.clear();
    editor->getBridge().handleDownloadTrackToCache(
        object({ { "url", server.url("/clip.alc") }, { "trackId", "t" } }));
    ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
    EXPECT_EQ(eventNames(), (juce::StringArray{ "trackCached" }));
    // With no fileName in the payload the clip is stored as track.alc.
    EXPECT_TRUE(alc::TrackCache::getTrackDir("t").getChildFile("track.alc").existsAsFile());
    // This relies on a home folder that has no .profile of its own when the test starts.
    EXPECT_FALSE(juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                     .getChildFile(".profile")
                     .exists());

    // Closing the editor while a download runs: the result is dropped, nothing crashes.
    editor->getBridge().handleDownloadTrackToCache(
        object({ { "url", server.url("/clip.alc") }, { "trackId", "late" } }));
    editor.reset();
    // The download itself outlives the editor and still fills the cache; only its event is lost.
    ASSERT_TRUE(pumpUntil([] { return alc::TrackCache::isCached("late"); }));
    // Leaves time for a late result to be delivered. The count of one below is the trackCached
    // event from before.
    pump(100);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(EditorTest, DragHandlersChooseCheckAndHandTheFileToThePage)
{
    auto put = [](const juce::String& relative)
    {
        auto f = alc::TrackCache::getCacheDir().getChildFile(relative);
        f.getParentDirectory().createDirectory();
        f.replaceWithText("x");
        return f;
    };
    const auto good = put("good/Pack/Groove Am.alc");
    put("good/Pack/Samples/kick.wav");
    put("broken/Pack/Clip.alc");
    // The Samples folder exists but is empty, and that is what makes this pack broken.
    alc::TrackCache::getCacheDir().getChildFile("broken/Pack/Samples").createDirectory();

    LogCapture log;
    editor->getBridge().handleStartDragCached(object({ { "trackId", "unknown" } }));
    EXPECT_EQ(eventNames(), (juce::StringArray{ "dragFailed" }));
    EXPECT_EQ(log.linesContaining("[DRAG] not cached: unknown").size(), 1);

    events.clear();
    editor->getBridge().handleStartDragCached(object({ { "trackId", "broken" } }));
    // The page hears the reason first and the failure second, so the order counts.
    EXPECT_EQ(eventNames(), (juce::StringArray{ "packIntegrityFail", "dragFailed" }));
    // Comparing the whole text fixes the names, the order and the types of the properties. The
    // empty folder counts as one missing item and is listed by its own name.
    EXPECT_EQ(
        juce::JSON::toString(events[0].payload, true),
        R"({"trackId": "broken", "packId": "", "missingCount": 1, "missingSamples": "Samples"})");

    events.clear();
    editor->getBridge().handleStartDragCached(object({ { "trackId", "good" } }));
    ASSERT_EQ(eventNames(), (juce::StringArray{ "dragFileReady" }));
    EXPECT_EQ(events[0].payload["trackId"].toString(), "good");
    EXPECT_EQ(events[0].payload["path"].toString(), good.getFullPathName());
    EXPECT_TRUE(events[0].payload["fileUri"].toString().endsWith("/good/Pack/Groove%20Am.alc"));
    EXPECT_EQ(log.linesContaining("[PERF] drag handleStartDragCached elapsed=").size(), 1);

    events.clear();
    // Lines before the mark no longer count. Without it the [PERF] line of the drag above would
    // break the check that there is none.
    log.mark();
    // A missing payload and a relative path are both logged as a start, but neither gives the page
    // an event or a timing line.
    editor->getBridge().handleStartDrag(juce::var());
    editor->getBridge().handleStartDrag(object({ { "alcPath", "relative/path.alc" } }));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(log.linesContaining("[DRAG] start: ").size(), 2);
    EXPECT_TRUE(log.linesContaining("[PERF]").isEmpty());

    editor->getBridge().handleStartDrag(
        object({ { "alcPath", good.getParentDirectory().getFullPathName() } }));
    // A folder can be dragged as well: its kind is "dir", and the log gives -1 where a file would
    // have its size.
    ASSERT_EQ(eventNames(), (juce::StringArray{ "dragFileReady" }));
    EXPECT_EQ(events[0].payload["kind"].toString(), "dir");
    EXPECT_EQ(log.linesContaining("size=-1 kind=dir").size(), 1);
}

TEST(EditorPrefetch, AReopenedEditorFindsWhatTheLastOnePrefetchedAtTheHostsRate)
{
    alc::test::LoopbackHttpServer server;
    const auto ogg = alc::test::encodeSineOgg(0.5, 440.0); // 44.1 kHz
    for (const char* path : { "/p1.ogg", "/p2.ogg" })
        server.route(path, 200, juce::MemoryBlock(ogg.data(), ogg.size()));
    const juce::Array<juce::var> urls{ server.url("/p1.ogg"), server.url("/p2.ogg") };
    const auto workingSet = object({ { "urls", urls }, { "currentUrl", "" } });

    LogCapture log;
    auto first = std::make_unique<CratewellProcessor>();
    CratewellProcessor processor;
    // The rate is set before the working set arrives, as prefetched audio is converted to the
    // host's rate: the files hold 44.1 kHz and the cached track must say 48000.
    processor.prepareToPlay(48000.0, 512);
    auto& prefetch = processor.getPrefetchManager();
    // Two processors get the same manager, so what one editor prefetches is there for another.
    EXPECT_EQ(&prefetch, &first->getPrefetchManager()); // one per process

    auto editor = std::make_unique<CratewellEditor>(processor);
    editor->getBridge().handleSetWorkingSet(workingSet);
    ASSERT_TRUE(pumpUntil([&] { return prefetch.getCacheSize() == 2; }));
    const auto track = prefetch.tryGet(urls[0].toString().toStdString(), 48000.0);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->sampleRate, 48000.0);

    // Closed and opened again (another instance going meanwhile): nothing is fetched or
    // decoded a second time.
    editor.reset();
    // One processor is still alive, so the shared manager must stay up; the check below looks for
    // its shutdown line.
    first.reset();
    EXPECT_TRUE(log.linesContaining("[PREFETCH] shutdown").isEmpty());
    editor = std::make_unique<CratewellEditor>(processor);
    // From here on the log must show no new prefetch work, so the lines of the first round are cut
    // off.
    log.mark();
    editor->getBridge().handleSetWorkingSet(workingSet);
    EXPECT_EQ(prefetch.getInFlightCount(), 0);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_TRUE(log.linesContaining("[PREFETCH] working_set").isEmpty());
    // The same pointer as before, which a second decode of the same file would not give.
    EXPECT_EQ(prefetch.tryGet(urls[0].toString().toStdString(), 48000.0), track);

    // The preview plays it without a download.
    std::atomic<double> hostRate{ processor.getAudioPlayer().getHostSampleRate() };
    alc::LoopLoader loader(hostRate, alc::AudioPlayer::kConnectTimeoutMs);
    std::vector<float> peaks;
    // Takes the second URL, which the checks so far have not read from the cache.
    auto loop = loader.loadLoop(urls[1].toString().toStdString(), 120, {},
                                alc::AudioPlayer::kNumPeaks, peaks);
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loader.wasLastLoadPrefetchHit());
    EXPECT_EQ(loop->sampleRate, 48000);
    // Still the two requests of the first prefetch, so the load reached the server not even once.
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_TRUE(log.linesContaining("[PREFETCH] cached").isEmpty());
    editor.reset();
}

TEST(EditorLogFlush, ThePeriodicFlushRunsWhileAnyEditorIsOpen)
{
    CratewellProcessor first, second;
    auto& log = alc::DiagnosticLog::getInstance();
    auto a = std::make_unique<CratewellEditor>(first);
    auto b = std::make_unique<CratewellEditor>(second);
    // The editor opened first is closed first, so the timer cannot hang on the one that started
    // it.
    a.reset();
    ASSERT_TRUE(log.isFlushTimerRunning());

    // Nobody flushes by hand: the remaining editor's timer writes the line out.
    log.flush();
    const auto start = log.getLogFile().getSize();
    // The unique id keeps a line from an earlier run from matching.
    const juce::String line = "[TEST] written by the periodic flush " + juce::Uuid().toString();
    alc::diagLogf("%s", line.toRawUTF8());
    auto written = [&]
    {
        // The file is opened anew on each try and read from the old end, so only text written
        // since then counts.
        juce::FileInputStream in(log.getLogFile());
        in.setPosition(start);
        return in.openedOk() && in.readEntireStreamAsString().contains(line);
    };
    EXPECT_TRUE(pumpUntil(written));

    // The last editor has gone, and the timer has to stop with it.
    b.reset();
    EXPECT_FALSE(log.isFlushTimerRunning());
}
