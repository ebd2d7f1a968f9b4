// Both reports against a loopback stand-in for the service, the installer files in the test's
// private music folder.
#include "core/BuildInfo.h"
#include "core/DiagnosticLog.h"
#include "plugin/PluginProcessor.h"
#include "plugin/SystemInfo.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "telemetry/TelemetryClient.h"

#include <gtest/gtest.h>

using namespace alc;
using alc::test::HttpReply;
using alc::test::HttpTestServer;
using alc::test::LogCapture;

namespace
{
const juce::String kId = "0123abcd-4567-89ab-cdef-0123456789ab";
const juce::String kSession = "fedcba9876543210fedcba9876543210";
// The dash is given as UTF-8 bytes, so it needs CharPointer_UTF8: a juce::String made from a plain
// char pointer expects ASCII.
const juce::String kDash = juce::CharPointer_UTF8(" \xe2\x80\x94 ");

// Points the static telemetry client at a local server for one test. GoogleTest builds a new
// fixture for each test, so the recorded requests and the log mark start afresh, while the log
// file, the music folder and the client are shared by the whole process and have to be reset by
// hand.
class Telemetry : public ::testing::Test
{
protected:
    HttpTestServer server;
    LogCapture log;
    juce::File folder = DiagnosticLog::getCratewellFolder();
    juce::File installerLog = folder.getChildFile("quilo.logs");
    juce::File marker = folder.getChildFile(".quilo-logs-uploaded");

    void SetUp() override
    {
        TelemetryClient::setServiceBaseUrlForTesting(server.baseUrl());
        folder.createDirectory();
        // A marker left by an earlier test would make the next installer run skip its upload, and
        // a leftover log could be uploaded by a test that expects none.
        installerLog.deleteFile();
        marker.deleteFile();
        // Both endpoints answer 202 with an empty body unless a test replaces the reply for its
        // path.
        server.serveStatus("/api/track/event", 202, "");
        server.serveStatus("/api/diagnostic-logs/quilo-logs", 202, "");
    }
    void TearDown() override
    {
        // The client's background work has to end here, because the server it talks to is
        // destroyed with the fixture right after this.
        ASSERT_TRUE(TelemetryClient::waitForIdleForTesting(20000));
        TelemetryClient::setServiceBaseUrlForTesting({});
    }

    // Runs one installer upload to its end, so callers can check files, requests and log lines at
    // once. A timeout fails the test, but the assertion returns from this helper only.
    void installerRun()
    {
        TelemetryClient::emitInstallerLogAsync(kId, "1.0.18", "linux");
        ASSERT_TRUE(TelemetryClient::waitForIdleForTesting(20000));
    }
    // Counts matching lines since the last mark, not occurrences within a line. The log is flushed
    // and read again on each call.
    int lines(const juce::String& needle) { return log.linesContaining(needle).size(); }
};
} // namespace

// Compares the body as text, so key order and spacing count as well as values. The second case
// shows that an empty abletonVersion and a pid of 0 leave their properties out altogether, and the
// first that the pid is sent as a string.
TEST_F(Telemetry, PluginScannedRequestsMatchByteForByte)
{
    struct Case
    {
        juce::String ableton;
        int pid;
        std::string body;
    };
    const Case cases[] = {
        { "11.3", 4242,
          R"({"type": "plugin-scanned", "source": "plugin", "consent": true, "properties": )"
          R"({"pluginInstallId": "0123abcd-4567-89ab-cdef-0123456789ab", )"
          R"("sessionId": "fedcba9876543210fedcba9876543210", "pluginVersion": "1.0.18", )"
          R"("os": "Linux", "cpu": "x86_64", "abletonVersion": "11.3", "hostPid": "4242"}})" },
        { "", 0,
          R"({"type": "plugin-scanned", "source": "plugin", "consent": true, "properties": )"
          R"({"pluginInstallId": "0123abcd-4567-89ab-cdef-0123456789ab", )"
          R"("sessionId": "fedcba9876543210fedcba9876543210", "pluginVersion": "1.0.18", )"
          R"("os": "Linux", "cpu": "x86_64"}})" },
    };
    for (const auto& c : cases)
    {
        // Without this the second case would find two requests, and index 0 would be the first
        // case's.
        server.clearRequests();
        TelemetryClient::emitPluginScannedAsync(kId, kSession, "1.0.18", "Linux", "x86_64",
                                                c.ableton, c.pid);
        ASSERT_TRUE(TelemetryClient::waitForIdleForTesting(20000));
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "POST");
        EXPECT_EQ(reqs[0].target, "/api/track/event");
        EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
        EXPECT_EQ(reqs[0].body, c.body);
    }
    // The log shows only the first eight characters of the install id, and it records the pid even
    // when it is 0 and missing from the body.
    EXPECT_EQ(
        lines("[TELEMETRY] emitPluginScannedAsync entered pluginInstallId=0123abcd hostPid=4242"),
        1);
    EXPECT_EQ(
        lines("[TELEMETRY] emitPluginScannedAsync entered pluginInstallId=0123abcd hostPid=0"), 1);
    // The mark is not moved between the cases, so both runs are counted together.
    EXPECT_EQ(lines("[TELEMETRY] PluginScanned thread started"), 2);
    // The service answered with empty bodies: nothing is logged for them.
    EXPECT_EQ(lines("[TELEMETRY] PluginScanned response"), 0);
}

