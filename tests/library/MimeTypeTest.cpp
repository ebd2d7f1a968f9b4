/*
 * Feeds a table of paths to getMimeType and compares the answers: the text after the last dot
 * decides, upper and lower case count the same, and whatever has no entry gets
 * application/octet-stream.
 */
#include "core/MimeType.h"

#include <gtest/gtest.h>

TEST(MimeType, ByLastExtensionIgnoringCase)
{
    // archive.tar.gz is judged by gz alone and falls back, while .png needs no name in front of
    // its dot. Near misses are not guessed: page.htm is not treated as html.
    const std::pair<const char*, const char*> cases[] = {
        { "app.js", "application/javascript" },
        { "a/b/style.CSS", "text/css" },
        { "index.html", "text/html" },
        { "page.htm", "application/octet-stream" },
        { "data.json", "application/json" },
        { "logo.svg", "image/svg+xml" },
        { "cover.PNG", "image/png" },
        { "cover.JPG", "image/jpeg" },
        { "cover.jpeg", "image/jpeg" },
        { "anim.gif", "image/gif" },
        { "f.woff", "font/woff" },
        { "f.woff2", "font/woff2" },
        { "f.ttf", "font/ttf" },
        { "favicon.ico", "image/x-icon" },
        { "p.webp", "image/webp" },
        { "v.mp4", "video/mp4" },
        { "Loop_120.ogg", "audio/ogg" },
        { "Loop_120.Mp3", "audio/mpeg" },
        { "archive.tar.gz", "application/octet-stream" },
        { "README", "application/octet-stream" },
        { "Set.Two/notes", "application/octet-stream" }, // the extension is ".Two/notes"
        { "trailing.", "application/octet-stream" },
        { ".png", "image/png" },
        { "", "application/octet-stream" },
        { "caf\xc3\xa9.\xc3\x89PNG", "application/octet-stream" },
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(alc::getMimeType(path), type) << path;
}
