#pragma once

#include <juce_core/juce_core.h>

namespace alc
{

/**
    Fire-and-forget reports to the vendor's service, each on a short-lived thread of its own:
    a plugin-scanned event per processor, and the installer's log once per machine when the
    installer recorded a failure. Answers are only logged. The threads belong to one
    process-wide owner that stops and joins them at process exit; a report may outlive the
    processor that started it (docs/threads.md).
*/
class TelemetryClient
{
public:
    static constexpr int kConnectTimeoutMs = 8000;
    static constexpr juce::int64 kMaxInstallerLogBytes = 65536;
    static constexpr int kLoggedResponseChars = 200;
    /** A request that has not ended by then (a service that accepts and never answers) is
        given up, so that every report thread ends by itself. */
    static constexpr int kRequestLimitMs = 15000;
    static constexpr size_t kMaxResponseBytes = 65536;

    /** Any thread (the processor's constructor). Returns at once. */
    static void emitPluginScannedAsync(const juce::String& pluginInstallId,
                                       const juce::String& sessionId,
                                       const juce::String& pluginVersion, const juce::String& os,
                                       const juce::String& cpu, const juce::String& abletonVersion,
                                       int hostPid);

    /** Any thread (the processor's constructor). Returns at once. */
    static void emitInstallerLogAsync(const juce::String& pluginInstallId,
                                      const juce::String& pluginVersion, const juce::String& os);

    /** The request bodies, single-line JSON with members in the service's order. */
    static juce::String buildPluginScannedBody(const juce::String& pluginInstallId,
                                               const juce::String& sessionId,
                                               const juce::String& pluginVersion,
                                               const juce::String& os, const juce::String& cpu,
                                               const juce::String& abletonVersion, int hostPid);
    static juce::String buildInstallerLogBody(const juce::String& pluginInstallId,
                                              const juce::String& pluginVersion,
                                              const juce::String& os,
                                              const juce::String& logContent);

    /** The base URL fixed at build time, unless a test replaced it. */
    static juce::String getServiceBaseUrl();

    /** Tests only: points both reports at another base URL (empty restores the built-in
        one). */
    static void setServiceBaseUrlForTesting(const juce::String& baseUrl);

    /** Tests only: waits until no report thread is running; false after timeoutMs. */
    static bool waitForIdleForTesting(int timeoutMs);
    /** Report threads started so far in this process. */
    static int getThreadsStartedForTesting();

    TelemetryClient() = delete;
};

} // namespace alc
