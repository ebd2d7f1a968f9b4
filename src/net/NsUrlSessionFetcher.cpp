// The shared URL session on Linux: one process-wide libcurl multi handle, driven by one
// session thread, plays the part of the system's shared session and its delegate queue.
// The multi handle keeps the connection pool (at most 8 connections per host, reused across
// fetches); each fetch is one easy handle whose state the fetching thread and the session
// thread share under the session's lock.
#include "net/NsUrlSessionFetcher.h"

#include "core/DiagnosticLog.h"
#include "net/CurlFetcher.h"
#include "net/FetchUrl.h"

#include <curl/curl.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace alc
{

namespace
{

// Lives in the fetching thread's stack frame and is lent to the session from submit() until done
// is set. The session thread fills in the results without the lock; setting done under the mutex
// is what makes them visible to the fetching thread.
struct TaskState
{
    // Given out by submit(), counting up from 1. Cancellation goes by this number and not by
    // pointer, so a request that comes after the task has finished is simply not found in running.
    std::uint64_t id = 0;
    CURL* easy = nullptr;
    juce::MemoryBlock data; // written only by the session thread until done
    double connectMs = 0.0, ttfbMs = 0.0, dlMs = 0.0;
    long httpStatus = 0;
    CURLcode error = CURLE_OK;
    bool cancelled = false;
    bool done = false; // guarded by the session's mutex; the session never touches it after
    char errorText[CURL_ERROR_SIZE] = {};
};

// Runs on the session thread inside curl_multi_perform(), possibly many times for one body. The
// size is tested before the append, so data never grows past kMaxFetchBodyBytes, while a body of
// exactly that size still passes.
size_t writeBody(char* ptr, size_t size, size_t count, void* user)
{
    auto* state = static_cast<TaskState*>(user);
    const size_t bytes = size * count;
    if (state->data.getSize() + bytes > kMaxFetchBodyBytes)
        return 0; // the transfer fails with a write error
    state->data.append(ptr, bytes);
    return bytes;
}

const char* protocolName(long httpVersion)
{
    switch (httpVersion)
    {
    case CURL_HTTP_VERSION_1_0:
        return "http/1.0";
    case CURL_HTTP_VERSION_1_1:
        return "http/1.1";
    case CURL_HTTP_VERSION_2_0:
        return "h2";
#ifdef CURL_HTTP_VERSION_3
    case CURL_HTTP_VERSION_3:
        return "h3";
#endif
    default:
        return "?";
    }
}

// Both arguments are microseconds since the transfer began, and 0 stands for a phase that was not
// reached. From 2000 to 35000 gives 33.0 ms; from 12000 to 0 gives 0.0 instead of a negative span.
double msBetween(curl_off_t fromUs, curl_off_t toUs)
{
    return (fromUs > 0 || toUs > 0) && toUs >= fromUs ? double(toUs - fromUs) / 1000.0 : 0.0;
}

// libcurl does not allow two threads to use a multi handle at once, so while the session thread
// lives only run() works on it. Other threads leave their requests in toAdd and toCancel under the
// mutex and call curl_multi_wakeup(), the one call that is allowed from outside.
class SharedSession
{
public:
    SharedSession()
    {
        initialiseCurlOnce();
        multi = curl_multi_init();
        if (multi != nullptr)
        {
            // Set before the thread starts, and the thread starts last, when every member exists.
            // Without a multi handle there is no thread, and submit() refuses each task.
            curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                              NsUrlSessionFetcher::kMaxConnectionsPerHost);
            // Process-wide, joined at process exit (docs/threads.md).
            thread = std::thread([this] { run(); });
        }
    }

    ~SharedSession()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        if (multi != nullptr)
            curl_multi_wakeup(multi);
        // The multi handle may be freed only after run() has detached the running transfers and
        // returned.
        if (thread.joinable())
            thread.join();
        if (multi != nullptr)
            curl_multi_cleanup(multi);
    }

    /** Fetching thread. False when the session is gone (process exit). */
    bool submit(TaskState& state)
    {
        {
            // Testing stopping and queueing the task under one lock means that run() either starts
            // an accepted task or fails it on its way out, so the fetch cannot be left waiting.
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping || multi == nullptr)
                return false;
            state.id = ++lastId;
            toAdd.push_back(&state);
        }
        curl_multi_wakeup(multi);
        return true;
    }

    /** Fetching thread: waits up to sliceMs for the task to finish. */
    bool waitSlice(TaskState& state, int sliceMs)
    {
        // doneSignal is shared by all fetches: a wake-up meant for another task finds done still
        // false and waits out the rest of the slice.
        std::unique_lock<std::mutex> lock(mutex);
        return doneSignal.wait_for(lock, std::chrono::milliseconds(sliceMs),
                                   [&] { return state.done; });
    }

    /** Fetching thread: cancels the task and waits until the session has let go of it. */
    void cancelAndWait(TaskState& state)
    {
        {
            // The caller's frame holds the state, so it must not return while the session can
            // still reach it. If the transfer ends first, run() finds no such id and done is
            // already true.
            std::lock_guard<std::mutex> lock(mutex);
            toCancel.push_back(state.id);
        }
        curl_multi_wakeup(multi);
        std::unique_lock<std::mutex> lock(mutex);
        doneSignal.wait(lock, [&] { return state.done; });
    }

