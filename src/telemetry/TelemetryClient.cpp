#include "telemetry/TelemetryClient.h"

#include "core/BuildInfo.h"
#include "core/DiagnosticLog.h"
#include "core/RegularFileReader.h"
#include "core/TaskThreads.h"
#include "core/Utf8.h"
#include "net/CurlFetcher.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace alc
{

namespace
{
/** The report threads' owner, process-wide: a report may outlive the processor that started
    it, never the module. Destroyed at process exit (the module is never unmapped before):
    it raises every report's stop flag, which ends its request within a second, and joins. */
class Reports
{
public:
    static Reports& get()
    {
        static Reports instance;
        return instance;
    }

    TaskThreads threads{ "telemetry" };
    std::mutex baseUrlMutex;
    juce::String baseUrlOverride;

private:
    // libcurl's process-wide set-up registers exit handlers of the TLS libraries beneath
    // curl; done here, before the owner exists, they run after it has joined every report
    // thread (one still inside the TLS library while its handler frees the library's locks
    // crashes a process at exit).
    Reports() { initialiseCurlOnce(); }
};

juce::String idPrefix(const juce::String& id)
{
    return id.isEmpty() ? juce::String("(empty)") : id.substring(0, 8);
}

// A response is outside input: it is cut, and line breaks and other control characters are
// blanked so that it can never forge further log lines.
juce::String responseExcerpt(const juce::String& body)
{
    auto excerpt = body.substring(0, TelemetryClient::kLoggedResponseChars);
    juce::String out;
    out.preallocateBytes(excerpt.getNumBytesAsUTF8());
    for (auto p = excerpt.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        out += (c < 0x20 || c == 0x7f) ? juce::juce_wchar(' ') : c;
    }
    return out;
}

struct PostOutcome
{
    bool opened = false; // a response arrived (its status is not examined)
    juce::String body;
};

// POST with the body as the request's data, the JSON content type as the only extra header
// and the 8 s connection time-out; no retry. The status is not examined. A direct transfer of
// the net layer rather than the framework's stream, so that the request can be stopped: the
// stop flag is checked at least once a second, the whole request ends after kRequestLimitMs,
// and curl never waits for its name-resolver thread when it ends a request early.
PostOutcome post(const juce::String& path, const juce::String& json, const std::atomic<bool>& stop)
{
    FetchRequest request;
    request.url = (TelemetryClient::getServiceBaseUrl() + path).toStdString();
    request.postBody = json.toStdString();
    request.contentType = "application/json";
    request.connectTimeoutMs = TelemetryClient::kConnectTimeoutMs;
    request.requestLimitMs = TelemetryClient::kRequestLimitMs;
    request.isCancelled = [&stop] { return stop.load(); };
    // Only the beginning is ever logged; a huge answer is not kept.
    request.keptBodyBytes = TelemetryClient::kMaxResponseBytes;
    const auto response = CurlFetcher().fetch(request);

    // A request stopped by its owner, or one that never got an answer, is "no stream"; an
    // answer cut short keeps what arrived, as reading a stream to its end would.
    PostOutcome outcome;
    outcome.opened = response.outcome == FetchResponse::Outcome::ok ||
                     response.outcome == FetchResponse::Outcome::incomplete;
    if (outcome.opened)
        // Kept up to a byte count, an answer may end inside a character.
        outcome.body = utf8::toJuceString(std::string_view(
            static_cast<const char*>(response.body.getData()), response.body.getSize()));
    return outcome;
}

// One report on a thread of the process-wide owner (see docs/threads.md).
void launchWorker(const char* which, std::function<void(const std::atomic<bool>&)> work)
{
    const bool started = Reports::get().threads.launch(
        juce::String("QuiloTelemetry"),
        [work = std::move(work), which](const TaskThreads::StopFlag& stop)
        {
            try
            {
                work(*stop);
            }
            catch (const std::exception& e)
            {
                diagLogf("[TELEMETRY] %s exception: %s", juce::String(which).toRawUTF8(),
                         juce::String(e.what()).toRawUTF8());
            }
            catch (...)
            {
                diagLogf("[TELEMETRY] %s exception: unknown", juce::String(which).toRawUTF8());
            }
        });
    if (!started)
        diagLogf("[TELEMETRY] %s thread could not be started", juce::String(which).toRawUTF8());
}

enum class MarkerCreation
{
    created,
    alreadyThere,
    failed,
};

// Creation and the existence test in one step (O_EXCL): of several instances that start
// together, exactly one creates the marker, and only that one uploads.
MarkerCreation createMarkerExclusively(const juce::File& marker, juce::String& error)
{
    const int fd =
        ::open(marker.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
        ::close(fd);
        return MarkerCreation::created;
    }
    if (errno == EEXIST)
        return MarkerCreation::alreadyThere;
    error = std::strerror(errno);
    return MarkerCreation::failed;
}

juce::String toSingleLineJson(const juce::var& v)
{
    return juce::JSON::toString(v, true, 15);
}
} // namespace

juce::String TelemetryClient::getServiceBaseUrl()
{
    auto& reports = Reports::get();
    std::lock_guard<std::mutex> lock(reports.baseUrlMutex);
    return reports.baseUrlOverride.isNotEmpty() ? reports.baseUrlOverride
                                                : juce::String(build::kServiceBaseUrl);
}

void TelemetryClient::setServiceBaseUrlForTesting(const juce::String& baseUrl)
{
    auto& reports = Reports::get();
    std::lock_guard<std::mutex> lock(reports.baseUrlMutex);
    reports.baseUrlOverride = baseUrl;
}

bool TelemetryClient::waitForIdleForTesting(int timeoutMs)
{
    return Reports::get().threads.waitIdle(timeoutMs);
}

int TelemetryClient::getThreadsStartedForTesting()
{
    return Reports::get().threads.getNumStarted();
}

juce::String TelemetryClient::buildPluginScannedBody(
    const juce::String& pluginInstallId, const juce::String& sessionId,
    const juce::String& pluginVersion, const juce::String& os, const juce::String& cpu,
    const juce::String& abletonVersion, int hostPid)
{
    auto* properties = new juce::DynamicObject();
    properties->setProperty("pluginInstallId", pluginInstallId);
    properties->setProperty("sessionId", sessionId);
    properties->setProperty("pluginVersion", pluginVersion);
    properties->setProperty("os", os);
    properties->setProperty("cpu", cpu);
    if (abletonVersion.isNotEmpty())
        properties->setProperty("abletonVersion", abletonVersion);
    if (hostPid > 0)
        properties->setProperty("hostPid", juce::String(hostPid));

    auto* root = new juce::DynamicObject();
    root->setProperty("type", "plugin-scanned");
    root->setProperty("source", "plugin");
    root->setProperty("consent", true);
    root->setProperty("properties", juce::var(properties));
    return toSingleLineJson(juce::var(root));
}

juce::String TelemetryClient::buildInstallerLogBody(const juce::String& pluginInstallId,
                                                    const juce::String& pluginVersion,
                                                    const juce::String& os,
                                                    const juce::String& logContent)
{
    auto* root = new juce::DynamicObject();
    root->setProperty("pluginInstallId", pluginInstallId);
    root->setProperty("pluginVersion", pluginVersion);
    root->setProperty("os", os);
    root->setProperty("logContent", logContent);
    return toSingleLineJson(juce::var(root));
}

void TelemetryClient::emitPluginScannedAsync(const juce::String& pluginInstallId,
                                             const juce::String& sessionId,
                                             const juce::String& pluginVersion,
                                             const juce::String& os, const juce::String& cpu,
                                             const juce::String& abletonVersion, int hostPid)
{
    diagLogf("[TELEMETRY] emitPluginScannedAsync entered pluginInstallId=%s hostPid=%s",
             juce::String(idPrefix(pluginInstallId)).toRawUTF8(),
             juce::String(hostPid).toRawUTF8());
    if (pluginInstallId.isEmpty())
    {
        diagLogf("[TELEMETRY] PluginScanned skipped \xe2\x80\x94 pluginInstallId empty");
        return;
    }

    launchWorker("PluginScanned",
                 [=](const std::atomic<bool>& stop)
                 {
                     diagLogf("[TELEMETRY] PluginScanned thread started");
                     const auto body =
                         buildPluginScannedBody(pluginInstallId, sessionId, pluginVersion, os, cpu,
                                                abletonVersion, hostPid);
                     const auto outcome = post("/api/track/event", body, stop);
                     if (!outcome.opened)
                     {
                         diagLogf("[TELEMETRY] PluginScanned POST failed (no stream)");
                         return;
                     }
                     if (outcome.body.isNotEmpty())
                         diagLogf("[TELEMETRY] PluginScanned response: %s",
                                  juce::String(responseExcerpt(outcome.body)).toRawUTF8());
                 });
}

void TelemetryClient::emitInstallerLogAsync(const juce::String& pluginInstallId,
                                            const juce::String& pluginVersion,
                                            const juce::String& os)
{
    diagLogf("[TELEMETRY] emitInstallerLogAsync entered pluginInstallId=%s",
             juce::String(idPrefix(pluginInstallId)).toRawUTF8());
    if (pluginInstallId.isEmpty())
    {
        diagLogf("[TELEMETRY] InstallerLog skipped \xe2\x80\x94 pluginInstallId empty");
        return;
    }

    launchWorker(
        "InstallerLog",
        [=](const std::atomic<bool>& stop)
        {
            const juce::String dash = juce::CharPointer_UTF8(" \xe2\x80\x94 ");
            const auto folder = DiagnosticLog::getCratewellFolder();
            const auto logFile = folder.getChildFile("quilo.logs");
            const auto marker = folder.getChildFile(".quilo-logs-uploaded");

            if (marker.exists())
            {
                diagLogf("[TELEMETRY] InstallerLog skipped%smarker file exists",
                         juce::String(dash).toRawUTF8());
                return;
            }
            if (!logFile.existsAsFile())
            {
                diagLogf("[TELEMETRY] InstallerLog skipped%squilo.logs not present",
                         juce::String(dash).toRawUTF8());
                return;
            }
            const auto size = logFile.getSize();
            if (size < 1 || size > kMaxInstallerLogBytes)
            {
                diagLogf("[TELEMETRY] InstallerLog skipped%ssize out of range: %s",
                         juce::String(dash).toRawUTF8(), juce::String(size).toRawUTF8());
                return;
            }

            // Through the bounded reader: the size checked above may no longer hold, and a
            // pipe or device put in the file's place is never read.
            const auto read = readRegularFile(logFile, (size_t)kMaxInstallerLogBytes);
            if (!read.ok())
            {
                diagLogf("[TELEMETRY] InstallerLog skipped%squilo.logs unreadable (%s)",
                         juce::String(dash).toRawUTF8(), juce::String(read.reason()).toRawUTF8());
                return;
            }
            const auto content = utf8::toJuceString(read.text());
            juce::String error;
            if (!content.contains("[FAIL]"))
            {
                diagLogf("[TELEMETRY] InstallerLog skipped%sno [FAIL] marker (clean install)",
                         juce::String(dash).toRawUTF8());
                createMarkerExclusively(marker, error);
                return;
            }
            // The marker comes first, so a failed or timed-out upload is never repeated. An
            // instance that started at the same time may have created it since the check above.
            switch (createMarkerExclusively(marker, error))
            {
            case MarkerCreation::created:
                break;
            case MarkerCreation::alreadyThere:
                diagLogf("[TELEMETRY] InstallerLog skipped%smarker file exists",
                         juce::String(dash).toRawUTF8());
                return;
            case MarkerCreation::failed:
                diagLogf("[TELEMETRY] InstallerLog skipped%smarker create failed: %s",
                         juce::String(dash).toRawUTF8(), juce::String(error).toRawUTF8());
                return;
            }

            diagLogf("[TELEMETRY] InstallerLog thread started");
            const auto body = buildInstallerLogBody(pluginInstallId, pluginVersion, os, content);
            const auto outcome = post("/api/diagnostic-logs/quilo-logs", body, stop);
            if (!outcome.opened)
                diagLogf("[TELEMETRY] InstallerLog POST failed (no stream)");
            else if (outcome.body.isEmpty())
                diagLogf("[TELEMETRY] InstallerLog response: (empty 202)");
            else
                diagLogf("[TELEMETRY] InstallerLog response: %s",
                         juce::String(responseExcerpt(outcome.body)).toRawUTF8());
        });
}

} // namespace alc
