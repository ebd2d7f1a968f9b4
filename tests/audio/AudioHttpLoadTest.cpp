// The HTTP path of the loader against a loopback server: download, the own decoded-audio cache
// with its LRU order, the prefetch cache, and HTTP failures.
#include "AudioTestSupport.h"
#include "audio/LoopLoader.h"
#include "net/PrefetchManager.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace alc;
using namespace alc::test;

namespace
{
const std::string& shortOgg()
{
    static const std::string bytes = oggBytes(makeSineLoop(22050, 2, 30), 44100.0);
    return bytes;
}
} // namespace

TEST(AudioHttpLoad, OwnCacheServesRepeatsAndEvictsTheLeastRecentlyUsed)
{
    HttpTestServer server;
    for (int i = 1; i <= 6; ++i)
        server.serveBody("/r" + std::to_string(i) + ".ogg", shortOgg(), "audio/ogg");
    const auto url = [&](int i) { return server.url("/r" + std::to_string(i) + ".ogg"); };
    const auto fetches = [&](int i)
    { return server.requestsFor("/r" + std::to_string(i) + ".ogg").size(); };

    std::atomic<double> hostRate{ 44100.0 };
    LoopLoader loader(hostRate, AudioPlayer::kConnectTimeoutMs);
    LogCapture log;
    ASSERT_TRUE(loader.loadRawAudio(url(1), 120, {}));
    EXPECT_FALSE(loader.wasLastLoadCacheHit());
    EXPECT_EQ(log.linesContaining("[HTTP] complete").size(), 1);

    const auto again = loader.loadRawAudio(url(1), 120, {});
    ASSERT_TRUE(again);
    EXPECT_TRUE(loader.wasLastLoadCacheHit());
    EXPECT_EQ(again->audio.getNumSamples(), 22050);
    EXPECT_EQ(again->fileSR, 44100.0);
    EXPECT_EQ(fetches(1), 1u);
    EXPECT_EQ(log.linesContaining("[HTTP] cache hit renderBpm=120").size(), 1);

    for (int i = 2; i <= 6; ++i) // the sixth URL pushes the least recently used one out
        ASSERT_TRUE(loader.loadRawAudio(url(i), 120, {}));
    ASSERT_TRUE(loader.loadRawAudio(url(6), 120, {}));
    EXPECT_TRUE(loader.wasLastLoadCacheHit());
    ASSERT_TRUE(loader.loadRawAudio(url(1), 120, {}));
    EXPECT_FALSE(loader.wasLastLoadCacheHit());
    EXPECT_EQ(fetches(1), 2u);
    ASSERT_TRUE(loader.loadRawAudio(url(3), 120, {})); // r2 went when r1 came back
    EXPECT_TRUE(loader.wasLastLoadCacheHit());
    ASSERT_TRUE(loader.loadRawAudio(url(2), 120, {}));
    EXPECT_FALSE(loader.wasLastLoadCacheHit());
}

TEST(AudioHttpLoad, ALoadKeepsItsSamplesWhileTheOwnCacheMovesOn)
{
    // Resampled while decoding, the first render's decoded audio is shared with the own cache;
    // the cache then fills with other renders (copied, at the file's rate) until it drops it.
    HttpTestServer server;
    for (int i = 1; i <= 6; ++i)
        server.serveBody("/r" + std::to_string(i) + ".ogg",
                         oggBytes(makeSineLoop(22050, 2, 10 * i), 44100.0), "audio/ogg");
    const auto url = [&](int i) { return server.url("/r" + std::to_string(i) + ".ogg"); };

    std::atomic<double> hostRate{ 48000.0 };
    LoopLoader loader(hostRate, AudioPlayer::kConnectTimeoutMs);
    const auto first = loader.loadRawAudio(url(1), 120, {});
    ASSERT_TRUE(first);
    ASSERT_GT(first->resampled.getNumSamples(), 0);
    juce::AudioBuffer<float> decoded;
    decoded.makeCopyOf(first->audio); // the copy constructor would share a buffer it refers to

    hostRate.store(44100.0);
    for (int i = 2; i <= 6; ++i)
        ASSERT_TRUE(loader.loadRawAudio(url(i), 120, {}));
    ASSERT_TRUE(loader.loadRawAudio(url(1), 120, {}));
    ASSERT_FALSE(loader.wasLastLoadCacheHit()); // it had been dropped

    // Neither freed nor overwritten by a later copy into a dropped entry's memory.
    ASSERT_EQ(first->audio.getNumSamples(), decoded.getNumSamples());
    for (int c = 0; c < decoded.getNumChannels(); ++c)
        for (int k = 0; k < decoded.getNumSamples(); ++k)
            ASSERT_EQ(first->audio.getSample(c, k), decoded.getSample(c, k)) << c << " " << k;
}