private:
    // Called on the session thread with the mutex held. done comes last because the fetching
    // thread may free the easy handle and the state once it sees it.
    void finishLocked(TaskState& state)
    {
        curl_multi_remove_handle(multi, state.easy);
        running.erase(state.id);
        state.done = true;
    }

    // Called before finishLocked(), while the easy handle and the state still belong to the
    // session, and without the lock, so logging holds nobody up.
    void collect(TaskState& state, CURLcode code)
    {
        CURL* e = state.easy;
        state.error = code;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &state.httpStatus);

        curl_off_t nameLookup = 0, connect = 0, appConnect = 0, preTransfer = 0, start = 0,
                   total = 0;
        long newConnections = 0, httpVersion = 0;
        curl_easy_getinfo(e, CURLINFO_NAMELOOKUP_TIME_T, &nameLookup);
        curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connect);
        curl_easy_getinfo(e, CURLINFO_APPCONNECT_TIME_T, &appConnect);
        curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &preTransfer);
        curl_easy_getinfo(e, CURLINFO_STARTTRANSFER_TIME_T, &start);
        curl_easy_getinfo(e, CURLINFO_TOTAL_TIME_T, &total);
        curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &newConnections);
        curl_easy_getinfo(e, CURLINFO_HTTP_VERSION, &httpVersion);

        // A transfer that failed before connecting also reports no new connection, hence the test
        // of code.
        const bool reused = newConnections == 0 && code == CURLE_OK;
        // A reused connection has no connect phase; a new one ends with its TLS handshake.
        state.connectMs = reused ? 0.0 : msBetween(nameLookup, std::max(connect, appConnect));
        // start is 0 when no response byte came. Without the test, a fetch that timed out after 30
        // s would be logged as a 30000 ms download.
        state.ttfbMs = start > 0 ? msBetween(preTransfer, start) : 0.0;
        state.dlMs = start > 0 ? msBetween(start, total) : 0.0;

        diagLogf("[NSURL-METRICS] reused=%d proto=%s connect=%.1f ttfb=%.1f dl=%.1f status=%ld",
                 reused ? 1 : 0, protocolName(httpVersion), state.connectMs, state.ttfbMs,
                 state.dlMs, state.httpStatus);
    }

    // Each round takes over requests under the lock, drives the transfers without it, hands back
    // the finished ones, then sleeps until there is socket activity, a wake-up or 100 ms have
    // passed.
    void run()
    {
        juce::Thread::setCurrentThreadName("AlcMetricsDelegateQueue");
        for (;;)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                {
                    // Process exit: every waiting fetch ends as a failure.
                    for (auto& [id, state] : running)
                    {
                        curl_multi_remove_handle(multi, state->easy);
                        state->error = CURLE_ABORTED_BY_CALLBACK;
                        state->done = true;
                    }
                    running.clear();
                    for (auto* state : toAdd)
                    {
                        state->error = CURLE_ABORTED_BY_CALLBACK;
                        state->done = true;
                    }
                    toAdd.clear();
                    doneSignal.notify_all();
                    return;
                }
                // Additions go before cancellations: a task submitted and cancelled between two
                // rounds must already be in running, or its cancellation would be dropped and
                // cancelAndWait() would sit through the whole transfer.
                for (auto* state : toAdd)
                {
                    if (curl_multi_add_handle(multi, state->easy) == CURLM_OK)
                        running[state->id] = state;
                    else
                    {
                        state->error = CURLE_FAILED_INIT;
                        state->done = true;
                    }
                }
                toAdd.clear();
                for (auto id : toCancel)
                {
                    if (auto it = running.find(id); it != running.end())
                    {
                        it->second->cancelled = true;
                        it->second->error = CURLE_ABORTED_BY_CALLBACK;
                        finishLocked(*it->second);
                    }
                }
                toCancel.clear();
            }
            // Wakes the fetches whose handle was refused or whose task was cancelled above.
            doneSignal.notify_all();

            int stillRunning = 0;
            // writeBody() runs in here. The lock is free, so other threads can submit, cancel and
            // wait during network work.
            curl_multi_perform(multi, &stillRunning);

            bool finishedAny = false;
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
            {
                if (msg->msg != CURLMSG_DONE)
                    continue;
                TaskState* state = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &state);
                // Copied now because the message is no longer valid once finishLocked() has
                // removed the handle.
                const CURLcode code = msg->data.result;
                if (state == nullptr)
                    continue;
                collect(*state, code);
                std::lock_guard<std::mutex> lock(mutex);
                finishLocked(*state);
                finishedAny = true;
            }
            if (finishedAny)
                doneSignal.notify_all();

            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
    }

    CURLM* multi = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable doneSignal;
    std::vector<TaskState*> toAdd;
    std::vector<std::uint64_t> toCancel;
    std::map<std::uint64_t, TaskState*> running;
    std::uint64_t lastId = 0;
    bool stopping = false;
};

