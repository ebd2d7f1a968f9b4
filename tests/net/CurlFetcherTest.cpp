// The direct transfer behind the render download, the track download and telemetry's POST,
// against a loopback server: bodies sized from their announced length or grown without one,
// the kept part of a long answer, and how a transfer ends.
#include "net/CurlFetcher.h"
#include "RawAnswerServer.h"
#include "TlsAnswerServer.h"
#include "support/HttpTestServer.h"

#include <gtest/gtest.h>

using namespace alc;
using alc::test::HttpReply;
using alc::test::HttpTestServer;
using alc::test::randomBytes;
using Outcome = FetchResponse::Outcome;

namespace
{
std::string bodyOf(const FetchResponse& r)
{
    return std::string(static_cast<const char*>(r.body.getData()), r.body.getSize());
}

FetchResponse get(const std::string& url, std::function<bool()> isCancelled = {})
{
    FetchRequest request;
    request.url = url;
    request.isCancelled = std::move(isCancelled);
    return CurlFetcher().fetch(request);
}
} // namespace

TEST(CurlFetcher, BodiesArriveWholeWithAndWithoutAnAnnouncedLength)
{
    HttpTestServer server;
    struct Case
    {
        size_t size;
        bool announced;
    };
    // Around curl's 64 KiB chunk and the body's first growth step, and one long body.
    for (const auto c : { Case{ 1, true }, Case{ 65537, true }, Case{ 3'000'001, true },
                          Case{ 1, false }, Case{ 65537, false }, Case{ 3'000'001, false } })
    {
        HttpReply reply;
        reply.body = randomBytes(c.size, static_cast<unsigned>(c.size));
        reply.sendContentLength = c.announced;
        server.route("/bin", reply);

        const auto r = get(server.url("/bin"));
        SCOPED_TRACE(testing::Message() << c.size << (c.announced ? " announced" : " until close"));
        EXPECT_EQ(r.outcome, Outcome::ok);
        EXPECT_EQ(r.httpStatus, 200);
        EXPECT_EQ(r.announcedBytes, c.announced ? juce::int64(c.size) : -1);
        EXPECT_EQ(r.receivedBytes, juce::int64(c.size));
        EXPECT_EQ(bodyOf(r), reply.body);
    }
}

