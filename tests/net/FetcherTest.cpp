// Each fetcher against a loopback server that misbehaves in the ways real servers do.
#include "net/JuceFetcher.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace alc;
using alc::test::HttpReply;
using alc::test::HttpTestServer;
using alc::test::randomBytes;

namespace
{
// Passes the size explicitly, since random bodies contain zero bytes that would end a C string
// early.
std::string bodyOf(const FetchResult& r)
{
    return std::string(static_cast<const char*>(r.data.getData()), r.data.getSize());
}

double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One fetcher under test: a factory, so each test gets a fresh instance, and a name that becomes
// the test's suffix and tells isJuce() which expectations apply.
struct FetcherKind
{
    const char* name;
    std::unique_ptr<IFetcher> (*make)();
};

const FetcherKind kFetchers[] = {
    { "juce", [] { return std::unique_ptr<IFetcher>(new JuceFetcher()); } },
};

class FetcherTest : public ::testing::TestWithParam<FetcherKind>
{
protected:
    HttpTestServer server;
    std::unique_ptr<IFetcher> fetcher = GetParam().make();
};
} // namespace

TEST_P(FetcherTest, BinaryBodiesArriveByteForByteWithTimings)
{
    // A single byte, exactly 64 KiB, one byte more, and a body of many chunks: the sizes where a
    // buffer that grows or is handed on in pieces would lose or repeat data.
    for (size_t size : { size_t(1), size_t(65536), size_t(65537), size_t(3'000'001) })
    {
        const auto body = randomBytes(size, static_cast<unsigned>(size));
        server.serveBody("/bin", body);
        const auto result = fetcher->fetchToMemory(server.url("/bin?size=1"), nullptr);
        ASSERT_TRUE(result.has_value()) << size;
        EXPECT_EQ(bodyOf(*result), body) << size;
        EXPECT_GE(result->connectMs, 0.0);
        EXPECT_GE(result->ttfbMs, 0.0);
        EXPECT_GE(result->dlMs, 0.0);
    }
    // The server files requests by path without the query, while target keeps the query as it was
    // sent.
    const auto reqs = server.requestsFor("/bin");
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.front().method, "GET");
    EXPECT_EQ(reqs.front().target, "/bin?size=1");
}

