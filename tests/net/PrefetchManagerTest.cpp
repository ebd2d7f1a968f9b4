// The prefetch manager with the real framework fetcher, a loopback server and real Ogg Vorbis.
#include "net/PrefetchManager.h"
#include "OggFixture.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <chrono>
#include <thread>

using namespace alc;
using alc::test::HttpReply;
using alc::test::HttpTestServer;
using alc::test::LogCapture;

namespace
{
const std::string& oggBody()
{
    static const std::string body = alc::test::makeOggVorbis(0.25);
    return body;
}

template <typename Pred> bool waitUntil(Pred pred, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::string> urls(HttpTestServer& server, const std::string& prefix, int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(server.url("/" + prefix + std::to_string(i) + ".ogg"));
    return out;
}

// URLs named in lines carrying tag, in log order.
std::vector<std::string> urlsIn(const juce::StringArray& lines)
{
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(line.fromFirstOccurrenceOf("url=", false, false)
                          .upToFirstOccurrenceOf(" ", false, false)
                          .toStdString());
    return out;
}

HttpReply ogg(int stallMs = 0)
{
    HttpReply r;
    r.body = oggBody();
    r.contentType = "audio/ogg";
    r.stallAfterHeadersMs = stallMs;
    return r;
}

void serveAll(HttpTestServer& server, const std::string& prefix, int n, const HttpReply& reply)
{
    for (int i = 0; i < n; ++i)
        server.route("/" + prefix + std::to_string(i) + ".ogg", reply);
}

bool idle(PrefetchManager& m)
{
    return m.getInFlightCount() == 0;
}
} // namespace

TEST(PrefetchManager, TwentyUrlsFourAtATimeSixteenCached)
{
    HttpTestServer server;
    serveAll(server, "r", 20, ogg(150)); // long enough for the workers to overlap
    const auto set = urls(server, "r", 20);
    LogCapture log;
    {
        PrefetchManager manager;
        manager.setWorkingSet(set, "");
        manager.setWorkingSet(set, ""); // while the fetches run: nothing new, no line
        ASSERT_TRUE(waitUntil([&] { return idle(manager); }));

        EXPECT_EQ(server.requestCount(), 20u);
        EXPECT_EQ(server.maxConcurrentReplies(), 4);
        EXPECT_EQ(manager.getCacheSize(), 16);

        const auto lines = log.linesContaining("[PREFETCH] working_set");
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].endsWith("working_set wanted=20 enqueued=20 cancelled=0 "
                                      "cache_size=0 in_flight=20"))
            << lines[0];

        // The 16 that finished last are cached and the 4 first finishers were evicted. Workers
        // that finish at the same moment may log in another order than they inserted, so an
        // evicted track need only be among the first finishers (at most 4 run at once).
        const auto cachedOrder = urlsIn(log.linesContaining("[PREFETCH] cached url="));
        ASSERT_EQ(cachedOrder.size(), 20u);
        const auto evicted = urlsIn(log.linesContaining("[PREFETCH] evict url="));
        ASSERT_EQ(evicted.size(), 4u);
        const std::set<std::string> evictedSet(evicted.begin(), evicted.end());
        const std::set<std::string> firstFinishers(cachedOrder.begin(), cachedOrder.begin() + 8);
        for (const auto& url : evicted)
            EXPECT_EQ(firstFinishers.count(url), 1u) << url;
        for (const auto& url : cachedOrder)
            EXPECT_EQ(manager.tryGet(url) != nullptr, evictedSet.count(url) == 0) << url;

        auto track = manager.tryGet(cachedOrder.back());
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->numChannels, 2);
        EXPECT_EQ(track->sampleRate, 44100.0);
        EXPECT_NEAR(track->audio.getNumSamples(), 11025, 2);
        EXPECT_GT(track->audio.getMagnitude(0, 0, track->audio.getNumSamples()), 0.3f);

        // All cached already (the evicted four aside): the 16 cached are never queued again.
        log.mark();
        manager.setWorkingSet(std::vector<std::string>(cachedOrder.begin() + 4, cachedOrder.end()),
                              "");
        EXPECT_EQ(manager.getInFlightCount(), 0);
        EXPECT_TRUE(log.linesContaining("[PREFETCH] working_set").isEmpty());
    }
    EXPECT_EQ(server.requestCount(), 20u);
}

