#include "core/MimeType.h"

#include <array>
#include <utility>

namespace alc
{
namespace
{
constexpr const char* kOctetStream = "application/octet-stream";

// Lower-case extensions, dot included, to the type the web view expects for them.
constexpr std::array<std::pair<std::string_view, const char*>, 17> kMimeTypes{ {
    { ".js", "application/javascript" },
    { ".css", "text/css" },
    { ".html", "text/html" },
    { ".json", "application/json" },
    { ".svg", "image/svg+xml" },
    { ".png", "image/png" },
    { ".jpg", "image/jpeg" },
    { ".jpeg", "image/jpeg" },
    { ".gif", "image/gif" },
    { ".woff", "font/woff" },
    { ".woff2", "font/woff2" },
    { ".ttf", "font/ttf" },
    { ".ico", "image/x-icon" },
    { ".webp", "image/webp" },
    { ".mp4", "video/mp4" },
    { ".ogg", "audio/ogg" },
    { ".mp3", "audio/mpeg" },
} };
} // namespace

std::string getMimeType(std::string_view path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return kOctetStream;

    // Only ASCII letters change case, so multi-byte UTF-8 sequences pass through untouched.
    std::string extension(path.substr(dot));
    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');

    for (const auto& [ext, type] : kMimeTypes)
        if (extension == ext)
            return type;
    return kOctetStream;
}
} // namespace alc