TEST_F(Telemetry, ResponsesAreCutAt200CharactersAndKeptOnOneLine)
{
    // The letter changes exactly at the limit: if 201 characters were kept, the logged line would
    // end in a b and the endsWith check would fail.
    const std::string longBody = std::string(200, 'a') + std::string(300, 'b');
    server.serveStatus("/api/track/event", 200, longBody, "text/plain");
    TelemetryClient::emitPluginScannedAsync(kId, kSession, "1.0.18", "Linux", "x86_64", "", 1);
    ASSERT_TRUE(TelemetryClient::waitForIdleForTesting(20000));
    auto found = log.linesContaining("[TELEMETRY] PluginScanned response: ");
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found[0].endsWith("[TELEMETRY] PluginScanned response: " +
                                  juce::String(std::string(200, 'a'))));

    // A body with line breaks cannot start log lines of its own.
    server.serveStatus("/api/track/event", 200, "ok\n[PREFETCH] shutdown\r\n", "text/plain");
    // The line break inside the body is expected as one space and the one at its end is dropped,
    // which gives "ok [PREFETCH] shutdown" after the response label.
    TelemetryClient::emitPluginScannedAsync(kId, kSession, "1.0.18", "Linux", "x86_64", "", 1);
    ASSERT_TRUE(TelemetryClient::waitForIdleForTesting(20000));
    EXPECT_EQ(lines("PluginScanned response: ok [PREFETCH] shutdown"), 1);
    // This needle would match if the body's second line stood directly behind a bracketed prefix,
    // as a log line of its own would; in the joined line it follows "ok " instead.
    EXPECT_EQ(lines("] [PREFETCH] shutdown"), 0);
}

TEST_F(Telemetry, EmptyInstallIdStartsNoThread)
{
    // The counter covers the whole process and may already include threads from earlier tests, so
    // only its change is checked.
    const int before = TelemetryClient::getThreadsStartedForTesting();
    TelemetryClient::emitPluginScannedAsync("", kSession, "1.0.18", "Linux", "x86_64", "11.3", 7);
    TelemetryClient::emitInstallerLogAsync("", "1.0.18", "linux");
    ASSERT_TRUE(TelemetryClient::waitForIdleForTesting(20000));

    EXPECT_EQ(TelemetryClient::getThreadsStartedForTesting(), before);
    EXPECT_EQ(server.requestCount(), 0u);
    const auto all = log.linesContaining("[TELEMETRY]");
    // Each call logs that it was entered and then why it stopped, in that order, which makes two
    // lines for each of the two calls.
    ASSERT_EQ(all.size(), 4);
    EXPECT_TRUE(
        all[0].endsWith("emitPluginScannedAsync entered pluginInstallId=(empty) hostPid=7"));
    EXPECT_TRUE(all[1].endsWith("PluginScanned skipped" + kDash + "pluginInstallId empty"));
    EXPECT_TRUE(all[2].endsWith("emitInstallerLogAsync entered pluginInstallId=(empty)"));
    EXPECT_TRUE(all[3].endsWith("InstallerLog skipped" + kDash + "pluginInstallId empty"));
}

