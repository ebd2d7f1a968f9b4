// Fetchers called from many threads at once, and cancelled from another thread.
#include "net/JuceFetcher.h"
#include "support/HttpTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace alc;
using alc::test::HttpReply;
using alc::test::HttpTestServer;

namespace
{
struct Kind
{
    const char* name;
    std::unique_ptr<IFetcher> (*make)();
};
const Kind kKinds[] = {
    { "juce", [] { return std::unique_ptr<IFetcher>(new JuceFetcher()); } },
};

class FetcherConcurrency : public ::testing::TestWithParam<Kind>
{
protected:
    HttpTestServer server;
    std::unique_ptr<IFetcher> fetcher = GetParam().make();
};

// Sets the flag once the server has started answering, returns how long the fetch took to
// give up after that.
double cancelLatencyMs(IFetcher& fetcher, HttpTestServer& server, const std::string& path)
{
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller(
        [&]
        {
            server.waitForRequests(1, 5000);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancelledAt = std::chrono::steady_clock::now();
            flag->store(true);
        });
    const bool got = fetcher.fetchToMemory(server.url(path), flag).has_value();
    const auto returnedAt = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_FALSE(got);
    return std::chrono::duration<double, std::milli>(returnedAt - cancelledAt).count();
}
} // namespace

TEST_P(FetcherConcurrency, SixteenThreadsEachGetTheirOwnBody)
{
    constexpr int kThreads = 16;
    for (int i = 0; i < kThreads; ++i)
        server.serveBody("/t" + std::to_string(i),
                         std::string(size_t(100'000 + i * 997), char('a' + i)));

    std::vector<std::thread> threads;
    std::atomic<int> correct{ 0 };
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&, i]
            {
                for (int round = 0; round < 3; ++round)
                {
                    const auto r =
                        fetcher->fetchToMemory(server.url("/t" + std::to_string(i)), nullptr);
                    if (r && r->data.getSize() == size_t(100'000 + i * 997) &&
                        static_cast<const char*>(r->data.getData())[0] == char('a' + i))
                        ++correct;
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(correct.load(), kThreads * 3);
}

TEST_P(FetcherConcurrency, CancelDuringALargeBodyReturnsPromptly)
{
    // 64 MB at about 6 MB/s: far from done when the flag is set. A fetcher that ignored the
    // flag would read on for the rest of the body's ten seconds; the bound leaves a loaded
    // machine room without letting that pass.
    HttpReply reply;
    reply.body = std::string(64u << 20, 'z');
    reply.dripBytes = 65536;
    reply.dripIntervalMs = 10;
    server.route("/large", reply);
    const double wholeBodyMs = double(reply.body.size() / reply.dripBytes) * reply.dripIntervalMs;
    EXPECT_LT(cancelLatencyMs(*fetcher, server, "/large"), wholeBodyMs / 4);
}

TEST_P(FetcherConcurrency, CancelWhileTheServerSendsNothing)
{
    server.serveStall("/quiet", 20000, "late");
    // The framework's stream only lets go once its wait for data ends (up to about a second);
    // one that ignored the flag would wait out the server's 20 s.
    EXPECT_LT(cancelLatencyMs(*fetcher, server, "/quiet"), 5000.0);
}

INSTANTIATE_TEST_SUITE_P(Each, FetcherConcurrency, ::testing::ValuesIn(kKinds),
                         [](const auto& p) { return std::string(p.param.name); });
