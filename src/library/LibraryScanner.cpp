/*
 * Turns folder and file names into the library model. A scan lists the root's folders, makes a
 * pack of each whose name parses as one, then looks inside it for marker files, a cover, clips and
 * renders. Public entry points that take framework files convert them to byte paths, and the work
 * on clips, renders and whole packs is done by private counterparts on strings. The clip format
 * must be settled before a clip suffix is used, and the elements must exist before renders are
 * attached. All listings add to one count of skipped names, which runs on from scan to scan.
 */
#include "library/LibraryScanner.h"

#include "core/Utf8.h"
#include "library/FolderListing.h"
#include "library/NameParser.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace alc
{
namespace
{
constexpr const char* kCoverSuffix = "_Cover";
constexpr const char* kRenderSuffix = "_Render";
constexpr const char* kSamplesFolder = "Samples";

bool startsWithDot(const std::string& name)
{
    return !name.empty() && name[0] == '.';
}

// The name without its last extension, as the framework's File::getFileNameWithoutExtension.
std::string withoutExtension(const std::string& fileName)
{
    // Cuts at the last dot only: "Bass.v2.alc" gives "Bass.v2". A name without a dot comes back
    // whole.
    const auto dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// Byte order: std::string compares as unsigned chars, so upper case sorts before lower case.
template <typename T> void sortByName(std::vector<T>& items)
{
    std::sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.name < b.name; });
}
} // namespace

// A scanner decides the clip format once, at its first use.
void LibraryScanner::resolveFormat()
{
    // Each public method that leads to a clip suffix calls this first. Otherwise the suffixes
    // would follow the member's default instead of the decision.
    if (formatResolved)
        return;
    useAlsFormat = shouldUseAlsFormat();
    formatResolved = true;
}

Library LibraryScanner::scan(const std::string& rootPath)
{
    Library library;
    // Set before the early returns, so that a rejected path still comes back in the result.
    library.rootPath = rootPath;

    resolveFormat();

    // The framework's File takes absolute UTF-8 paths only; anything else cannot name a
    // library folder.
    if (rootPath.empty() || rootPath[0] != '/' || !utf8::isValid(rootPath))
        return library;

    // The framework's File drops trailing slashes, so paths built from this root can be spelled
    // differently from library.rootPath, which keeps the caller's text.
    const auto root = pathOf(juce::File(juce::String::fromUTF8(rootPath.c_str())));
    if (!folder::isFolder(root))
        return library;

    for (const auto& name : folder::list(root, folder::Kind::folders, skippedNames))
    {
        if (startsWithDot(name))
            continue;
        if (auto pack = parsePackAt(folder::join(root, name), name))
            library.packs.push_back(std::move(*pack));
    }
    // The file system lists folders in no particular order; sorting makes the result the same from
    // one scan to the next.
    sortByName(library.packs);
    return library;
}

std::optional<Pack> LibraryScanner::parsePack(const juce::File& packFolder)
{
    resolveFormat();
    return parsePackAt(pathOf(packFolder), packFolder.getFileName().toStdString());
}

std::optional<Pack> LibraryScanner::parsePackAt(const std::string& packFolder,
                                                const std::string& folderName)
{
    // The name and tempo are checked before anything is moved out of the parse result, and before
    // the disk is read for this folder. A pack therefore has a non-empty name and a non-zero
    // tempo.
    auto parsed = NameParser::parsePack(folderName);
    // Folders such as "Readme_1_0" or "Loops_Am_1_0" are not packs; they are left out.
    if (parsed.name.empty() || parsed.bpm == 0)
        return std::nullopt;

    Pack pack;
    // The full folder name, not the parsed display name, is the stem for the subfolders: a folder
    // "X" is searched for "X_Cover", "X_alc" and "X_Render".
    pack.id = folderName;
    pack.name = std::move(parsed.name);
    pack.key = std::move(parsed.key);
    pack.bpm = parsed.bpm;
    pack.version = std::move(parsed.version);

    const juce::File folderFile(juce::String::fromUTF8(packFolder.c_str()));
    readMetadata(folderFile, pack);
    pack.coverPath = findCover(folderFile, pack.id);

    const auto clipFolder = folder::join(packFolder, pack.id + clipFolderSuffix());
    if (folder::isFolder(clipFolder))
        pack.elements = scanElementsAt(clipFolder);

    // Must come after the elements are filled in, since renders are matched against their names.
    // Without a clip folder the list is empty and no render finds an owner.
    const auto renderFolder = folder::join(packFolder, pack.id + kRenderSuffix);
    if (folder::isFolder(renderFolder))
        mapRendersAt(renderFolder, pack.id, pack.elements);
    return pack;
}

void LibraryScanner::readMetadata(const juce::File& packFolder, Pack& pack)
{
    for (const auto& name : folder::list(pathOf(packFolder), folder::Kind::files, skippedNames))
    {
        if (!folder::hasSuffixIgnoringCase(name, ".txt") || name.empty() || name[0] != '_')
            continue;

        // Keys are matched exactly, including case, and other keys are ignored. For "Checked" a
        // leading "by " is dropped: "by QA" is stored as "QA", while "by " alone leaves an empty
        // string.
        auto [key, value] = NameParser::parseMetadataFile(name);
        // When two marker files give the same key, the one listed later wins.
        if (key == "Genre")
            pack.genre = std::move(value);
        else if (key == "Checked")
            pack.checkedBy = value.size() > 2 && value.compare(0, 3, "by ") == 0 ? value.substr(3)
                                                                                 : std::move(value);
        else if (key == "Author")
            pack.author = std::move(value);
    }
}

