// The playback, settings, link, waveform, test-fetch and prefetch handlers. All run on the
// message thread; the ones that take time hand their work to another thread.
#include "plugin/Bridge.h"

#include "audio/AudioPlayer.h"
#include "audio/KeyMatch.h"
#include "audio/PreviewController.h"
#include "core/CheckedWriter.h"
#include "core/DiagnosticLog.h"
#include "core/ThreadChecks.h"
#include "net/JuceFetcher.h"
#include "net/PrefetchManager.h"
#include "platform/UrlOpener.h"
#include "plugin/EditorClock.h"
#include "plugin/GlobalSettings.h"
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstdlib>

namespace alc
{
namespace
{
const char* boolText(bool b)
{
    return b ? "true" : "false";
}
} // namespace

// Keys are whole tempos in ascending order. For example, the template "a/{bpm}.x" with 120, 120.7,
// 0.5 and 90 gives 90 -> "a/90.x" and 120 -> "a/120.x": 120.7 truncates to 120 and overwrites the
// equal entry, and 0.5 is skipped. Anything but an array gives an empty map.
std::map<int, std::string> Bridge::buildRenderMap(const std::string& urlTemplate,
                                                  const juce::var& availableBpms)
{
    std::map<int, std::string> renders;
    const auto* bpms = availableBpms.getArray();
    if (bpms == nullptr)
        return renders;

    static const std::string kPlaceholder = "{bpm}";
    for (const auto& element : *bpms)
    {
        // Truncation toward zero; huge or non-finite numbers cannot name a tempo.
        const double value = (double)element;
        // Tested before the cast, because converting a double outside the range of int is
        // undefined. NaN needs isfinite: it would pass both comparisons.
        if (!std::isfinite(value) || value < 1.0 || value > 100000.0)
            continue;
        const int bpm = (int)value;

        auto url = urlTemplate;
        const auto at = url.find(kPlaceholder);
        // A template without the placeholder is kept as it is, so every tempo then maps to the
        // same URL.
        if (at != std::string::npos)
            url.replace(at, kPlaceholder.size(), std::to_string(bpm));
        renders[bpm] = url;
    }
    return renders;
}

void Bridge::handlePlayElement(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto urlTemplate = payloadString(payload, "urlTemplate").toStdString();
    const auto bpms = payload.getProperty("availableBpms", juce::var());
    if (urlTemplate.empty() || !bpms.isArray())
    {
        diagLogf("[BPM] handlePlayElement: invalid payload (missing urlTemplate or availableBpms)");
        return;
    }

    auto& preview = processor.getPreviewController();
    const auto trackId = payloadString(payload, "trackId");
    preview.setCurrentTrackId(trackId);
    playRequestMs = juce::Time::getMillisecondCounterHiRes();
    pendingLatencyTrackId = trackId;

    if (bpms.getArray()->isEmpty())
    {
        diagLogf("[BPM] handlePlayElement: empty availableBpms array");
        return;
    }

    auto renders = buildRenderMap(urlTemplate, bpms);
    const int hostBpm = processor.getCurrentHostBpm();

    auto line = "[BPM] handlePlayElement: hostBpm=" + std::to_string(hostBpm) +
                " rendersCount=" + std::to_string(renders.size()) +
                " templateHead=" + urlTemplate.substr(0, 80);
    if (!renders.empty())
        line += " range=" + std::to_string(renders.begin()->first) + ".." +
                std::to_string(renders.rbegin()->first);
    diagLogf("%s", line.c_str());

    if (preview.isPlaying())
        preview.stop();

    diagLogf("[PLAY-CHAIN] QUEUE enqueue loadAndPlay (pool jobs before=%d)",
             preview.getNumPoolJobs());
    // Keyless elements (drums) and unreadable keys play in their own key.
    const auto key = payload.getProperty("key", juce::var());
    preview.queueLoadAndPlay(std::move(renders), hostBpm, trackId,
                             key.isString() ? parseKey(key.toString()) : std::nullopt);
}

void Bridge::handleStopPlayback()
{
    ALC_ASSERT_MESSAGE_THREAD();
    diagLogf("[PLAY-CHAIN] handleStopPlayback");
    processor.getPreviewController().stop();
}

void Bridge::handleSetVolume(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    // Only numbers and booleans are converted. Text or an object would otherwise turn into some
    // number, often 0 and so silence; these use the same 0.8 as a missing member.
    const auto value = payload.getProperty("volume", 0.8);
    const double v = (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
                         ? (double)value
                         : 0.8;
    // The host expects a normalised value, so the volume is converted from the parameter's own
    // range first. NaN and infinity are replaced before that, since limiting to a range does not
    // remove a NaN.
    if (auto* parameter = processor.getParameters().getParameter("volume"))
        parameter->setValueNotifyingHost(
            parameter->convertTo0to1((float)(std::isfinite(v) ? v : 0.8)));
}

void Bridge::handleCompleteOnboarding()
{
    ALC_ASSERT_MESSAGE_THREAD();
    processor.setOnboardingCompleted(true);
}

void Bridge::handleSaveTokens(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    auto& settings = processor.getSettings();
    settings.accessToken = payloadString(payload, "at");
    settings.save();
    settings.refreshToken = payloadString(payload, "rt");
    settings.save();
    reportTokensKept();
}

void Bridge::reportTokensKept()
{
    ALC_ASSERT_MESSAGE_THREAD();
    // The page says "signed in" only as long as it knows whether that outlives this session.
    const auto& settings = processor.getSettings();
    auto* kept = new juce::DynamicObject();
    kept->setProperty("kept", settings.isCredentialStoreAvailable());
    emit(bridge::kTokensKept, juce::var(kept));
}

void Bridge::handleSaveFilterState(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    auto state = payloadString(payload, "state");
    if (state.getNumBytesAsUTF8() > static_cast<size_t>(kMaxFilterStateBytes))
    {
        // Each save rewrites the settings file on the message thread: megabytes there held
        // every instance's page for seconds. The stored state stays as it was.
        diagLogf("[SETTINGS] saveFilterState refused bytes=%zu cap=%d kept_bytes=%zu",
                 state.getNumBytesAsUTF8(), kMaxFilterStateBytes,
                 processor.getSettings().filterStateJson.getNumBytesAsUTF8());
        return;
    }
    auto& settings = processor.getSettings();
    settings.filterStateJson = std::move(state);
    settings.save();
}

void Bridge::handleSetKeepPitch(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto value = payload.getProperty("on", false);
    const bool on = value.isBool() && static_cast<bool>(value);
    auto& settings = processor.getSettings();
    auto& preview = processor.getPreviewController();
    diagLogf("[SETTINGS] keepPitch %d -> %d", settings.keepPitch ? 1 : 0, on ? 1 : 0);
    if (settings.keepPitch != on)
    {
        settings.keepPitch = on;
        settings.save();
    }
    if (preview.getKeepPitch() == on)
        return;
    preview.setKeepPitch(on);
    if (preview.isPlaying())
        preview.queueReloadAtBpm(processor.getCurrentHostBpm());
}

void Bridge::handleSetProjectKey(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto value = payload.getProperty("key", juce::var());
    // A key is a few characters ("C# minor"); longer text is not one, whatever it holds.
    const auto key = value.isString() && value.toString().length() <= 16
                         ? parseKey(value.toString())
                         : std::nullopt;
    // Kept in one spelling, which the page's reader and parseKey both read.
    const juce::String text = key ? keyName(*key) : juce::String();
    auto& settings = processor.getSettings();
    auto& preview = processor.getPreviewController();
    diagLogf("[SETTINGS] projectKey \"%s\" -> \"%s\"", settings.projectKey.toRawUTF8(),
             text.toRawUTF8());
    if (settings.projectKey != text)
    {
        settings.projectKey = text;
        settings.save();
    }
    const int shiftBefore = preview.currentKeyShift();
    preview.setProjectKey(key);
    if (preview.currentKeyShift() == shiftBefore)
        return; // what plays is already in that key (or has none)
    if (preview.isPlaying() || preview.hasPlayRequestOutstanding())
        preview.queueReloadAtBpm(processor.getCurrentHostBpm());
}

juce::String Bridge::siteHostOf(const juce::String& url)
{
    const int scheme = url.indexOf("://");
    if (url.isEmpty() || scheme <= 0)
        return {};
    const int start = scheme + 3;
    int end = url.length();
    // The nearest of the three wins, whatever the order of the search: in "host?x=a/b" the slash
    // belongs to the query and must not end the host. Searching from start skips the slashes of
    // "://".
    for (const auto* stop : { "/", "?", "#" })
    {
        const int at = url.indexOf(start, stop);
        if (at >= 0)
            end = juce::jmin(end, at);
    }
    return url.substring(start, end);
}

void Bridge::handleOpenUrl(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto url = payloadString(payload, "url");
    const auto siteHost = siteHostOf(url);
    using editorClock::relMs;
    // The URL itself is never logged: sign-in links carry secrets in their queries.
    diagLogf("[LOGIN] open_url_cxx_recv urlLen=%d siteHost=%s rel_ms=%.1f", url.length(),
             siteHost.isEmpty() ? "(empty)" : siteHost.toRawUTF8(), relMs());

    const bool https = url.startsWith("https://");
    const bool http = url.startsWith("http://");
    diagLogf("[LOGIN] open_url_cxx_check startsWithHttps=%s startsWithHttp=%s rel_ms=%.1f",
             boolText(https), boolText(http), relMs());

    const auto browser = getDefaultBrowserBundleId();
    diagLogf("[LOGIN] default_browser_pre_open bundleId=%s rel_ms=%.1f",
             browser.isEmpty() ? "(none)" : browser.toRawUTF8(), relMs());

    const bool attempted = https || http;
    auto failed = [](const char* reason)
    {
        auto* why = new juce::DynamicObject();
        why->setProperty("reason", reason);
        return juce::var(why);
    };
    if (attempted)
    {
        // The opener answers on its own thread; the page hears of a failure on this one, while
        // this bridge lives.
        openUrlAsync(url,
                     [weak = juce::WeakReference<Bridge>(this), failed](bool opened)
                     {
                         if (opened)
                             return;
                         juce::MessageManager::callAsync(
                             [weak, failed]
                             {
                                 if (auto* self = weak.get())
                                     self->emit(bridge::kOpenUrlFailed, failed("noBrowser"));
                             });
                     });
    }
    else
    {
        emit(bridge::kOpenUrlFailed, failed("notHttp"));
    }
    diagLogf("[LOGIN] open_url_cxx_result attempted=%s ok=%s rel_ms=%.1f", boolText(attempted),
             boolText(attempted), relMs());
}

void Bridge::handleSetWorkingSet(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    std::vector<std::string> urls;
    if (const auto* list = payload.getProperty("urls", juce::var()).getArray())
        for (const auto& element : *list)
            if (auto text = element.toString(); text.isNotEmpty())
                urls.push_back(text.toStdString());

    // At the rate the player will play it at: a reopened editor's loops are then ready.
    prefetchManager.setWorkingSet(urls, payloadString(payload, "currentUrl").toStdString(),
                                  processor.getAudioPlayer().getHostSampleRate());
}

void Bridge::nativeGetWaveformPeaks(const juce::Array<juce::var>&, Completion completion)
{
    ALC_ASSERT_MESSAGE_THREAD();
    juce::Array<juce::var> answer;
    // JSON has no NaN or infinity, so such peaks are sent as 0. The array keeps its length and
    // each peak its position; with no peaks the page gets an empty array.
    for (const float peak : processor.getPreviewController().getWaveformPeaks())
        answer.add(std::isfinite(peak) ? (double)peak : 0.0);
    completion(answer);
}

juce::File Bridge::diagnosticsFolder()
{
    if (const char* forTests = std::getenv("QUILO_DIAGNOSTICS_DIR"); forTests && *forTests)
        return juce::File(juce::String::fromUTF8(forTests));
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // The desktop's own name for the folder ("$HOME/Téléchargements"), as xdg-user-dirs writes it.
    const auto dirs = home.getChildFile(".config/user-dirs.dirs");
    if (dirs.getSize() < 64 * 1024)
    {
        juce::StringArray lines;
        dirs.readLines(lines);
        for (const auto& line : lines)
            if (line.trimStart().startsWith("XDG_DOWNLOAD_DIR="))
            {
                auto value = line.fromFirstOccurrenceOf("=", false, false).trim().unquoted();
                if (value.startsWith("$HOME"))
                    value = home.getFullPathName() + value.substring(5);
                if (value.isNotEmpty() && juce::File::isAbsolutePath(value))
                    if (const juce::File folder(value); folder.isDirectory() && folder != home)
                        return folder;
            }
    }
    const auto downloads = home.getChildFile("Downloads");
    return downloads.isDirectory() ? downloads : home;
}

void Bridge::nativeSaveDiagnostics(const juce::Array<juce::var>& args, Completion completion)
{
    ALC_ASSERT_MESSAGE_THREAD();
    auto answer = [&completion](bool ok, const char* key, const juce::String& value)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty("ok", ok);
        object->setProperty(key, value);
        completion(juce::var(object));
    };
    const auto text = args.size() > 0 && args[0].isString() ? args[0].toString() : juce::String();
    if (text.isEmpty())
        return answer(false, "error", "nothing_to_save");
    if (text.getNumBytesAsUTF8() > kMaxDiagnosticsBytes)
        return answer(false, "error", "too_long");

    // The plug-in names the file (the page's text never becomes a path); the time keeps a
    // second save from replacing the first.
    const auto name =
        "quilo-diagnostics-" + juce::Time::getCurrentTime().formatted("%Y-%m-%d-%H%M") + ".txt";
    const auto file = diagnosticsFolder().getChildFile(name).getNonexistentSibling(false);
    const auto written = CheckedWriter::replaceWithText(file, text);
    diagLogf("[DIAG] diagnostics saved ok=%s path=%s", boolText(written.wasOk()),
             file.getFullPathName().toRawUTF8());
    if (written.wasOk())
        return answer(true, "path", file.getFullPathName());
    answer(false, "error", written.getErrorMessage());
}

void Bridge::nativePosTestFetch(const juce::Array<juce::var>& args, Completion completion)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const auto url = args.size() > 0 ? args[0].toString() : juce::String();
    const auto fetcherName = args.size() > 1 ? args[1].toString() : juce::String("juce");

