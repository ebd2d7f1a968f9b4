#pragma once

#include <string>

namespace alc
{

/** True when text is an absolute http:// or https:// URL with a host. The fetchers refuse
    every other scheme, so a URL handed in by the page can never read local files
    (file://) or reach other protocols that the transfer library would otherwise speak. */
bool isFetchableHttpUrl(const std::string& text);

} // namespace alc
