#include "telemetry/TelemetryClient.h"

#include "plugin/BuildInfo.h"
#include "plugin/DiagnosticLog.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <unistd.h>

namespace alc
{

namespace
{
/**
    Keeps track of the report threads so that the code they run is never unloaded under them.
    Destroyed when the plug-in's library is unloaded or the process ends: it cancels every
    request still on the wire and waits (bounded) for the threads to finish.
*/
class Workers
{
public:
    static Workers& get()
    {
        static Workers instance;
        return instance;
    }

    ~Workers()
    {
        std::unique_lock<std::mutex> lock(mutex);
        closing = true;
        for (auto* stream : streams)
            stream->cancel();
        idle.wait_for(lock, std::chrono::seconds(3), [this] { return running == 0; });
    }

    bool begin()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closing)
            return false;
        ++running;
        ++started;
        return true;
    }

    void end()
    {
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        idle.notify_all();
    }

    bool attach(juce::WebInputStream& s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        streams.insert(&s);
        return !closing;
    }

    void detach(juce::WebInputStream& s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        streams.erase(&s);
    }

    bool waitIdle(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return running == 0; });
    }

    int startedCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return started;
    }

    std::mutex baseUrlMutex;
    juce::String baseUrlOverride;

private:
    Workers() = default;

    std::mutex mutex;
    std::condition_variable idle;
    std::set<juce::WebInputStream*> streams;
    int running = 0;
    int started = 0;
    bool closing = false;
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
    bool opened = false;
    juce::String body;
};

// POST with the body as the request's data, the JSON content type as the only extra header
// and the 8 s connection time-out; no retry. The status is not examined.
PostOutcome post(const juce::String& path, const juce::String& json)
{
    const juce::URL url = juce::URL(TelemetryClient::getServiceBaseUrl() + path).withPOSTData(json);
    juce::WebInputStream stream(url, true);
    stream.withExtraHeaders("Content-Type: application/json");
    stream.withConnectionTimeout(TelemetryClient::kConnectTimeoutMs);

    auto& workers = Workers::get();
    PostOutcome outcome;
    if (workers.attach(stream))
    {
        outcome.opened = stream.connect(nullptr) && !stream.isError();
        if (outcome.opened)
            outcome.body = stream.readEntireStreamAsString();
    }
    workers.detach(stream);
    return outcome;
}

void launchWorker(const char* which, std::function<void()> work)
{
    auto& workers = Workers::get();
    if (!workers.begin())
        return;
    // The framework's launch() still holds the new thread's start lock when it returns, and a
    // thread that ends before that deletes the lock under it. The worker therefore waits
    // until launch() has returned.
    auto launched = std::make_shared<juce::WaitableEvent>(true);
    const bool started = juce::Thread::launch(
        [work = std::move(work), which, launched]() mutable
        {
            launched->wait(-1);
            try
            {
                work();
            }
            catch (const std::exception& e)
            {
                diagLog(juce::String("[TELEMETRY] ") + which + " exception: " + e.what());
            }
            catch (...)
            {
                diagLog(juce::String("[TELEMETRY] ") + which + " exception: unknown");
            }
            work = nullptr; // the copied arguments go before the thread counts as finished
            Workers::get().end();
        });
    launched->signal();
    if (!started)
    {
        diagLog(juce::String("[TELEMETRY] ") + which + " thread could not be started");
        workers.end();
    }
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
    auto& workers = Workers::get();
    std::lock_guard<std::mutex> lock(workers.baseUrlMutex);
    return workers.baseUrlOverride.isNotEmpty() ? workers.baseUrlOverride
                                                : juce::String(build::kServiceBaseUrl);
}

void TelemetryClient::setServiceBaseUrlForTesting(const juce::String& baseUrl)
{
    auto& workers = Workers::get();
    std::lock_guard<std::mutex> lock(workers.baseUrlMutex);
    workers.baseUrlOverride = baseUrl;
}

bool TelemetryClient::waitForIdleForTesting(int timeoutMs)
{
    return Workers::get().waitIdle(timeoutMs);
}

int TelemetryClient::getThreadsStartedForTesting()
{
    return Workers::get().startedCount();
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
        [=]
        {
            diagLog("[TELEMETRY] PluginScanned thread started");
            const auto body = buildPluginScannedBody(pluginInstallId, sessionId, pluginVersion, os,
                                                     cpu, abletonVersion, hostPid);
            const auto outcome = post("/api/track/event", body);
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
        [=]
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
            const auto outcome = post("/api/diagnostic-logs/quilo-logs", body);
            if (!outcome.opened)
                diagLog("[TELEMETRY] InstallerLog POST failed (no stream)");
            else if (outcome.body.isEmpty())
                diagLog("[TELEMETRY] InstallerLog response: (empty 202)");
            else
                diagLog("[TELEMETRY] InstallerLog response: " + responseExcerpt(outcome.body));
        });
}

} // namespace alc