std::string LibraryScanner::findCover(const juce::File& packFolder, const std::string& packId)
{
    const auto coverFolder = folder::join(pathOf(packFolder), packId + kCoverSuffix);
    if (!folder::isFolder(coverFolder))
        return {};

    // The first match in listing order wins, so with several images the file system's order
    // decides which one is the cover.
    for (const auto& name : folder::list(coverFolder, folder::Kind::files, skippedNames))
    {
        const auto dot = name.rfind('.');
        if (dot == std::string::npos)
            continue;
        // The view starts at the dot. Together with the length test, the suffix test becomes a
        // comparison of the whole extension, in either case.
        const std::string_view extension(name.c_str() + dot);
        if (extension.size() == 4 && (folder::hasSuffixIgnoringCase(extension, ".jpg") ||
                                      folder::hasSuffixIgnoringCase(extension, ".png")))
            return folder::join(coverFolder, name);
        if (extension.size() == 5 && folder::hasSuffixIgnoringCase(extension, ".jpeg"))
            return folder::join(coverFolder, name);
    }
    return {};
}

std::vector<Element> LibraryScanner::scanElements(const juce::File& clipFolder)
{
    resolveFormat();
    return scanElementsAt(pathOf(clipFolder));
}

std::vector<Element> LibraryScanner::scanElementsAt(const std::string& clipFolder)
{
    const std::string pattern = clipFileSuffix();
    // A clip file named only by its extension (".alc") has no name to list it under.
    const auto isClipFile = [&](const std::string& name)
    { return folder::hasSuffixIgnoringCase(name, pattern) && name.size() > pattern.size(); };

    std::vector<Element> elements;
    // Holds the names found in element folders only. A loose clip of the same name gives way to
    // the one in a folder, but loose clips are not checked against each other.
    std::unordered_set<std::string> seen;

    // Element folders: the first clip file of each, and whether "Samples" sits beside it.
    // Duplicates are not looked for here: two folders may hold clips of the same name.
    for (const auto& sub : folder::list(clipFolder, folder::Kind::folders, skippedNames))
    {
        if (startsWithDot(sub))
            continue;
        const auto subPath = folder::join(clipFolder, sub);
        for (const auto& file : folder::list(subPath, folder::Kind::files, skippedNames))
        {
            if (!isClipFile(file))
                continue;
            auto element =
                parseElementFromFile(withoutExtension(file), folder::join(subPath, file),
                                     folder::isFolder(folder::join(subPath, kSamplesFolder)));
            // The name is recorded before the element is moved into the list, as the move may
            // leave it empty.
            seen.insert(element.name);
            elements.push_back(std::move(element));
            // One element per folder: further clip files in it are ignored, and which one comes
            // first depends on the listing order.
            break;
        }
    }

    // Loose clip files directly in the clip folder; hidden names are not skipped here.
    if (!useAlsFormat)
    {
        // Runs after the element folders because it relies on their names being complete in seen.
        // A loose clip has no folder of its own, so it is marked as having no project folder.
        for (const auto& file : folder::list(clipFolder, folder::Kind::files, skippedNames))
        {
            if (!isClipFile(file))
                continue;
            auto baseName = withoutExtension(file);
            if (seen.count(baseName) != 0)
                continue;
            elements.push_back(
                parseElementFromFile(baseName, folder::join(clipFolder, file), false));
        }
    }

    sortByName(elements);
    return elements;
}

void LibraryScanner::mapRenders(const juce::File& renderFolder, const std::string& packId,
                                std::vector<Element>& elements)
{
    // Needs no resolved format, since neither the render suffix nor ".ogg" depends on it.
    mapRendersAt(pathOf(renderFolder), packId, elements);
}

void LibraryScanner::mapRendersAt(const std::string& renderFolder, const std::string& packId,
                                  std::vector<Element>& elements)
{
    // When two elements share a name, the first keeps it.
    std::unordered_map<std::string, std::size_t> byName;
    byName.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i)
        byName.emplace(elements[i].name, i);

    for (const auto& file : folder::list(renderFolder, folder::Kind::files, skippedNames))
    {
        if (!folder::hasSuffixIgnoringCase(file, ".ogg"))
            continue;
        const auto base = NameParser::renderBaseName(file);
        if (base == packId) // a render of the whole pack, not of one clip
            continue;
        // Only negative results are dropped; a tempo of 0 passes and becomes a key like any other.
        const auto tempo = NameParser::parseRenderBpm(file);
        if (tempo < 0)
            continue;
        // The base name must equal the element's full name, byte for byte; a render without such
        // an element is dropped. When two files give one element the same tempo, the one listed
        // later replaces the earlier.
        const auto it = byName.find(base);
        if (it != byName.end())
            elements[it->second].renders.insert_or_assign(tempo, folder::join(renderFolder, file));
    }
}

Element LibraryScanner::parseElementFromFile(const std::string& baseName,
                                             const std::string& clipPath, bool hasProjectFolder)
{
    auto parsed = NameParser::parseElement(baseName);
    Element element;
    // Keeps the whole base name rather than a parsed part, because renders and duplicates are
    // matched against it.
    element.name = baseName;
    element.category = std::move(parsed.category);
    element.subcategory = std::move(parsed.subcategory);
    element.key = std::move(parsed.key);
    element.bpm = parsed.bpm;
    element.device = std::move(parsed.device);
    element.hasProjectFolder = hasProjectFolder;
    element.alcPath = clipPath;
    return element;
}
} // namespace alc
