#pragma once

#include "library/ContentProvider.h"

#include <cstdint>

namespace alc
{
/**
    Library content from a folder on the local disk. The folder is scanned at most once, on
    the first getLibrary() or getLibraryJson(), synchronously on the calling thread; later
    changes on disk are seen only by a new provider.
*/
class LocalContentProvider : public ContentProvider
{
public:
    /** Files above this size are not loaded: loaders hold the whole file in memory. */
    static constexpr std::int64_t kMaxFileBytes = 100 * 1024 * 1024;

    /** Stores the path; does not touch the disk. */
    explicit LocalContentProvider(std::string rootPath);

    void ensureScanned();

    /** The reference stays valid for the provider's life: the library is never rebuilt. */
    const Library& getLibrary() override;
    std::string getLibraryJson() override;

    /** Neither scans nor checks that the path lies inside the library. */
    std::optional<Resource> getCoverData(const std::string& path) override;
    std::optional<Resource> getAudioFileData(const std::string& path) override;
    std::string getRootPath() const override { return rootPath; }

    /** Any thread. The whole of a regular file of at most kMaxFileBytes, typed by its
        extension; no value for anything else. A read that fails part-way keeps the bytes
        read so far. */
    static std::optional<Resource> loadFileData(const juce::File& file);
    static std::optional<Resource> loadFileData(const std::string& absolutePath);

private:
    std::string rootPath;
    Library library;
    std::string libraryJson;
    bool scanned = false;
};
} // namespace alc
