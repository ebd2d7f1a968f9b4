#pragma once

namespace alc
{
/** Any thread. The built-in HTML5 page (UTF-8, NUL-terminated) shown when the interface
    folder holds no index.html. */
const char* getFallbackPageHtml() noexcept;
} // namespace alc
