// The clip patcher on arbitrary bytes: the first byte picks whether the rest is the clip file
// itself (usually not gzip at all) or the document inside a gzip file. The clip lies in a
// track of the real cache layout, with samples in its own folder, in the track's other
// folders, in another track and outside the cache.
//
// Invariants: a file that is not a whole gzip document is never rewritten; a rewritten file
// is a whole gzip document equal to the text rewrite; every path the rewrite adds names an
// existing file inside the clip's track; a second rewrite of the result changes nothing.
#include "FuzzSupport.h"

#include "cache/AlcSamplePathPatcher.h"
#include "cache/TrackCache.h"

#include <cstdio>
#include <set>
#include <string>

using fuzz::require;

namespace
{
struct Layout
{
    juce::File track, clip;
};

const Layout& layout()
{
    static const Layout made = []
    {
        const auto cache = alc::TrackCache::getCacheDir();
        Layout l{ cache.getChildFile("track"), cache.getChildFile("track/Pack/clip.alc") };
        for (const auto* path :
             { "track/Pack/Samples/Imported/Kick.wav", "track/Pack/Samples/loop one.aif",
               "track/Samples/Shared.wav", "track/Pack/deep/a/b/Snare.WAV", "other/Secret.wav" })
            fuzz::writeFile(cache.getChildFile(path), "RIFF");
        fuzz::writeFile(cache.getParentDirectory().getChildFile("Outside.wav"), "RIFF");
        return l;
    }();
    return made;
}

std::string unescape(const std::string& value)
{
    return juce::String::fromUTF8(value.c_str())
        .replace("&lt;", "<")
        .replace("&gt;", ">")
        .replace("&quot;", "\"")
        .replace("&apos;", "'")
        .replace("&amp;", "&")
        .toStdString();
}

std::multiset<std::string> absoluteValues(const std::string& document)
{
    static const std::string opener = "<Path Value=\"";
    std::multiset<std::string> values;
    for (auto p = document.find(opener); p != std::string::npos; p = document.find(opener, p + 1))
    {
        const auto start = p + opener.size();
        const auto end = document.find('"', start);
        if (end == std::string::npos)
            break;
        values.insert(document.substr(start, end - start));
    }
    return values;
}

void checkAddedPaths(const std::string& before, const std::string& after)
{
    auto old = absoluteValues(before);
    for (const auto& value : absoluteValues(after))
    {
        if (const auto same = old.find(value); same != old.end())
        {
            old.erase(same);
            continue;
        }
        const juce::File named(juce::String::fromUTF8(unescape(value).c_str()));
        require(named.existsAsFile() && named.isAChildOf(layout().track),
                "an added path names a file inside the track");
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise(false);
    layout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool asDocument = (data[0] & 1) != 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto& clip = layout().clip;

    juce::MemoryBlock written;
    if (asDocument)
        written = alc::patcher::gzipCompress(rest);
    else
        written.append(rest.data(), rest.size());
    fuzz::writeFile(clip, written);

    std::string original;
    const auto read = alc::patcher::gunzipFile(clip, original, 256u << 20);

    alc::patchAlcSamplePaths(clip);

    juce::MemoryBlock after;
    require(clip.loadFileAsData(after), "clip readable");
    if (read != alc::patcher::GunzipResult::ok)
    {
        require(fuzz::sameBytes(after, written),
                "a file that is not a whole gzip document is left alone");
        return 0;
    }

    auto expected = original;
    const bool modified = alc::patcher::patchDocument(expected, clip);
    if (!modified)
    {
        require(fuzz::sameBytes(after, written), "an unmodified document is not rewritten");
        return 0;
    }

    std::string saved;
    require(alc::patcher::gunzipFile(clip, saved, 256u << 20) == alc::patcher::GunzipResult::ok,
            "the rewritten file is a whole gzip document");
    require(saved == expected, "the file holds the text rewrite");
    checkAddedPaths(original, saved);

    auto again = saved;
    alc::patcher::patchDocument(again, clip);
    if (again != saved)
        std::fprintf(stderr, "--- rewritten once:\n%s\n--- twice:\n%s\n", saved.c_str(),
                     again.c_str());
    require(again == saved, "a second rewrite changes nothing");
    return 0;
}