TEST(PrefetchManager, DroppedUrlsAreCancelledButTheCurrentOneIsKept)
{
    HttpTestServer server;
    serveAll(server, "s", 8, ogg(60000)); // never answers while the test runs
    const auto u = urls(server, "s", 8);
    LogCapture log;
    auto manager = std::make_unique<PrefetchManager>();
    manager->setWorkingSet(u, "");
    // u0..u3 are being fetched, u4..u7 wait in the queue.
    ASSERT_TRUE(server.waitForRequests(4, 5000));

    log.mark();
    manager->setWorkingSet({ u[2], u[3], u[6], u[7] }, u[0]);
    const auto lines = log.linesContaining("[PREFETCH] working_set");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("wanted=4 enqueued=0 cancelled=3 cache_size=0 in_flight=5"))
        << lines[0];

    // u1's running fetch gives up; its worker skips the cancelled u4 and u5 and starts u6.
    ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/s6.ogg").size() == 1; }));
    EXPECT_EQ(urlsIn(log.linesContaining("[PREFETCH] cancelled url=")),
              std::vector<std::string>{ u[1] });
    for (const char* never : { "/s4.ogg", "/s5.ogg", "/s7.ogg" })
        EXPECT_TRUE(server.requestsFor(never).empty()) << never;
    EXPECT_EQ(manager->getInFlightCount(), 5);

    // Destruction with four fetches on the wire and u7 still queued.
    log.mark();
    const auto start = std::chrono::steady_clock::now();
    manager.reset();
    const auto destroySeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(destroySeconds, 3.0);

    const auto prefetchLines = log.linesContaining("[PREFETCH]");
    ASSERT_FALSE(prefetchLines.isEmpty());
    EXPECT_TRUE(prefetchLines[prefetchLines.size() - 1].endsWith("[PREFETCH] shutdown"));
    EXPECT_EQ(log.linesContaining("[PREFETCH] cancelled url=").size(), 4);
    EXPECT_TRUE(server.requestsFor("/s7.ogg").empty());
}

