// Opening a link from the page in the user's own browser, on the link opener's thread.
//
// A Chromium-family browser that is not running yet is started as a new instance with the URL
// as its argument; every other case hands the URL to xdg-open. Both are launched detached and
// watched only briefly: a program still running then is opening the page (a browser's first
// start easily takes longer), so only a quick failure falls back to one plain xdg-open of
// the URL. A slow start never opens the page twice.
#include "core/DiagnosticLog.h"
#include "platform/UrlOpener.h"
#include "platform/linux/Spawn.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace alc
{
namespace
{
const char* boolText(bool b)
{
    return b ? "true" : "false";
}

const char* outcomeText(const spawn::LaunchResult& r)
{
    switch (r.outcome)
    {
    case spawn::LaunchOutcome::notStarted:
        return "not_started";
    case spawn::LaunchOutcome::exited:
        return r.exitCode == 0 ? "exited_0" : "exited_nonzero";
    case spawn::LaunchOutcome::signalled:
        return "signalled";
    case spawn::LaunchOutcome::stillRunning:
        return "still_running";
    case spawn::LaunchOutcome::cancelled:
        return "cancelled";
    }
    return "?";
}

/** The one thread that opens links, and its queue. Process-wide. The thread runs only while
    there are links to open; whoever queues a link while none runs starts it (joining the
    previous one, which has already returned). The destructor (static destruction, when the
    module goes) or shutdown() stops it: the queue is dropped and the launch in flight stops
    watching within one poll interval (20 ms), so the join takes a few tens of milliseconds
    plus a fork. */
class LinkOpener
{
public:
    static LinkOpener& instance()
    {
        static LinkOpener opener;
        return opener;
    }

    // The log is made first so that it is destroyed after this opener's last line.
    LinkOpener() { DiagnosticLog::getInstance(); }
    ~LinkOpener() { shutdown(); }

    void enqueue(const juce::String& url, std::function<void(bool)> onDone, bool folder = false)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (stopping)
            return;
        // A page that asks for many links at once gets the first few: each may start a browser.
        if (queue.size() >= urlopen::kMaxQueuedLinks)
        {
            diagLogf("[LOGIN] open_url_native_dropped queued=%d", (int)queue.size());
            lock.unlock();
            if (onDone)
                onDone(false);
            return;
        }
        queue.push_back({ url, std::move(onDone), folder });
        if (running)
            return;
        if (worker.joinable())
            worker.join(); // it has cleared `running` as its last step under the lock
        running = true;
        worker = std::thread([this] { run(); });
    }

    void shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            queue.clear();
        }
        cancel.store(true);
        if (worker.joinable())
            worker.join();
        // Stopped, not retired: a link queued later starts a new thread.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = false;
        cancel.store(false);
    }

    bool waitUntilIdle(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return !running; });
    }

    const std::atomic<bool>& cancelFlag() const { return cancel; }

private:
    void run()
    {
        for (;;)
        {
            Link link;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (queue.empty() || stopping)
                {
                    running = false;
                    idle.notify_all();
                    return;
                }
                link = std::move(queue.front());
                queue.pop_front();
            }
            bool opened = false;
            try
            {
                opened =
                    link.folder ? openFolderBlocking(link.url) : urlopen::openUrlBlocking(link.url);
            }
            catch (...)
            {
                diagLogf("[LOGIN] open_url_native_done ok=false");
            }
            // A launch cut short by shutdown() is nobody's failure: its caller is going away.
            if (link.onDone && !cancel.load())
                link.onDone(opened);
        }
    }

    struct Link
    {
        juce::String url; // for a folder, its absolute path
        std::function<void(bool)> onDone;
        bool folder = false;
    };

    static bool openFolderBlocking(const juce::String& path);

    std::mutex mutex;
    std::condition_variable idle;
    std::deque<Link> queue;
    std::thread worker;
    bool running = false, stopping = false;
    std::atomic<bool> cancel{ false };
};

spawn::LaunchResult launchProgram(const juce::String& name, const juce::String& url)
{
    const auto program = spawn::findOnPath(name);
    if (program.isEmpty())
        return {};
    spawn::LaunchLimits limits;
    limits.watchMs = urlopen::kQuickExitWindowMs;
    return spawn::launch(program, { url }, limits, &LinkOpener::instance().cancelFlag());
}
} // namespace

namespace urlopen
{
bool openUrlBlocking(const juce::String& url)
{
    const auto id = getDefaultBrowserBundleId();
    const bool chromium = isChromiumFamily(id);
    const bool warm = id.isNotEmpty() && isBrowserRunning(id);

    diagLogf("[LOGIN] open_url_native_start bundleId=%s chromium=%s warm=%s urlLen=%d",
             id.isEmpty() ? "(none)" : id.toRawUTF8(), boolText(chromium), boolText(warm),
             url.length());

    spawn::LaunchResult first;
    if (id.isNotEmpty())
    {
        first = (chromium && !warm) ? launchProgram(executableForDesktopId(id), url)
                                    : launchProgram("xdg-open", url);
        diagLogf("[LOGIN] open_url_native_launch program=%s outcome=%s",
                 (chromium && !warm) ? "browser" : "xdg-open", outcomeText(first));
    }

    bool ok = !first.failed();
    if (id.isEmpty() || (first.failed() && !LinkOpener::instance().cancelFlag().load()))
    {
        const auto fallback = launchProgram("xdg-open", url);
        diagLogf("[LOGIN] open_url_native_launch program=xdg-open outcome=%s",
                 outcomeText(fallback));
        ok = !fallback.failed();
    }

    diagLogf("[LOGIN] open_url_native_done ok=%s", boolText(ok));
    return ok;
}

bool waitUntilIdle(int timeoutMs)
{
    return LinkOpener::instance().waitUntilIdle(timeoutMs);
}

void shutdown()
{
    LinkOpener::instance().shutdown();
}
} // namespace urlopen

void openUrlAsync(const juce::String& url, std::function<void(bool opened)> onDone)
{
    LinkOpener::instance().enqueue(url, std::move(onDone));
}

bool LinkOpener::openFolderBlocking(const juce::String& path)
{
    // The path is absolute, so xdg-open never reads it as an option.
    const auto result = launchProgram("xdg-open", path);
    diagLogf("[LIBRARY] reveal_folder outcome=%s", outcomeText(result));
    return !result.failed();
}

void openFolderAsync(const juce::File& folder, std::function<void(bool opened)> onDone)
{
    const auto path = folder.getFullPathName();
    if (!juce::File::isAbsolutePath(path) || !path.startsWithChar('/'))
    {
        if (onDone)
            onDone(false);
        return;
    }
    LinkOpener::instance().enqueue(path, std::move(onDone), true);
}
} // namespace alc
