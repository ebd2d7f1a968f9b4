#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace alc
{
// The local library as a scan sees it. Plain values: they own their members and refer to no
// files or other objects. Strings are UTF-8 byte strings; paths are absolute.

struct Element
{
    std::string name;        // the clip file's name without its extension
    std::string category;    // category word, "Live_Instrument", or empty
    std::string subcategory; // descriptive words of the name, blank-separated
    std::optional<std::string> key;
    std::int32_t bpm = 0; // 0 when the name gives no tempo
    std::string device;
    bool hasProjectFolder = false; // the clip sits in its own folder beside a "Samples" folder
    std::string alcPath;
    std::map<std::int32_t, std::string> renders; // tempo in BPM -> render file, ascending
};

struct Pack
{
    std::string id;   // the pack folder's own name, unique within the library folder
    std::string name; // display name, the folder name's first token
    std::optional<std::string> key;
    std::int32_t bpm = 0;
    std::string version;
    std::string author;
    std::string checkedBy;
    std::string genre;
    std::string coverPath; // empty when the pack has no cover image
    std::vector<Element> elements;
};

struct Library
{
    std::string rootPath; // the folder the scan was started with, unchanged
    std::vector<Pack> packs;
};
} // namespace alc