TEST(PrefetchManager, AHugeWorkingSetIsCappedAndTheQueueStaysBounded)
{
    // A million URLs from the page held the message thread for most of a minute, and every one
    // of them stayed queued; sets that keep changing piled cancelled entries into the queue.
    constexpr int cap = PrefetchManager::kMaxWorkingSet;
    HttpTestServer server;
    serveAll(server, "s", 4, ogg(60000)); // the four workers stay on these
    auto huge = urls(server, "s", 100000);
    huge.insert(huge.begin() + 5, std::string(PrefetchManager::kMaxUrlBytes + 1, 'h'));
    LogCapture log;
    PrefetchManager manager;
    manager.setWorkingSet(huge, "");
    ASSERT_TRUE(server.waitForRequests(4, 5000));
    EXPECT_EQ(manager.getInFlightCount(), cap);
    EXPECT_EQ(manager.getQueuedCount(), cap - 4);
    const auto capped = log.linesContaining("[PREFETCH] working_set_capped");
    ASSERT_EQ(capped.size(), 1);
    EXPECT_TRUE(capped[0].endsWith("urls=100001 kept=128 too_long=1 cap=128")) << capped[0];

    // Twenty new sets: the running four stay, the rest of each set replaces the last one.
    const auto running = urls(server, "s", 4);
    for (int round = 0; round < 20; ++round)
    {
        auto next = running;
        const auto fresh = urls(server, "r" + std::to_string(round) + "-", 200);
        next.insert(next.end(), fresh.begin(), fresh.end());
        manager.setWorkingSet(next, "");
        EXPECT_EQ(manager.getInFlightCount(), cap) << round;
        EXPECT_EQ(manager.getQueuedCount(), cap - 4) << round;
    }
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST(PrefetchManager, TryGetRefreshesRecency)
{
    HttpTestServer server;
    serveAll(server, "a", 17, ogg());
    const auto u = urls(server, "a", 17);
    PrefetchManager manager;
    LogCapture log;

    // Fill the cache one at a time so the order is known: u0 is the least recently used.
    for (int i = 0; i < 16; ++i)
    {
        manager.setWorkingSet({ u[size_t(i)] }, "");
        ASSERT_TRUE(waitUntil([&] { return idle(manager); }));
    }
    ASSERT_EQ(manager.getCacheSize(), 16);
    EXPECT_EQ(manager.tryGet(server.url("/unknown.ogg")), nullptr);

    const auto held = manager.tryGet(u[0]);
    ASSERT_NE(held, nullptr);
    manager.setWorkingSet({ u[16] }, "");
    ASSERT_TRUE(waitUntil([&] { return idle(manager); }));

    EXPECT_EQ(urlsIn(log.linesContaining("[PREFETCH] evict url=")),
              std::vector<std::string>{ u[1] });
    EXPECT_EQ(manager.tryGet(u[0]), held);
    EXPECT_EQ(manager.tryGet(u[1]), nullptr);
    EXPECT_EQ(manager.getCacheSize(), 16);
}

TEST(PrefetchManager, BrokenBodiesAreNeverCachedAndFailuresAreRetried)
{
    HttpTestServer server;
    HttpReply garbage;
    garbage.body = std::string(5000, 'g');
    server.route("/garbage.ogg", garbage);
    server.serveStatus("/missing.ogg", 404, "<html>gone</html>");
    server.serveReset("/reset.ogg");
    HttpReply truncated = ogg();
    truncated.fault = HttpReply::Fault::resetAfterBody;
    truncated.resetAfterBytes = oggBody().size() / 2;
    server.route("/truncated.ogg", truncated);

    const std::vector<std::string> set = { server.url("/garbage.ogg"), server.url("/missing.ogg"),
                                           server.url("/reset.ogg"), server.url("/truncated.ogg") };
    PrefetchManager manager;
    LogCapture log;
    manager.setWorkingSet(set, "");
    ASSERT_TRUE(waitUntil([&] { return idle(manager); }));

    EXPECT_EQ(manager.getCacheSize(), 0);
    EXPECT_EQ(log.linesContaining("[PREFETCH] decode_failed url=" + set[0] + " bytes=5000").size(),
              1);
    // The error page reaches the decoder like any body (the framework fetcher keeps it).
    EXPECT_EQ(log.linesContaining("[PREFETCH] decode_failed url=" + set[1] + " bytes=17").size(),
              1);
    EXPECT_EQ(log.linesContaining("[PREFETCH] fetch_failed url=" + set[2]).size(), 1);
    EXPECT_EQ(log.linesContaining("[PREFETCH] fetch_failed url=" + set[3]).size(), 1);

    // Not remembered: the same set queues all four again.
    log.mark();
    manager.setWorkingSet(set, "");
    EXPECT_EQ(log.linesContaining("enqueued=4").size(), 1);
    ASSERT_TRUE(waitUntil([&] { return idle(manager); }));
    // Each fetched twice. A reset without a byte on a kept-alive connection looks like a
    // connection the server closed while idle, which the transfer tries again (curl does so a
    // few times, on whichever idle connection it takes next), so that URL may count more.
    for (const char* path : { "/garbage.ogg", "/missing.ogg", "/truncated.ogg" })
        EXPECT_EQ(server.requestsFor(path).size(), 2u) << path;
    EXPECT_GE(server.requestsFor("/reset.ogg").size(), 2u);
}

namespace
{
// Throws for two URLs, is cancelled at the last moment for one, serves the Ogg fixture for
// every other.
class ThrowingFetcher final : public IFetcher
{
public:
    std::optional<FetchResult>
    fetchToMemory(const std::string& url, const std::shared_ptr<std::atomic<bool>>& flag) override
    {
        if (url == "http://127.0.0.1/late")
            flag->store(true); // as if the working set dropped it just as the body arrived
        if (url == "http://127.0.0.1/boom")
            throw std::runtime_error("kaput");
        if (url == "http://127.0.0.1/odd")
            throw 42;
        FetchResult r;
        r.data.append(oggBody().data(), oggBody().size());
        return r;
    }
};
} // namespace

TEST(PrefetchManager, AWorkerSurvivesAnExceptionFromItsFetcher)
{
    LogCapture log;
    PrefetchManager manager(std::make_unique<ThrowingFetcher>());
    manager.setWorkingSet(
        { "http://127.0.0.1/boom", "http://127.0.0.1/odd", "http://127.0.0.1/late" }, "");
    ASSERT_TRUE(waitUntil([&] { return idle(manager); }));
    manager.setWorkingSet({ "http://127.0.0.1/ok" }, "");
    ASSERT_TRUE(waitUntil([&] { return manager.getCacheSize() == 1; }));

    EXPECT_EQ(
        log.linesContaining("[PREFETCH] worker_exception url=http://127.0.0.1/boom what=kaput")
            .size(),
        1);
    EXPECT_EQ(
        log.linesContaining("[PREFETCH] worker_exception_unknown url=http://127.0.0.1/odd").size(),
        1);
    EXPECT_EQ(
        log.linesContaining("[PREFETCH] cancelled_post_fetch url=http://127.0.0.1/late").size(), 1);
    EXPECT_EQ(manager.tryGet("http://127.0.0.1/late"), nullptr);
    EXPECT_NE(manager.tryGet("http://127.0.0.1/ok"), nullptr);
}

TEST(PrefetchManager, OnePerProcessWhileAnyoneHoldsIt)
{
    LogCapture log;
    {
        juce::SharedResourcePointer<PrefetchManager> editor;
        {
            juce::SharedResourcePointer<PrefetchManager> loader;
            EXPECT_EQ(&*editor, &*loader);
        }
        EXPECT_TRUE(log.linesContaining("[PREFETCH] shutdown").isEmpty());
    }
    EXPECT_EQ(log.linesContaining("[PREFETCH] init workers=4 cap=16").size(), 1);
    EXPECT_EQ(log.linesContaining("[PREFETCH] shutdown").size(), 1);
}

namespace
{
/** A canonical 44-byte WAV header (16-bit PCM) whose data chunk claims dataBytes, followed
    by the frames actually present. */
std::string wav(int channels, uint32_t dataBytes, uint32_t framesPresent)
{
    std::string out;
    auto u32 = [&](uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](uint16_t v)
    {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    };
    out += "RIFF";
    u32(36 + dataBytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(44100);
    u32(44100u * 2u * static_cast<uint32_t>(channels));
    u16(static_cast<uint16_t>(2 * channels));
    u16(16);
    out += "data";
    u32(dataBytes);
    out.append(static_cast<size_t>(framesPresent) * 2u * static_cast<size_t>(channels), '\x01');
    return out;
}

class MapFetcher final : public IFetcher
{
public:
    explicit MapFetcher(std::map<std::string, std::string> bodiesToServe)
        : bodies(std::move(bodiesToServe))
    {
    }
    std::optional<FetchResult> fetchToMemory(const std::string& url,
                                             const std::shared_ptr<std::atomic<bool>>&) override
    {
        FetchResult r;
        const auto& body = bodies.at(url);
        r.data.append(body.data(), body.size());
        return r;
    }

private:
    const std::map<std::string, std::string> bodies;
};
} // namespace

TEST(PrefetchManager, HeadersClaimingMoreThanTheBodyHoldsAllocateNothing)
{
    // 44 bytes that claim 400 MB, and 44 bytes that claim 80 MB (within ten minutes), next to
    // a short file that is whole.
    const std::map<std::string, std::string> bodies = {
        { "http://127.0.0.1/claims-400mb.wav", wav(2, 400000000u, 0) },
        { "http://127.0.0.1/claims-80mb.wav", wav(2, 80000000u, 0) },
        { "http://127.0.0.1/mono-claims-more.wav", wav(1, 20000u, 4000) },
        { "http://127.0.0.1/whole.wav", wav(2, 4410u * 4u, 4410) },
    };
    std::vector<std::string> set;
    for (const auto& [url, body] : bodies)
        set.push_back(url);

    PrefetchManager manager(std::make_unique<MapFetcher>(bodies));
    LogCapture log;
    manager.setWorkingSet(set, "");
    ASSERT_TRUE(waitUntil([&] { return idle(manager); }));

    EXPECT_EQ(manager.getCacheSize(), 1);
    ASSERT_NE(manager.tryGet("http://127.0.0.1/whole.wav"), nullptr);
    EXPECT_EQ(manager.tryGet("http://127.0.0.1/whole.wav")->audio.getNumSamples(), 4410);
    EXPECT_EQ(log.linesContaining("reason=too-long").size(), 1) << log.text();
    EXPECT_EQ(log.linesContaining("reason=length-beyond-data").size(), 2) << log.text();
}

TEST(PrefetchManager, TheByteBudgetHoldsAndTheLeastRecentlyUsedGoFirst)
{
    // Stereo renders of 1.2 M frames: 9.6 MB of decoded audio each, ten fit in the budget.
    constexpr uint32_t frames = 1200000;
    constexpr std::size_t trackBytes = std::size_t{ 2 } * frames * sizeof(float);
    constexpr int fit = static_cast<int>(PrefetchManager::kByteBudget / trackBytes);
    static_assert(fit < PrefetchManager::kCapacity, "the budget, not the count, must bind");
    std::map<std::string, std::string> bodies;
    std::vector<std::string> set;
    for (int i = 0; i < fit + 3; ++i)
    {
        set.push_back("http://127.0.0.1/big" + std::to_string(i) + ".wav");
        bodies[set.back()] = wav(2, frames * 4u, frames);
    }
    PrefetchManager manager(std::make_unique<MapFetcher>(bodies));
    LogCapture log;
    for (const auto& url : set) // one at a time: the order of use is known
    {
        manager.setWorkingSet({ url }, "");
        ASSERT_TRUE(waitUntil([&] { return idle(manager); }));
        EXPECT_LE(manager.getCachedBytes(), PrefetchManager::kByteBudget);
        if (url == set[1])
        {
            ASSERT_NE(manager.tryGet(set[0]), nullptr); // set[0] is now the more recent
        }
    }

    EXPECT_EQ(manager.getCacheSize(), fit);
    EXPECT_EQ(manager.getCachedBytes(), static_cast<std::size_t>(fit) * trackBytes);
    EXPECT_EQ(urlsIn(log.linesContaining("[PREFETCH] evict url=")),
              (std::vector<std::string>{ set[1], set[0], set[2] }));
    EXPECT_NE(manager.tryGet(set.back()), nullptr);
}

TEST(PrefetchManager, ATrackIsKeptAtTheRateAskedForAndOnlyForIt)
{
    const std::string url = "http://127.0.0.1/r.wav";
    PrefetchManager manager(std::make_unique<MapFetcher>(
        std::map<std::string, std::string>{ { url, wav(2, 4410u * 4u, 4410) } }));
    std::atomic<int> resamples{ 0 };
    manager.setResampler(
        [&](const juce::AudioBuffer<float>& in, double from, double to, int channels)
        {
            ++resamples;
            juce::AudioBuffer<float> out(channels, (int)std::ceil(in.getNumSamples() * to / from));
            out.clear();
            return out;
        });

    const struct
    {
        double rate;
        double heldRate;
        int frames;
        int resamplesAfter;
    } cases[] = {
        { 48000.0, 48000.0, 4800, 1 },
        { 44100.0, 44100.0, 4410, 1 }, // the file's own rate: its samples as they are
        { 44100.4, 44100.0, 4410, 1 }, // within 1 Hz: not resampled, as the loader does
        { 96000.0, 96000.0, 9600, 2 },
    };
    for (const auto& c : cases)
    {
        manager.setWorkingSet({ url }, "", c.rate);
        ASSERT_TRUE(waitUntil([&] { return idle(manager); })) << c.rate;
        const auto track = manager.tryGet(url, c.rate);
        ASSERT_NE(track, nullptr) << c.rate;
        EXPECT_EQ(track->sampleRate, c.heldRate) << c.rate;
        EXPECT_EQ(track->audio.getNumSamples(), c.frames) << c.rate;
        EXPECT_EQ(resamples.load(), c.resamplesAfter) << c.rate;
    }
    EXPECT_EQ(manager.getCacheSize(), 4); // each rate its own entry, nothing served across
    EXPECT_EQ(manager.tryGet(url, 88200.0), nullptr);
    EXPECT_EQ(manager.tryGet(url), nullptr);
}

TEST(PrefetchManager, TheTracksOutliveTheLastEditorOnlyForAWhile)
{
    std::map<std::string, std::string> bodies;
    std::vector<std::string> set;
    for (int i = 0; i < 2; ++i)
    {
        set.push_back("http://127.0.0.1/idle" + std::to_string(i) + ".wav");
        bodies[set.back()] = wav(2, 4000u * 4u, 4000u);
    }
    PrefetchManager manager(std::make_unique<MapFetcher>(bodies));
    LogCapture log;
    manager.setIdleReleaseForTesting(std::chrono::hours(1));
    {
        PrefetchManager::EditorUse first(manager);
        manager.setWorkingSet(set, "");
        ASSERT_TRUE(waitUntil([&] { return idle(manager) && manager.getCacheSize() == 2; }));
    }
    // Reopened before the release: the second editor finds what the first prefetched.
    auto second = std::make_unique<PrefetchManager::EditorUse>(manager);
    EXPECT_EQ(manager.getCacheSize(), 2);
    EXPECT_NE(manager.tryGet(set[0]), nullptr);

    // The last editor gone for longer than the release: nothing is held.
    manager.setIdleReleaseForTesting(std::chrono::milliseconds(0));
    second.reset();
    ASSERT_TRUE(waitUntil([&] { return manager.getCacheSize() == 0; }));
    EXPECT_EQ(manager.getCachedBytes(), 0u);
    EXPECT_EQ(log.linesContaining("[PREFETCH] released tracks=2").size(), 1);

    // And it prefetches again for the next editor.
    PrefetchManager::EditorUse third(manager);
    manager.setWorkingSet(set, "");
    EXPECT_TRUE(waitUntil([&] { return idle(manager) && manager.getCacheSize() == 2; }));
}
