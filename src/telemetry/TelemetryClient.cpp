#include "telemetry/TelemetryClient.h"

#include "audio/RenderDownload.h"
#include "plugin/BuildInfo.h"
#include "plugin/DiagnosticLog.h"
#include "plugin/TaskThreads.h"

#include <curl/curl.h>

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
// Makes libcurl's process-wide set-up happen on the calling thread (the processor's
// constructor, on the message thread) rather than first on a report thread. The set-up
// registers exit handlers of the TLS libraries beneath curl; done here, they are registered
// before the report threads' owner exists and therefore run after it has joined them. A
// report thread still inside the TLS library while its exit handler frees the library's
// locks is what crashes a process at exit.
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
    Reports() { initialiseCurlOnce(); } // done (and its exit handlers registered) first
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

struct PostTransfer
{
    const std::atomic<bool>* stop = nullptr;
    std::string body;
    bool responded = false;

    static size_t onHeader(char*, size_t size, size_t count, void* user)
    {
        static_cast<PostTransfer*>(user)->responded = true;
        return size * count;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<PostTransfer*>(user);
        const size_t bytes = size * count;
        // Only the beginning is ever logged; a huge answer is not kept.
        const size_t room = TelemetryClient::kMaxResponseBytes -
                            std::min(t->body.size(), TelemetryClient::kMaxResponseBytes);
        t->body.append(data, std::min(bytes, room));
        return bytes;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<PostTransfer*>(user)->stop->load() ? 1 : 0;
    }
};

// POST with the body as the request's data, the JSON content type as the only extra header
// and the 8 s connection time-out; no retry. The status is not examined. libcurl's easy
// interface rather than the framework's stream, so that the request can be stopped: the stop
// flag is checked at least once a second, the whole request ends after kRequestLimitMs, and
// curl never waits for its name-resolver thread when it ends a request early.
PostOutcome post(const juce::String& path, const juce::String& json, const std::atomic<bool>& stop)
{
    PostOutcome outcome;
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return outcome;

    const std::string url = (TelemetryClient::getServiceBaseUrl() + path).toStdString();
    const std::string data = json.toStdString();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    PostTransfer transfer;
    transfer.stop = &stop;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)data.size());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)TelemetryClient::kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long)TelemetryClient::kRequestLimitMs);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &PostTransfer::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &PostTransfer::onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &PostTransfer::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
#if LIBCURL_VERSION_NUM >= 0x075700
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
#endif

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);

    // A request stopped by its owner, or one that never got an answer, is "no stream"; an
    // answer cut short keeps what arrived, as reading a stream to its end would.
    outcome.opened = transfer.responded && code != CURLE_ABORTED_BY_CALLBACK;
    if (outcome.opened)
        outcome.body = juce::String::fromUTF8(transfer.body.data(), (int)transfer.body.size());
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
                diagLog(juce::String("[TELEMETRY] ") + which + " exception: " + e.what());
            }
            catch (...)
            {
                diagLog(juce::String("[TELEMETRY] ") + which + " exception: unknown");
            }
        });
    if (!started)
        diagLog(juce::String("[TELEMETRY] ") + which + " thread could not be started");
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
    diagLog("[TELEMETRY] emitPluginScannedAsync entered pluginInstallId=" +
            idPrefix(pluginInstallId) + " hostPid=" + juce::String(hostPid));
    if (pluginInstallId.isEmpty())
    {
        diagLog(juce::CharPointer_UTF8("[TELEMETRY] PluginScanned skipped \xe2\x80\x94 "
                                       "pluginInstallId empty"));
        return;
    }

    launchWorker(
        "PluginScanned",
        [=](const std::atomic<bool>& stop)
        {
            diagLog("[TELEMETRY] PluginScanned thread started");
            const auto body = buildPluginScannedBody(pluginInstallId, sessionId, pluginVersion, os,
                                                     cpu, abletonVersion, hostPid);
            const auto outcome = post("/api/track/event", body, stop);
            if (!outcome.opened)
            {
                diagLog("[TELEMETRY] PluginScanned POST failed (no stream)");
                return;
            }
            if (outcome.body.isNotEmpty())
                diagLog("[TELEMETRY] PluginScanned response: " + responseExcerpt(outcome.body));
        });
}

void TelemetryClient::emitInstallerLogAsync(const juce::String& pluginInstallId,
                                            const juce::String& pluginVersion,
                                            const juce::String& os)
{
    diagLog("[TELEMETRY] emitInstallerLogAsync entered pluginInstallId=" +
            idPrefix(pluginInstallId));
    if (pluginInstallId.isEmpty())
    {
        diagLog(juce::CharPointer_UTF8("[TELEMETRY] InstallerLog skipped \xe2\x80\x94 "
                                       "pluginInstallId empty"));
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
                diagLog("[TELEMETRY] InstallerLog skipped" + dash + "marker file exists");
                return;
            }
            if (!logFile.existsAsFile())
            {
                diagLog("[TELEMETRY] InstallerLog skipped" + dash + "quilo.logs not present");
                return;
            }
            const auto size = logFile.getSize();
            if (size < 1 || size > kMaxInstallerLogBytes)
            {
                diagLog("[TELEMETRY] InstallerLog skipped" + dash +
                        "size out of range: " + juce::String(size));
                return;
            }

            const auto content = logFile.loadFileAsString();
            juce::String error;
            if (!content.contains("[FAIL]"))
            {
                diagLog("[TELEMETRY] InstallerLog skipped" + dash +
                        "no [FAIL] marker (clean install)");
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
                diagLog("[TELEMETRY] InstallerLog skipped" + dash + "marker file exists");
                return;
            case MarkerCreation::failed:
                diagLog("[TELEMETRY] InstallerLog skipped" + dash +
                        "marker create failed: " + error);
                return;
            }

            diagLog("[TELEMETRY] InstallerLog thread started");
            const auto body = buildInstallerLogBody(pluginInstallId, pluginVersion, os, content);
            const auto outcome = post("/api/diagnostic-logs/quilo-logs", body, stop);
            if (!outcome.opened)
                diagLog("[TELEMETRY] InstallerLog POST failed (no stream)");
            else if (outcome.body.isEmpty())
                diagLog("[TELEMETRY] InstallerLog response: (empty 202)");
            else
                diagLog("[TELEMETRY] InstallerLog response: " + responseExcerpt(outcome.body));
        });
}

} // namespace alc
