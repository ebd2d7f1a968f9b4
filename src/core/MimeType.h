#pragma once

#include <string>
#include <string_view>

namespace alc
{
/** Any thread. The MIME type for a path or file name, taken from the text after its last dot
    (compared case-insensitively); "application/octet-stream" when there is no dot or the
    extension is not one the web view or the library serves. */
std::string getMimeType(std::string_view path);
} // namespace alc
