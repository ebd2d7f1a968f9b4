#include "net/CurlFetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

namespace alc
{
namespace
{
constexpr long kBufferBytes = 65536;

/** The connections (and name lookups) that transfers share. Each transfer gets an easy handle
    of its own, made for it and cleaned up after it: a handle's state is never carried into the
    next transfer (libcurl 7.88 can free a folded header line's buffer on a reused handle and use
    it again), while the next request to the same server still skips the connection (and for
    https the handshake). Process-wide and never destroyed: a transfer still running at process
    exit (a thread handed to the reaper) may use the share after static destruction. Any
    thread. */
class SharedConnections
{
public:
    static SharedConnections& get()
    {
        static auto* shared = new SharedConnections();
        return *shared;
    }

    /** A new easy handle on the shared cache, or null. */
    CURL* makeHandle()
    {
        CURL* curl = curl_easy_init();
        if (curl != nullptr && share != nullptr)
            curl_easy_setopt(curl, CURLOPT_SHARE, share);
        return curl;
    }

private:
    // curl's process-wide set-up (and the exit handlers of the TLS libraries beneath it) comes
    // before the share exists.
    SharedConnections()
    {
        initialiseCurlOnce();
        share = curl_share_init();
        if (share == nullptr)
            return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &SharedConnections::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SharedConnections::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }

    std::mutex& mutexFor(curl_lock_data data)
    {
        const auto i = static_cast<size_t>(data);
        return mutexes[i < mutexes.size() ? i : 0];
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<SharedConnections*>(user)->mutexFor(data).lock();
    }

    static void unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<SharedConnections*>(user)->mutexFor(data).unlock();
    }

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
};

bool startsWithHttps(const std::string& url)
{
    static constexpr char kScheme[] = "https://";
    if (url.size() < sizeof(kScheme) - 1)
        return false;
    for (size_t i = 0; i + 1 < sizeof(kScheme); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i])
            return false;
    return true;
}

struct Transfer
{
    CURL* curl = nullptr;
    const FetchRequest* request = nullptr;
    FetchResponse* response = nullptr;
    size_t kept = 0; // bytes of response->body in use; its block may be larger
    double t0 = 0.0, tHeaders = 0.0, tFirst = 0.0;
    bool cancelled = false;
    bool overCap = false; // the body (announced or arrived) is longer than the request allows
    bool stalled = false; // stallLimitMs passed without a body byte
    bool lengthsDisagree = false; // one header block announced two different lengths
    std::string blockLength;      // the Content-Length value of the current header block
    double tLastData = 0.0;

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
                announced > 0 &&
                static_cast<unsigned long long>(announced) <= request->maxBodyBytes)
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
        {
            t->tHeaders = now();
            t->blockLength.clear();
            return bytes;
        }
        // Two different lengths leave the framing undecided (curl takes the last): the answer
        // is refused and its connection dropped, rather than a body of either length called
        // whole and the rest read as the next answer on a reused connection.
        if (const auto value = contentLengthOf(data, bytes); !value.empty())
        {
            if (!t->blockLength.empty() && t->blockLength != value)
            {
                t->lengthsDisagree = true;
                return 0; // aborts the transfer
            }
            t->blockLength = value;
        }
        return bytes;
    }

    /** The value of a Content-Length header line (digits, leading zeros dropped, or the
        trimmed text when it is not all digits), or empty for any other line. */
    static std::string contentLengthOf(const char* data, size_t bytes)
    {
        static constexpr char kName[] = "content-length:";
        constexpr size_t kNameLength = sizeof(kName) - 1;
        if (bytes < kNameLength)
            return {};
        for (size_t i = 0; i < kNameLength; ++i)
            if (std::tolower(static_cast<unsigned char>(data[i])) != kName[i])
                return {};
        size_t begin = kNameLength, end = bytes;
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (begin < end && blank(data[begin]))
            ++begin;
        while (end > begin && blank(data[end - 1]))
            --end;
        std::string value(data + begin, end - begin);
        if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
            value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
        return value.empty() ? std::string(" ") : value;
    }

    bool checkStalled()
    {
        if (request->stallLimitMs > 0 && tHeaders > 0.0 &&
            now() - std::max(tHeaders, tLastData) > request->stallLimitMs)
            stalled = true;
        return stalled;
    }

    // An announced length over the cap ends the transfer before its body is read.
    bool announcedOverCap(curl_off_t announced)
    {
        if (announced > 0 && static_cast<unsigned long long>(announced) > request->maxBodyBytes)
            overCap = true;
        return overCap;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        if (t->checkCancelled())
            return 0; // aborts the transfer
        const size_t bytes = size * count;
        curl_off_t announced = -1;
        if (t->response->receivedBytes == 0 &&
            curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            t->announcedOverCap(announced))
            return 0;
        // Counted as they arrive: a body without a length (or longer than its length) never
        // grows past the cap, however long the server goes on.
        if (bytes >
            t->request->maxBodyBytes -
                std::min(t->request->maxBodyBytes, static_cast<size_t>(t->response->receivedBytes)))
        {
            t->overCap = true;
            t->response->receivedBytes += static_cast<juce::int64>(bytes);
            return 0;
        }
        if (bytes > 0)
        {
            t->tLastData = now();
            if (t->tFirst <= 0.0)
                t->tFirst = t->tLastData;
        }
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

    static int onProgress(void* user, curl_off_t downloadTotal, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* t = static_cast<Transfer*>(user);
        return t->checkCancelled() || t->announcedOverCap(downloadTotal) || t->checkStalled() ? 1
                                                                                              : 0;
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

    CURL* curl = SharedConnections::get().makeHandle();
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
    // A POST is sent once: a 307/308 would send its body again (to wherever the answer
    // points), so its redirect is the answer. A GET follows redirects, but never from https
    // down to plain http.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.postBody ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                     startsWithHttps(request.url) ? "https" : "http,https");
    if (!request.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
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
    // Its connection stays in the shared cache unless the transfer broke it off.
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    const double tEnd = Transfer::now();
    response.body.setSize(transfer.kept, false);

    if (transfer.cancelled)
    {
        response.outcome = FetchResponse::Outcome::cancelled;
        response.body.reset();
        return response;
    }

    if (transfer.lengthsDisagree)
    {
        response.outcome = FetchResponse::Outcome::incomplete;
        response.error = "two different lengths announced";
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

    if (transfer.stalled)
    {
        response.outcome = FetchResponse::Outcome::incomplete;
        response.error = "no data for " + std::to_string(request.stallLimitMs) + " ms";
        return response;
    }

    if (transfer.overCap)
    {
        response.outcome = FetchResponse::Outcome::incomplete;
        response.overCap = true;
        response.error = "body longer than " + std::to_string(request.maxBodyBytes) + " bytes";
        return response;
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