// Covers a missing file and the sizes just outside both ends of the accepted range. None of them
// may leave a marker, since a marker would stop a later run that finds a usable log.
TEST_F(Telemetry, InstallerLogsOutsideTheSizeRangeAreSkippedWithoutAMarker)
{
    struct Case
    {
        juce::int64 size; // -1: no file
        juce::String line;
    };
    const Case cases[] = {
        { -1, "InstallerLog skipped" + kDash + "quilo.logs not present" },
        { 0, "InstallerLog skipped" + kDash + "size out of range: 0" },
        { 65537, "InstallerLog skipped" + kDash + "size out of range: 65537" },
    };
    for (const auto& c : cases)
    {
        installerLog.deleteFile();
        // The text is cut from repeated [FAIL] tags, so the 65537-byte log does report a failure
        // and its size is the only reason left to skip it.
        if (c.size >= 0)
            installerLog.replaceWithText(
                juce::String::repeatedString("[FAIL]", 65537).substring(0, int(c.size)));
        // JUCE reports size 0 for a file that does not exist, hence the mapping of -1 to 0.
        ASSERT_EQ(c.size < 0 ? 0 : c.size, installerLog.getSize());
        // Moving the mark limits the count below to the current case.
        log.mark();
        installerRun();
        EXPECT_EQ(lines(c.line), 1) << c.line;
        EXPECT_FALSE(marker.exists()) << c.line;
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Telemetry, FailedInstallOf65536BytesIsUploadedOnceWithTheMarkerFirst)
{
    // The two lines before the filler take 10 and 20 bytes, so 65506 times x brings the log to
    // exactly 65536 bytes, the largest size that is accepted.
    const auto content =
        "step 1 ok\n[FAIL] copy samples\n" + juce::String::repeatedString("x", 65536 - 30);
    // Written as raw bytes because replaceWithText converts line endings by default, which would
    // change the size.
    installerLog.replaceWithData(content.toRawUTF8(), content.getNumBytesAsUTF8());
    ASSERT_EQ(installerLog.getSize(), 65536);

    // Set inside the handler, while the client is still waiting for its answer, so true means the
    // marker existed before the upload was over. The handler holds a reference to this local;
    // installerRun returns only once the client is idle, so the value can be read after it.
    bool markerBeforeRequest = false;
    server.route("/api/diagnostic-logs/quilo-logs",
                 [&](const alc::test::RecordedRequest&)
                 {
                     markerBeforeRequest = marker.exists();
                     HttpReply r;
                     r.status = 500; // the status is not examined: an empty answer is the 202 line
                     r.body = "";
                     return r;
                 });

    installerRun();
    const auto reqs = server.requestsFor("/api/diagnostic-logs/quilo-logs");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(markerBeforeRequest);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    // This comparison alone would also pass if the builder and the sender shared a mistake, so the
    // start of the body is checked against a literal as well.
    EXPECT_EQ(juce::String(reqs[0].body),
              TelemetryClient::buildInstallerLogBody(kId, "1.0.18", "linux", content));
    // In the raw string, \n is a backslash followed by an n, which is how the log's line breaks
    // have to appear inside JSON.
    EXPECT_TRUE(
        juce::String(reqs[0].body)
            .startsWith(
                R"({"pluginInstallId": "0123abcd-4567-89ab-cdef-0123456789ab", "pluginVersion": "1.0.18", "os": "linux", "logContent": "step 1 ok\n[FAIL] copy samples\nxxx)"));
    EXPECT_EQ(lines("[TELEMETRY] InstallerLog thread started"), 1);
    EXPECT_EQ(lines("[TELEMETRY] InstallerLog response: (empty 202)"), 1);

    log.mark();
    installerRun();
    EXPECT_EQ(lines("InstallerLog skipped" + kDash + "marker file exists"), 1);
    // The recorded requests were not cleared, so a total of 1 means the second run sent nothing.
    EXPECT_EQ(server.requestsFor("/api/diagnostic-logs/quilo-logs").size(), 1u);
}

// A log without [FAIL] is settled too: the empty marker keeps later runs from examining it again.
TEST_F(Telemetry, CleanInstallCreatesTheMarkerAndSendsNothing)
{
    installerLog.replaceWithText("step 1 ok\nstep 2 ok\n");
    installerRun();
    EXPECT_EQ(lines("InstallerLog skipped" + kDash + "no [FAIL] marker (clean install)"), 1);
    EXPECT_TRUE(marker.existsAsFile());
    EXPECT_EQ(marker.getSize(), 0);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Telemetry, UnreachableServiceStillLeavesTheMarker)
{
    // The temporary server is given a port and releases it when the scope ends, so connections to
    // that port should be refused.
    int deadPort = 0;
    {
        HttpTestServer gone;
        deadPort = gone.port();
    }
    TelemetryClient::setServiceBaseUrlForTesting("http://127.0.0.1:" + juce::String(deadPort));
    installerLog.replaceWithText("[FAIL] everything\n");

    installerRun();
    // The marker is created before the POST and stays when the POST fails, so an upload gets one
    // attempt; the last run of this test is skipped because of it.
    EXPECT_TRUE(marker.existsAsFile());
    EXPECT_EQ(lines("[TELEMETRY] InstallerLog POST failed (no stream)"), 1);

    TelemetryClient::emitPluginScannedAsync(kId, kSession, "1.0.18", "Linux", "x86_64", "", 1);
    ASSERT_TRUE(TelemetryClient::waitForIdleForTesting(20000));
    EXPECT_EQ(lines("[TELEMETRY] PluginScanned POST failed (no stream)"), 1);

    log.mark();
    installerRun();
    EXPECT_EQ(lines("InstallerLog skipped" + kDash + "marker file exists"), 1);
}

TEST_F(Telemetry, ProcessorConstructionSendsThePluginScannedEvent)
{
    // The constructor starts both reports. The failure tag is needed for the installer report to
    // send anything.
    installerLog.replaceWithText("[FAIL] at step 3\n");
    {
        CratewellProcessor processor;
        // Waits while the processor still exists, so the requests checked below come from its
        // construction and not from its destruction.
        ASSERT_TRUE(TelemetryClient::waitForIdleForTesting(20000));
    }
    const auto reqs = server.requestsFor("/api/track/event");
    ASSERT_EQ(reqs.size(), 1u);
    // The processor supplies its own install and session ids, so the body cannot be compared as
    // fixed text. The ids are checked by length only: 36 characters with dashes and 32 without,
    // like kId and kSession.
    const auto body = juce::JSON::parse(juce::String(reqs[0].body));
    const auto props = body["properties"];
    EXPECT_EQ(props["pluginVersion"].toString(), juce::String(build::kVersion));
    EXPECT_EQ(props["os"].toString(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ(props["cpu"].toString(), "x86_64");
    EXPECT_EQ(props["hostPid"].toString(), juce::String(getHostProcessId()));
    EXPECT_EQ(props["pluginInstallId"].toString().length(), 36);
    EXPECT_EQ(props["sessionId"].toString().length(), 32);

    const auto logs = server.requestsFor("/api/diagnostic-logs/quilo-logs");
    ASSERT_EQ(logs.size(), 1u);
    // The installer report carries the lower-case platform name, unlike the event above, which
    // uses JUCE's name for the operating system.
    EXPECT_EQ(juce::JSON::parse(juce::String(logs[0].body))["os"].toString(), "linux");
}

TEST_F(Telemetry, InstancesStartingTogetherUploadTheInstallerLogOnce)
{
    // The largest log that is read: the longer each starter takes between its marker check and
    // the marker's creation, the more of them overlap.
    const auto content = "[FAIL] copy samples\n" + juce::String::repeatedString("x", 65536 - 20);
    constexpr int kStarters = 16;
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE(round);
        // Each round needs the marker gone and the log in place, or all 16 calls would be skipped.
        marker.deleteFile();
        ASSERT_TRUE(installerLog.replaceWithData(content.toRawUTF8(), 65536));
        server.clearRequests();
        log.mark();

        for (int i = 0; i < kStarters; ++i)
            TelemetryClient::emitInstallerLogAsync(kId, "1.0.18", "linux");
        ASSERT_TRUE(TelemetryClient::waitForIdleForTesting(20000));

        EXPECT_EQ(server.requestsFor("/api/diagnostic-logs/quilo-logs").size(), 1u);
        EXPECT_EQ(lines("[TELEMETRY] InstallerLog thread started"), 1);
        // One call gets to create the marker. The other 15 each log the skip, and none of them
        // logs a started thread.
        EXPECT_EQ(lines("InstallerLog skipped" + kDash + "marker file exists"), kStarters - 1);
        EXPECT_TRUE(marker.existsAsFile());
    }
}
