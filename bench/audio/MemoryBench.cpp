// bench_memory: the resident memory of the preview caches when all of them are full, against
// the decoded audio they hold. Full means: 16 renders in the prefetch cache, the player's five
// decoded loops, a loop that plays and a crossfade partner fading out. The reference is the same
// process with the same parts alive (server, player, prefetch manager, their threads) and empty
// caches, after a first fill with other parts has run and been freed: the difference is what
// the caches cost. Goal: at most 1.15 x the decoded bytes.
//
//   bench_memory
#include "OggFixture.h"
#include "audio/AudioPlayer.h"
#include "net/PrefetchManager.h"
#include "support/HttpTestServer.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kPrefetched = 16;
constexpr int kOwnCache = alc::AudioPlayer::kAudioCacheCapacity;
constexpr double kRate = 44100.0; // the renders' rate, and the host's: no resampled copies
constexpr double kSeconds = 16.0; // 32 beats at 120 BPM

double residentMiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return (double)resident * (double)::sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

/** Frees what malloc keeps for reuse, so that both measurements count live memory only. */
double settledResidentMiB()
{
    ::malloc_trim(0);
    return residentMiB();
}

void renderBlocks(alc::AudioPlayer& player, int blocks)
{
    juce::AudioBuffer<float> buffer(2, 512);
    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        player.processBlock(buffer, nullptr, 120.0);
        player.drainPendingDelete(); // as the editor's poll does on the message thread
    }
}

/** Fills every cache with renders named after round; false when a load failed. */
bool prefetchRenders(alc::test::HttpTestServer& server, const std::string& round, int count)
{
    juce::SharedResourcePointer<alc::PrefetchManager> prefetch;
    std::vector<std::string> workingSet;
    for (int i = 0; i < count; ++i)
        workingSet.push_back(server.url("/" + round + "/w" + std::to_string(i) + ".ogg"));
    prefetch->setWorkingSet(workingSet, "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (prefetch->getCacheSize() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return prefetch->getCacheSize() >= count;
}

/** With kOwnCache + 2 loads the own cache ends with the last five, the last one plays and the
    one before it is still fading out (one block into the crossfade). */
bool playRenders(alc::test::HttpTestServer& server, alc::AudioPlayer& player,
                 const std::string& round, int loads)
{
    for (int i = 0; i < loads; ++i)
    {
        const alc::AudioPlayer::Renders renders{ { 120, server.url("/" + round + "/c" +
                                                                   std::to_string(i) + ".ogg") } };
        if (!player.loadAndPlay(renders, 120.0, [] { return false; }))
            return false;
        renderBlocks(player, i + 1 < loads ? 200 : 1);
    }
    return true;
}
} // namespace

int main()
{
    std::string home = "/tmp/quilo-bench-memory-XXXXXX";
    if (::mkdtemp(home.data()) == nullptr)
        return 1;
    ::setenv("HOME", home.c_str(), 1);
    juce::ScopedJuceInitialiser_GUI juceInit;

    alc::test::HttpTestServer server;
    std::vector<std::string> bodies;
    for (int i = 0; i < 4; ++i)
        bodies.push_back(alc::test::makeOggVorbis(kSeconds, kRate, i, true));
    for (const char* round : { "warm", "run" })
    {
        for (int i = 0; i < kPrefetched; ++i)
            server.serveBody("/" + std::string(round) + "/w" + std::to_string(i) + ".ogg",
                             bodies[(size_t)i % 4], "audio/ogg");
        for (int i = 0; i < kOwnCache + 2; ++i)
            server.serveBody("/" + std::string(round) + "/c" + std::to_string(i) + ".ogg",
                             bodies[(size_t)i % 4], "audio/ogg");
    }

    const double framesPerRender = kSeconds * kRate;
    const double bytesPerRender = framesPerRender * 2 /* channels */ * sizeof(float);
    const int buffers = kPrefetched + kOwnCache + 2; // + the playing loop and its partner
    const double decodedMiB = buffers * bytesPerRender / (1024.0 * 1024.0);

    {
        // One render through each path with parts of their own, all freed again: what any use
        // leaves resident (code, thread stacks, the connection pool) is in both measurements,
        // while little freed audio is left for malloc to hand out again.
        juce::SharedResourcePointer<alc::PrefetchManager> warmManager;
        alc::AudioPlayer warmPlayer;
        warmPlayer.prepare(kRate, 512);
        if (!prefetchRenders(server, "warm", 1) || !playRenders(server, warmPlayer, "warm", 1))
        {
            std::fprintf(stderr, "the first fill failed\n");
            return 1;
        }
    }

    // The same parts alive in both measurements; only what they cache differs.
    juce::SharedResourcePointer<alc::PrefetchManager> manager;
    alc::AudioPlayer player;
    player.prepare(kRate, 512);
    const double emptyMiB = settledResidentMiB();
    const auto heapBefore = ::mallinfo2();
    if (!prefetchRenders(server, "run", kPrefetched) ||
        !playRenders(server, player, "run", kOwnCache + 2))
    {
        std::fprintf(stderr, "the fill failed\n");
        return 1;
    }
    const double fullMiB = settledResidentMiB();
    const auto heapAfter = ::mallinfo2();
    const double heapMiB = ((double)(heapAfter.uordblks + heapAfter.hblkhd) -
                            (double)(heapBefore.uordblks + heapBefore.hblkhd)) /
                           (1024.0 * 1024.0);
    std::printf("caches: %d prefetched renders (%d cached), %d own-cache loops, a playing loop "
                "and its crossfade partner (playing=%d)\n",
                kPrefetched, manager->getCacheSize(), kOwnCache, player.isPlaying() ? 1 : 0);

    const double ratio = (fullMiB - emptyMiB) / decodedMiB;
    std::printf("resident %.1f MiB full, %.1f MiB with empty caches: %.1f MiB for %.1f MiB of "
                "decoded audio (%d buffers of %.0f frames x 2 channels)\n",
                fullMiB, emptyMiB, fullMiB - emptyMiB, decodedMiB, buffers, framesPerRender);
    std::printf("caches' resident memory = %.3f x the decoded bytes, goal <= 1.15 %s\n", ratio,
                ratio <= 1.15 ? "OK" : "MISSED");
    std::printf("(heap in use grew by %.1f MiB = %.3f x the decoded bytes)\n", heapMiB,
                heapMiB / decodedMiB);
    juce::File(home).deleteRecursively();
    return ratio <= 1.15 ? 0 : 2;
}