TEST(AudioHttpLoad, APrefetchedTrackIsHeldAtTheHostRateAndNeverPlaysAtAnother)
{
    HttpTestServer server;
    server.serveBody("/pre.ogg", shortOgg(), "audio/ogg");
    server.serveBody("/direct.ogg", shortOgg(), "audio/ogg");
    const auto url = server.url("/pre.ogg");

    juce::SharedResourcePointer<PrefetchManager> prefetch;
    prefetch->setResampler(
        [](const juce::AudioBuffer<float>& audio, double from, double to, int channels)
        { return resampleWrapPadded(audio, from, to, channels); });
    prefetch->setWorkingSet({ url }, {}, 48000.0);
    for (int i = 0; i < 500 && prefetch->tryGet(url, 48000.0) == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto track = prefetch->tryGet(url, 48000.0);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->sampleRate, 48000.0); // only the host's copy is held
    EXPECT_EQ(prefetch->tryGet(url, 44100.0), nullptr);

    std::atomic<double> hostRate{ 48000.0 };
    LoopLoader loader(hostRate, AudioPlayer::kConnectTimeoutMs);
    LogCapture log;
    std::vector<float> peaks;
    auto loop = loader.loadLoop(url, 120, {}, AudioPlayer::kNumPeaks, peaks);
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loader.wasLastLoadPrefetchHit());
    EXPECT_FALSE(loader.wasLastLoadCacheHit());
    EXPECT_EQ(server.requestsFor("/pre.ogg").size(), 1u); // the prefetch worker's only
    EXPECT_EQ(loop->sampleRate, 48000);
    EXPECT_EQ(log.linesContaining("[HTTP] prefetch hit renderBpm=120").size(), 1);
    EXPECT_EQ(log.linesContaining("[RESAMPLE] wrap-padded").size(), 0); // done by the prefetch

    // The very samples the player makes of the same render downloaded and resampled itself.
    std::atomic<double> directRate{ 48000.0 };
    LoopLoader direct(directRate, AudioPlayer::kConnectTimeoutMs);
    std::vector<float> directPeaks;
    const auto reference =
        direct.loadLoop(server.url("/direct.ogg"), 120, {}, AudioPlayer::kNumPeaks, directPeaks);
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(loop->loopLen, reference->loopLen);
    for (int c = 0; c < reference->numChannels; ++c)
        for (juce::int64 k = 0; k < reference->loopLen; ++k)
            ASSERT_EQ(loop->audio.getSample(c, (int)k), reference->audio.getSample(c, (int)k))
                << c << " " << k;

    // The host changes its rate: the 48 kHz track is not what plays at 44.1 kHz.
    hostRate.store(44100.0);
    const auto after = loader.loadLoop(url, 120, {}, AudioPlayer::kNumPeaks, peaks);
    ASSERT_NE(after, nullptr);
    EXPECT_FALSE(loader.wasLastLoadPrefetchHit());
    EXPECT_EQ(after->sampleRate, 44100);
    EXPECT_NEAR(after->loopLen, 22050, 2); // half a second at 44.1 kHz, not 0.54 s
}