TEST(CurlFetcher, PostKeepsOnlyTheBeginningOfALongAnswer)
{
    HttpTestServer server;
    const auto answer = randomBytes(300'000, 5);
    server.serveBody("/report", answer, "text/plain");

    FetchRequest request;
    request.url = server.url("/report");
    request.postBody = std::string("{\"a\":1}");
    request.contentType = "application/json";
    request.keptBodyBytes = 1000;
    const auto r = CurlFetcher().fetch(request);

    EXPECT_EQ(r.outcome, Outcome::ok); // the answer is read to its end, only not kept
    EXPECT_EQ(r.receivedBytes, juce::int64(answer.size()));
    EXPECT_EQ(bodyOf(r), answer.substr(0, 1000));
    const auto sent = server.requestsFor("/report");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, "{\"a\":1}");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

TEST(CurlFetcher, NoAnswerACutBodyAndACancelEachEndAsTheirOwnOutcome)
{
    HttpTestServer server;
    server.serveReset("/reset");
    HttpReply cut;
    cut.body = randomBytes(1'000'000, 7);
    cut.fault = HttpReply::Fault::resetAfterBody;
    cut.resetAfterBytes = 200'000;
    server.route("/cut", cut);
    server.serveStall("/stall", 60'000, "late");

    EXPECT_EQ(get(server.url("/reset")).outcome, Outcome::noResponse);
    EXPECT_EQ(get("http://127.0.0.1:1/refused").outcome, Outcome::noResponse);

    const auto cutShort = get(server.url("/cut"));
    EXPECT_EQ(cutShort.outcome, Outcome::incomplete);
    EXPECT_EQ(cutShort.announcedBytes, 1'000'000);
    EXPECT_LT(cutShort.receivedBytes, 1'000'000);
    EXPECT_FALSE(cutShort.error.empty());

    // Raised once the server holds the request: the transfer waiting for the body ends.
    const auto stalled =
        get(server.url("/stall"), [&server] { return server.requestsFor("/stall").size() > 0; });
    EXPECT_EQ(stalled.outcome, Outcome::cancelled);
    EXPECT_TRUE(stalled.body.isEmpty());

    // Nobody cancels: a server that stops sending ends the transfer after the connection's
    // time-out, as a cut body (the stall itself lasts a minute).
    FetchRequest request;
    request.url = server.url("/stall");
    request.connectTimeoutMs = 1000;
    const auto abandoned = CurlFetcher().fetch(request);
    EXPECT_EQ(abandoned.outcome, Outcome::incomplete);
    EXPECT_FALSE(abandoned.error.empty());
}

TEST(CurlFetcher, ABodyLongerThanTheCapEndsTheTransferWithoutBeingKept)
{
    constexpr size_t cap = 1 << 20;
    HttpTestServer server;
    struct Case
    {
        const char* name;
        size_t size;
        bool announced;
        bool overCap;
    };
    const Case cases[] = {
        { "announced, one byte over", cap + 1, true, true },
        { "until close, one byte over", cap + 1, false, true },
        { "until close, far over", 8 * cap, false, true },
        { "announced, exactly the cap", cap, true, false },
        { "until close, exactly the cap", cap, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        HttpReply reply;
        reply.body = randomBytes(c.size, 3);
        reply.sendContentLength = c.announced;
        server.route("/big", reply);

        FetchRequest request;
        request.url = server.url("/big");
        request.maxBodyBytes = cap;
        const auto r = CurlFetcher().fetch(request);
        EXPECT_EQ(r.overCap, c.overCap);
        EXPECT_EQ(r.outcome, c.overCap ? Outcome::incomplete : Outcome::ok);
        EXPECT_LE(r.body.getSize(), cap);
        if (c.overCap)
        {
            EXPECT_FALSE(r.error.empty());
        }
        else
        {
            EXPECT_EQ(bodyOf(r), reply.body);
        }
        // An announced length over the cap is refused before its body is read.
        if (c.overCap && c.announced)
        {
            EXPECT_LT(r.receivedBytes, juce::int64(cap));
        }
    }
}

TEST(CurlFetcher, APostIsSentOnceWhateverItsAnswerRedirectsTo)
{
    HttpTestServer server;
    server.serveBody("/elsewhere", "moved here");
    for (const int status : { 301, 302, 303, 307, 308 })
    {
        SCOPED_TRACE(status);
        server.clearRequests();
        HttpReply redirect;
        redirect.status = status;
        redirect.extraHeaders = { { "Location", server.url("/elsewhere") } };
        server.route("/report", redirect);

        FetchRequest request;
        request.url = server.url("/report");
        request.postBody = std::string("{\"a\":1}");
        request.contentType = "application/json";
        const auto r = CurlFetcher().fetch(request);
        EXPECT_EQ(r.outcome, Outcome::ok);
        EXPECT_EQ(r.httpStatus, status);
        EXPECT_EQ(server.requestsFor("/report").size(), 1u);
        EXPECT_TRUE(server.requestsFor("/elsewhere").empty());
    }
    // A GET still follows.
    HttpReply redirect;
    redirect.status = 302;
    redirect.extraHeaders = { { "Location", server.url("/elsewhere") } };
    server.route("/get", redirect);
    const auto r = get(server.url("/get"));
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_EQ(bodyOf(r), "moved here");
}

TEST(CurlFetcher, EachTransferHasItsOwnHandleWhileTheConnectionIsReused)
{
    HttpTestServer server;
    server.serveBody("/a", "one");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bodyOf(get(server.url("/a"))), "one");
    EXPECT_EQ(server.connectionsAccepted(), 1);

    // libcurl 7.88 frees a folded header line's buffer and uses it again when the easy handle
    // that read an earlier answer is reused (seen under AddressSanitizer): the second answer of
    // a kept-alive connection folds its first header line.
    alc::test::RawAnswerServer raw({
        { "/first", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false },
        { "/second", "HTTP/1.1 302\r\n Fund\rzn: 0\r\n\r\n", true },
        { "/third", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nafter", true },
    });
    EXPECT_EQ(bodyOf(get(raw.url("/first"))), "ok");
    const auto folded = get(raw.url("/second"));
    EXPECT_NE(folded.outcome, Outcome::ok); // a broken answer is never a whole body
    // The fetcher still works afterwards.
    EXPECT_EQ(bodyOf(get(raw.url("/third"))), "after");
}

TEST(CurlFetcher, AnHttpsRequestNeverFollowsARedirectDownToHttp)
{
    HttpTestServer plain;
    plain.serveBody("/x", "plain text");
    const auto redirectTo = [](const std::string& location)
    { return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n"; };
    alc::test::TlsAnswerServer tls({
        { "/down", redirectTo(plain.url("/x")) },
        { "/across", redirectTo("/ok") },
        { "/ok", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsafe" },
    });
    ASSERT_TRUE(tls.ready());

    const auto fetchTls = [&](const std::string& path)
    {
        FetchRequest request;
        request.url = tls.url(path);
        request.caFile = tls.caFile();
        return CurlFetcher().fetch(request);
    };
    const auto across = fetchTls("/across"); // https to https is followed
    EXPECT_EQ(across.outcome, Outcome::ok) << across.error;
    EXPECT_EQ(bodyOf(across), "safe");

    const auto down = fetchTls("/down");
    EXPECT_NE(down.outcome, Outcome::ok);
    EXPECT_TRUE(down.body.isEmpty());
    EXPECT_TRUE(plain.requestsFor("/x").empty());

    // Plain http may still be redirected to plain http.
    HttpReply hop;
    hop.status = 302;
    hop.extraHeaders = { { "Location", plain.url("/x") } };
    plain.route("/hop", hop);
    EXPECT_EQ(bodyOf(get(plain.url("/hop"))), "plain text");
}
