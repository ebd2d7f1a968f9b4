/*
 * Checks a URL's text in three steps, scheme, forbidden characters and host, without resolving or
 * opening anything.
 */
#include "net/FetchUrl.h"

#include <algorithm>
#include <cctype>

namespace alc
{

bool isFetchableHttpUrl(const std::string& text)
{
    std::string lower(text.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    std::size_t hostStart = 0;
    if (lower.rfind("http://", 0) == 0)
        hostStart = 7;
    else if (lower.rfind("https://", 0) == 0)
        hostStart = 8;
    else
        return false;

    // Control characters and blanks never belong in a URL; a host must follow the scheme.
    if (std::any_of(text.begin(), text.end(),
                    [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return false;
    const auto hostEnd = text.find_first_of("/?#", hostStart);
    const auto host = text.substr(hostStart, hostEnd == std::string::npos ? std::string::npos
                                                                          : hostEnd - hostStart);
    return !host.empty() && host.front() != ':' && host.front() != '@';
}

} // namespace alc
