#pragma once

#include "library/Library.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace alc
{
/**
    Builds the Library value from a library folder on disk: one folder per pack, named by the
    pack's name grammar, with marker files, a cover folder, a clip folder and a render folder
    found by fixed suffixes of the pack folder's name. Reads names and folder structure only;
    it never opens a file and never fails: whatever cannot be listed is simply not there.

    A scanner is a small value; it is used on one thread at a time (any thread).
*/
class LibraryScanner
{
public:
    /** Scans rootPath (an absolute folder path, UTF-8). A path that is missing, not a folder,
        relative or not UTF-8 gives a library with that rootPath and no packs. */
    Library scan(const std::string& rootPath);

    /** The pack of one folder, or no value when the folder's name is not a pack name. */
    std::optional<Pack> parsePack(const juce::File& packFolder);

    /** Fills author, checkedBy and genre from the pack folder's "_Key_Value.txt" files. */
    void readMetadata(const juce::File& packFolder, Pack& pack);

    /** Absolute path of the first image in packId + "_Cover", or empty. */
    std::string findCover(const juce::File& packFolder, const std::string& packId);

    /** The elements of one clip folder, sorted by name. */
    std::vector<Element> scanElements(const juce::File& clipFolder);

    /** Attaches the render files of renderFolder to the elements they are named after. */
    void mapRenders(const juce::File& renderFolder, const std::string& packId,
                    std::vector<Element>& elements);

    static Element parseElementFromFile(const std::string& baseName, const std::string& clipPath,
                                        bool hasProjectFolder);

    /** Whether libraries hold Live Set files ("_als" folders, "*.als") rather than clips. */
    static bool shouldUseAlsFormat() { return false; }

    /** The library as multi-line JSON text. Touches no disk, does not fail. */
    static std::string toJson(const Library& library);

    /** Message thread. The host application's version as (major, minor); (0, 0) when it cannot
        be read. Linux hosts carry no application bundle to read it from, so there it is always
        (0, 0), reported as unknown. */
    static std::pair<int, int> detectAbletonVersion();

    /** Folder entries left out since construction because their names are not UTF-8. */
    std::size_t getSkippedNameCount() const { return skippedNames; }

private:
    void resolveFormat();
    const char* clipFolderSuffix() const { return useAlsFormat ? "_als" : "_alc"; }
    const char* clipFileSuffix() const { return useAlsFormat ? ".als" : ".alc"; }
    std::vector<Element> scanElementsAt(const std::string& clipFolder);
    void mapRendersAt(const std::string& renderFolder, const std::string& packId,
                      std::vector<Element>& elements);
    std::optional<Pack> parsePackAt(const std::string& packFolder, const std::string& folderName);

    bool useAlsFormat = false;
    bool formatResolved = false;
    std::size_t skippedNames = 0;
};
} // namespace alc