    if (url.isEmpty())
    {
        auto* answer = new juce::DynamicObject();
        answer->setProperty("ok", false);
        answer->setProperty("error", "empty_url");
        completion(juce::var(answer));
        return;
    }

    juce::WeakReference<Bridge> weak(this);
    // On a thread of the processor's: it outlives the editor, and the processor's destructor
    // stops the fetch (its cancel flag is the owner's stop flag) and joins it
    // (docs/threads.md).
    const auto failure = [fetcherName]
    {
        auto* object = new juce::DynamicObject();
        object->setProperty("ok", false);
        object->setProperty("fetcher", fetcherName);
        object->setProperty("totalMs", 0.0);
        return juce::var(object);
    };
    auto pending = std::make_shared<Completion>(std::move(completion));
    const bool started = processor.getBackgroundTasks().launch(
        "QuiloTestFetch",
        [weak, url, fetcherName, pending, failure](const TaskThreads::StopFlag& stop) mutable
        {
            juce::var answer;
            try
            {
                // "ns" names the system's own HTTP stack, which only macOS has: here both
                // choices use the one fetcher of this platform (the answer keeps the name
                // asked for).
                std::unique_ptr<IFetcher> fetcher = std::make_unique<JuceFetcher>();

                const double t0 = juce::Time::getMillisecondCounterHiRes();
                const auto result = fetcher->fetchToMemory(url.toStdString(), stop);
                const double totalMs = juce::Time::getMillisecondCounterHiRes() - t0;

                auto* object = new juce::DynamicObject();
                answer = juce::var(object);
                object->setProperty("ok", result.has_value());
                object->setProperty("fetcher", fetcherName);
                if (result)
                {
                    object->setProperty("connectMs", result->connectMs);
                    object->setProperty("ttfbMs", result->ttfbMs);
                    object->setProperty("dlMs", result->dlMs);
                }
                object->setProperty("totalMs", totalMs);
                if (result)
                    object->setProperty("bytes", (juce::int64)result->data.getSize());
            }
            catch (...)
            {
                answer = failure();
            }

            // The page is answered on the message thread; once the bridge (and with it the
            // editor and its web view) is gone, the answer is dropped.
            juce::MessageManager::callAsync(
                // The completion travels on (and dies) with the posted call.
                [weak, answer, pending = std::move(pending)]
                {
                    if (weak != nullptr)
                        (*pending)(answer);
                });
        });
    if (!started) // shutting down, or no thread to be had: the page is still answered once
        (*pending)(failure());
}

} // namespace alc
