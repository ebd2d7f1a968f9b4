#include "net/CurlFetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace alc
{
namespace
{
constexpr long kBufferBytes = 65536;

/** Idle easy handles, most recently used last. A handle keeps its open connections across
    curl_easy_reset, so the next request to the same server skips the connection (and for
    https the handshake). Process-wide and never destroyed: a transfer still running at process
    exit (a thread handed to the reaper) may hand its handle back after static destruction.
    Any thread. */
class IdleHandles
{
public:
    static IdleHandles& get()
    {
        static auto* pool = new IdleHandles();
        return *pool;
    }

    CURL* take()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!idle.empty())
            {
                CURL* curl = idle.back();
                idle.pop_back();
                curl_easy_reset(curl);
                return curl;
            }
        }
        return curl_easy_init();
    }

    /** healthy: the transfer ended normally, so its connection is worth keeping. */
    void giveBack(CURL* curl, bool healthy)
    {
        if (healthy)
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (idle.size() < kMaxIdle)
            {
                idle.push_back(curl);
                return;
            }
        }
        curl_easy_cleanup(curl);
    }

private:
    static constexpr size_t kMaxIdle = 4;

    // curl's process-wide set-up (and the exit handlers of the TLS libraries beneath it) comes
    // before the pool exists.
    IdleHandles() { initialiseCurlOnce(); }

    std::mutex mutex;
    std::vector<CURL*> idle;
};

struct Transfer
{
    CURL* curl = nullptr;
    const FetchRequest* request = nullptr;
    FetchResponse* response = nullptr;
    size_t kept = 0; // bytes of response->body in use; its block may be larger
    double t0 = 0.0, tHeaders = 0.0, tFirst = 0.0;
    bool cancelled = false;

    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

    bool checkCancelled()
    {
        if (!cancelled && request->isCancelled && request->isCancelled())
            cancelled = true;
        return cancelled;
    }

    // The announced length sizes the body once; without one it grows geometrically. Either
    // way the bytes are copied once, from curl's buffer into the body.
    void reserveFor(size_t bytes)
    {
        auto& body = response->body;
        if (kept + bytes <= body.getSize())
            return;
        size_t wanted = std::max(kept + bytes, std::max(body.getSize() * 2, size_t(kBufferBytes)));
        if (kept == 0)
        {
            curl_off_t announced = -1;
            if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                    CURLE_OK &&
                announced > 0 && static_cast<size_t>(announced) <= kMaxFetchBodyBytes)
                wanted = std::max(wanted, static_cast<size_t>(announced));
        }
        body.setSize(std::min(wanted, request->keptBodyBytes), false); // >= kept + bytes
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        // The blank line ends a header block (a redirect's block is followed by another).
        if (bytes <= 2 && (bytes == 0 || data[0] == '\r' || data[0] == '\n'))
            t->tHeaders = now();
        return bytes;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        if (t->checkCancelled())
            return 0; // aborts the transfer
        const size_t bytes = size * count;
        if (bytes > 0 && t->tFirst <= 0.0)
            t->tFirst = now();
        t->response->receivedBytes += static_cast<juce::int64>(bytes);
        const size_t room =
            t->request->keptBodyBytes - std::min(t->kept, t->request->keptBodyBytes);
        const size_t keep = std::min(bytes, room);
        if (keep > 0)
        {
            t->reserveFor(keep);
            std::memcpy(static_cast<char*>(t->response->body.getData()) + t->kept, data, keep);
            t->kept += keep;
        }
        return bytes;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Transfer*>(user)->checkCancelled() ? 1 : 0;
    }
};
} // namespace

FetchResponse CurlFetcher::fetch(const FetchRequest& request) const
{
    FetchResponse response;
    Transfer transfer;
    transfer.request = &request;
    transfer.response = &response;
    transfer.t0 = Transfer::now();

    CURL* curl = IdleHandles::get().take();
    if (curl == nullptr)
        return response;
    transfer.curl = curl;

    curl_slist* headers = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    if (request.postBody)
    {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.postBody->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)request.postBody->size());
        if (!request.contentType.empty())
        {
            headers = curl_slist_append(nullptr, ("Content-Type: " + request.contentType).c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        }
    }
    else
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    // A server that stops sending (before the body or inside it) ends the transfer after as
    // long as a connection may take, instead of holding the caller's thread for ever.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 100L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max(1, (request.connectTimeoutMs + 999) / 1000)));
    if (request.requestLimitMs > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.requestLimitMs));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferBytes);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A cancelled transfer ends at once instead of waiting for a name lookup in progress;
    // curl's resolver thread then finishes on its own (the module is never unmapped).
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
#endif

    const CURLcode code = curl_easy_perform(curl);
    curl_off_t announced = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
        announced = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.httpStatus);
    IdleHandles::get().giveBack(curl, code == CURLE_OK && !transfer.cancelled);
    curl_slist_free_all(headers);
    const double tEnd = Transfer::now();
    response.body.setSize(transfer.kept, false);

    if (transfer.cancelled)
    {
        response.outcome = FetchResponse::Outcome::cancelled;
        response.body.reset();
        return response;
    }

    // No response headers at all: nothing answered.
    if (transfer.tHeaders <= 0.0)
    {
        response.connectMs = tEnd - transfer.t0;
        response.body.reset();
        return response;
    }

    response.connectMs = transfer.tHeaders - transfer.t0;
    response.announcedBytes = announced >= 0 ? static_cast<juce::int64>(announced) : -1;
    if (transfer.tFirst > 0.0)
    {
        response.ttfbMs = transfer.tFirst - transfer.tHeaders;
        response.downloadMs = tEnd - transfer.tFirst;
    }

    // A transfer cut after the headers (reset, time-out, fewer bytes than announced) is never
    // a complete body, whatever the caller does with the part that arrived.
    if (code != CURLE_OK ||
        (response.announcedBytes >= 0 && response.receivedBytes != response.announcedBytes))
    {
        response.outcome = FetchResponse::Outcome::incomplete;
        response.error =
            code != CURLE_OK ? curl_easy_strerror(code) : "body shorter than announced";
        return response;
    }

    response.outcome = FetchResponse::Outcome::ok;
    return response;
}

void initialiseCurlOnce()
{
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    juce::ignoreUnused(done);
}

} // namespace alc