TEST(AudioHttpLoad, HttpFailuresAndCancellationAreLogged)
{
    HttpTestServer server;
    server.serveStatus("/missing.ogg", 404, "<html>not found</html>");
    server.serveBody("/empty.ogg", "", "audio/ogg");
    server.serveDrip("/slow.ogg", shortOgg(), 4096, 20);
    HttpReply toFile;
    toFile.status = 302;
    toFile.extraHeaders = { { "Location", "file:///etc/hostname" } };
    server.route("/to-file.ogg", toFile);

    std::atomic<double> hostRate{ 44100.0 };
    LoopLoader loader(hostRate, AudioPlayer::kConnectTimeoutMs);
    const struct
    {
        std::string url;
        std::function<bool()> cancel;
        const char* logLine;
    } cases[] = {
        { server.url("/missing.ogg"), {}, "[HTTP] FAILED reason=decoder-null-or-empty" },
        { server.url("/empty.ogg"), {}, "[HTTP] FAILED reason=" },
        { "http://127.0.0.1:1/refused.ogg", {}, "[HTTP] FAILED reason=null-stream" },
        { server.url("/slow.ogg"), [] { return true; }, "[HTTP] CANCELLED renderBpm=120" },
        // A redirect may not lead the loader off HTTP onto local files.
        { server.url("/to-file.ogg"), {}, "[HTTP] FAILED reason=incomplete-body" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        LogCapture log;
        EXPECT_FALSE(loader.loadRawAudio(c.url, 120, c.cancel));
        EXPECT_EQ(log.linesContaining(c.logLine).size(), 1) << log.text();
    }
}

TEST(AudioHttpLoad, ARenderCutShortFailsAndIsNeverCached)
{
    // A WAV file: its reader would take the header's length and decode the missing half as
    // silence, so only the transfer itself can tell that the render is incomplete.
    TempFolder temp;
    ASSERT_TRUE(writeWav(temp.file("r.wav"), makeSineLoop(22050, 1, 30), 44100.0));
    juce::MemoryBlock wav;
    ASSERT_TRUE(temp.file("r.wav").loadFileAsData(wav));
    const std::string body(static_cast<const char*>(wav.getData()), wav.getSize());

    HttpTestServer server;
    HttpReply cut; // Content-Length announced, connection reset part-way
    cut.body = body;
    cut.fault = HttpReply::Fault::resetAfterBody;
    cut.resetAfterBytes = body.size() / 2;
    HttpReply cutNoLength = cut; // the body would end with the connection, which is reset
    cutNoLength.sendContentLength = false;

    const struct
    {
        const char* path;
        HttpReply reply;
    } cases[] = { { "/cut.wav", cut }, { "/cut-no-length.wav", cutNoLength } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        server.route(c.path, c.reply);
        std::atomic<double> hostRate{ 44100.0 };
        LoopLoader loader(hostRate, AudioPlayer::kConnectTimeoutMs);
        LogCapture log;
        EXPECT_FALSE(loader.loadRawAudio(server.url(c.path), 120, {}));
        EXPECT_EQ(log.linesContaining("[HTTP] FAILED reason=incomplete-body").size(), 1)
            << log.text();
        EXPECT_TRUE(log.linesContaining("[HTTP] complete").isEmpty());

        // Once the server sends the whole render, it is downloaded again, not served from a
        // cache of the broken part.
        server.serveBody(c.path, body, "audio/wav");
        const auto whole = loader.loadRawAudio(server.url(c.path), 120, {});
        ASSERT_TRUE(whole);
        EXPECT_FALSE(loader.wasLastLoadCacheHit());
        EXPECT_EQ(whole->audio.getNumSamples(), 22050);
        EXPECT_EQ(server.requestsFor(c.path).size(), 2u);
    }
}