TEST_P(FetcherTest, ErrorStatusesEmptyBodiesAndResets)
{
    const std::string html = "<html><body>no such render</body></html>";
    server.serveStatus("/missing", 404, html);
    server.serveStatus("/no-content", 204);
    server.serveStatus("/empty-ok", 200, "", "audio/ogg");
    server.serveReset("/reset");
    HttpReply cut;
    cut.body = randomBytes(1'000'000, 7);
    cut.fault = HttpReply::Fault::resetAfterBody;
    cut.resetAfterBytes = 200'000;
    server.route("/cut", cut);
    HttpReply short_;
    short_.body = randomBytes(100'000, 8);
    short_.extraHeaders = { { "X-Test", "1" } };
    short_.sendContentLength = false; // body ends when the connection closes
    server.route("/until-close", short_);

    alc::test::LogCapture log;

    // The fetcher does not look at the status: the error page is a body.
    const auto missing = fetcher->fetchToMemory(server.url("/missing"), nullptr);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(bodyOf(*missing), html);

    EXPECT_FALSE(fetcher->fetchToMemory(server.url("/no-content"), nullptr).has_value());
    EXPECT_FALSE(fetcher->fetchToMemory(server.url("/empty-ok"), nullptr).has_value());
    EXPECT_FALSE(fetcher->fetchToMemory(server.url("/reset"), nullptr).has_value());
    // A body cut short by a reset is a failure, never a shorter body.
    EXPECT_FALSE(fetcher->fetchToMemory(server.url("/cut"), nullptr).has_value());

    const auto untilClose = fetcher->fetchToMemory(server.url("/until-close"), nullptr);
    ASSERT_TRUE(untilClose.has_value());
    EXPECT_EQ(untilClose->data.getSize(), 100'000u);

    EXPECT_EQ(log.text(), ""); // the fetcher writes no log lines
}

TEST_P(FetcherTest, UnusableUrlsAndSetFlagsFailWithoutARequest)
{
    server.serveBody("/x", "data");
    const std::string bad[] = { "not a url",
                                "http://",
                                "file:///etc/hostname",
                                "ftp://127.0.0.1/x",
                                server.url("/with space"),
                                "" };
    for (const auto& url : bad)
        EXPECT_FALSE(fetcher->fetchToMemory(url, nullptr).has_value()) << url;

    auto set = std::make_shared<std::atomic<bool>>(true);
    EXPECT_FALSE(fetcher->fetchToMemory(server.url("/x"), set).has_value());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_P(FetcherTest, SlowButSteadyBodyIsNotAStall)
{
    // 40 KB at about 20 KB/s: slower than any chunk, but never 8 s without data.
    const auto body = randomBytes(40'000, 3);
    // 1000 bytes every 50 ms makes 40 pieces, about 2 s in all.
    server.serveDrip("/drip", body, 1000, 50);
    const auto result = fetcher->fetchToMemory(server.url("/drip"), nullptr);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(bodyOf(*result), body);
    // The sum is compared because the fetchers may split the time differently between the phases.
    // 1000 ms is half the expected time, enough to show that the body really came slowly.
    EXPECT_GT(result->dlMs + result->ttfbMs + result->connectMs, 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Each, FetcherTest, ::testing::ValuesIn(kFetchers),
                         [](const auto& p) { return std::string(p.param.name); });

// Two fetches at once against a server that sends its headers and then nothing for 12 s.
TEST(FetcherStall, GivesUpAfterEightSecondsWithoutData)
{
    HttpTestServer server;
    server.serveStall("/stall", 12000, "late body");

    auto timed = [&](IFetcher* f)
    {
        const auto start = std::chrono::steady_clock::now();
        const bool got = f->fetchToMemory(server.url("/stall"), nullptr).has_value();
        return std::make_pair(got, secondsSince(start));
    };
    JuceFetcher one, other;
    auto a = std::async(std::launch::async, timed, &one);
    auto b = std::async(std::launch::async, timed, &other);
    for (auto* f : { &a, &b })
    {
        const auto [got, seconds] = f->get();
        EXPECT_FALSE(got);
        EXPECT_GE(seconds, 7.9);
        EXPECT_LT(seconds, 11.0);
    }
}

TEST(JuceFetcher, KeepsNoCookiesAndReusesItsConnection)
{
    HttpTestServer server;
    HttpReply reply;
    reply.body = "x";
    reply.extraHeaders = { { "Set-Cookie", "session=secret; Path=/" } };
    server.route("/c", reply);
    JuceFetcher fetcher;
    ASSERT_TRUE(fetcher.fetchToMemory(server.url("/c"), nullptr).has_value());
    ASSERT_TRUE(fetcher.fetchToMemory(server.url("/c"), nullptr).has_value());
    for (const auto& r : server.requests())
        EXPECT_FALSE(r.hasHeader("Cookie"));
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

// A stream that sleeps a fixed 100 ms before its first step (curl has no socket to wait on
// before it starts) made every prefetch cost that much. The bound is what those sleeps alone
// would take, so the check does not depend on the machine's speed.
TEST(JuceFetcherWait, RequestsPayNoFixedSleep)
{
    HttpTestServer server;
    server.serveBody("/tiny", "x");
    JuceFetcher fetcher;
    constexpr int kRequests = 20;
    const auto start = std::chrono::steady_clock::now();
    // One fetcher makes the requests in turn, so per-request sleeps would add up to 20 * 0.1 = 2
    // s. ASSERT stops at the first failure; otherwise requests that failed quickly could meet the
    // time bound.
    for (int i = 0; i < kRequests; ++i)
        ASSERT_TRUE(fetcher.fetchToMemory(server.url("/tiny"), nullptr).has_value()) << i;
    EXPECT_LT(secondsSince(start), kRequests * 0.1);
}
