#include "audio/RenderDownload.h"

#include <curl/curl.h>

namespace alc
{
namespace
{
struct Transfer
{
    RenderDownloadResult* result = nullptr;
    const std::function<bool()>* isCancelled = nullptr;
    double t0 = 0.0, tHeaders = 0.0, tFirst = 0.0;
    bool cancelled = false;

    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

    bool checkCancelled()
    {
        if (!cancelled && *isCancelled && (*isCancelled)())
            cancelled = true;
        return cancelled;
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
        if (bytes > 0 && t->tFirst == 0.0)
            t->tFirst = now();
        t->result->body.append(data, bytes);
        return bytes;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Transfer*>(user)->checkCancelled() ? 1 : 0;
    }
};
} // namespace

RenderDownloadResult downloadRender(const std::string& url, int connectTimeoutMs,
                                    const std::function<bool()>& isCancelled)
{
    RenderDownloadResult result;
    Transfer transfer;
    transfer.result = &result;
    transfer.isCancelled = &isCancelled;
    transfer.t0 = Transfer::now();

    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return result;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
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
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    curl_easy_cleanup(curl);
    const double tEnd = Transfer::now();

    if (transfer.cancelled)
    {
        result.outcome = RenderDownloadResult::Outcome::cancelled;
        result.body.reset();
        return result;
    }

    // No response headers at all is what an unopened stream means to the loader.
    if (transfer.tHeaders == 0.0)
    {
        result.connectMs = tEnd - transfer.t0;
        result.body.reset();
        return result;
    }

    result.connectMs = transfer.tHeaders - transfer.t0;
    result.announcedBytes = announced >= 0 ? static_cast<juce::int64>(announced) : -1;

    // A transfer cut after the headers (reset, time-out, fewer bytes than announced) would
    // decode to a loop that is too short: it plays slowed down in sync and would be cached.
    const auto received = static_cast<juce::int64>(result.body.getSize());
    result.receivedBytes = received;
    if (code != CURLE_OK || (result.announcedBytes >= 0 && received != result.announcedBytes))
    {
        result.outcome = RenderDownloadResult::Outcome::incomplete;
        result.error = code != CURLE_OK ? curl_easy_strerror(code) : "body shorter than announced";
        result.body.reset();
        return result;
    }

    result.outcome = RenderDownloadResult::Outcome::ok;
    if (transfer.tFirst > 0.0)
    {
        result.ttfbMs = transfer.tFirst - transfer.tHeaders;
        result.downloadMs = tEnd - transfer.tFirst;
    }
    return result;
}

void initialiseCurlOnce()
{
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    juce::ignoreUnused(done);
}

} // namespace alc