// Built by the first fetch that passes the cancel and URL checks; the language makes this
// initialisation safe when several threads arrive together.
SharedSession& sharedSession()
{
    static SharedSession session;
    return session;
}

bool parseUrl(const std::string& url)
{
    if (!isFetchableHttpUrl(url))
        return false;
    CURLU* handle = curl_url();
    const bool ok =
        handle != nullptr && curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(handle);
    return ok;
}

} // namespace

std::optional<FetchResult>
NsUrlSessionFetcher::fetchToMemory(const std::string& url,
                                   const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    if (isCancelRequested(cancelFlag))
        return std::nullopt;
    if (!parseUrl(url))
    {
        diagLogf("[NSURL] invalid url: %s", url.c_str());
        return std::nullopt;
    }

    auto& session = sharedSession();
    // Declared before the handle is set up and alive past curl_easy_cleanup(), since libcurl keeps
    // pointers to it and to its error buffer.
    TaskState state;
    state.easy = curl_easy_init();
    if (state.easy == nullptr)
        return std::nullopt;

    CURL* e = state.easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // Lets run() get from a finished libcurl message back to this task.
    curl_easy_setopt(e, CURLOPT_PRIVATE, &state);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, state.errorText);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // The request's 30 s and the whole transfer's 30 s; 8 s without a byte ends it too.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kResourceTimeoutMs);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kResourceTimeoutMs);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl takes whole seconds here: 8000 / 1000 = 8. A limit below 1000 ms would become 0,
    // which turns the check off.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kIdleTimeoutMs / 1000);
    // No cookie engine is ever enabled on these handles: nothing is stored or sent.

    bool completed = false;
    if (session.submit(state))
    {
        for (;;)
        {
            // Completion is tested before the cancel flag, so a transfer that ends in the same
            // slice as a cancel request still counts as completed.
            if (session.waitSlice(state, kCancelPollMs))
            {
                completed = !state.cancelled;
                break;
            }
            if (isCancelRequested(cancelFlag))
            {
                session.cancelAndWait(state);
                break;
            }
        }
    }
    // On each path to here the session has let go of the handle or never took it, as freeing it
    // requires.
    curl_easy_cleanup(e);

    const bool success = state.httpStatus >= 200 && state.httpStatus <= 299;
    // The status alone is not enough: a transfer cut off midway can carry a 200 and part of a
    // body, and only error tells it apart.
    if (completed && state.error == CURLE_OK && success && state.data.getSize() > 0)
    {
        FetchResult result;
        result.data = std::move(state.data);
        result.connectMs = state.connectMs;
        result.ttfbMs = state.ttfbMs;
        result.dlMs = state.dlMs;
        return result;
    }
    if (state.httpStatus > 0 && !success)
        diagLogf("[NSURL] http_status=%ld url=%s", state.httpStatus, url.c_str());
    return std::nullopt;
}

} // namespace alc
