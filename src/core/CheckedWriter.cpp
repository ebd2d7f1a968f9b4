/*
 * Writes new contents to a temporary file and swaps it in for the target with a rename once every
 * step has succeeded. The constructor opens the file, write appends to it, and commit syncs,
 * checks, closes and renames. The first failure is remembered and makes the later steps do
 * nothing. The descriptor and the temporary path are reset as soon as they are given up, so
 * cleanup can run more than once without touching a file that is no longer the writer's.
 */
#include "core/CheckedWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace alc
{
namespace
{
// A folder entry's name has at most 255 bytes: the temporary name keeps room for its own
// additions however long the target's name is.
constexpr size_t kMaxNameStemBytes = 200;

// /a/b.txt becomes /a/.b.txt.<16 hex digits>.tmp. With the stem cut to 200 bytes the name has at
// most 1 + 200 + 17 + 4 = 222 bytes.
std::string temporaryPathFor(const std::string& target)
{
    const auto slash = target.rfind('/');
    const auto folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    auto name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.size() > kMaxNameStemBytes)
        name.resize(kMaxNameStemBytes);

    // One generator per thread, seeded on first use, so threads share no state and need no lock.
    thread_local std::mt19937_64 random{ std::random_device{}() };
    char suffix[24];
    std::snprintf(suffix, sizeof(suffix), ".%016llx", static_cast<unsigned long long>(random()));
    return folder + "/." + name + suffix + ".tmp";
}

std::string errorText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}
} // namespace

CheckedWriter::CheckedWriter(const juce::File& target)
    : targetPath(target.getFullPathName().toStdString())
{
    if (targetPath.empty() || targetPath[0] != '/')
    {
        fail("no target path");
        return;
    }
    // O_EXCL with a random name: never another writer's file, never a link planted there.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        temporaryPath = temporaryPathFor(targetPath);
        fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a name that is already taken is worth another try with a new random one; other
        // errors would just repeat.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        fail(errorText("cannot create temporary file", errno));
        // The name may belong to a file that someone else created, so cleanup must not unlink it.
        temporaryPath.clear();
    }
}

CheckedWriter::~CheckedWriter()
{
    if (!committed)
        discard();
}

// The first reason is kept, since later failures tend to be consequences of it.
void CheckedWriter::fail(const std::string& reason)
{
    if (failure.empty())
        failure = reason;
}

void CheckedWriter::removeTemporary()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!temporaryPath.empty())
        ::unlink(temporaryPath.c_str());
    temporaryPath.clear();
}

void CheckedWriter::discard()
{
    removeTemporary();
}

bool CheckedWriter::write(const void* data, size_t size)
{
    if (failed() || fd < 0)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    // The system may accept fewer bytes than asked, so the loop goes on from where it stopped; a
    // call interrupted by a signal is repeated.
    while (done < size)
    {
        const auto n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            fail(errorText("write", errno));
            break;
        }
        if (n == 0)
        {
            fail("write: no progress");
            break;
        }
        done += static_cast<size_t>(n);
    }
    written += done;
    if (failed())
    {
        removeTemporary();
        return false;
    }
    return true;
}

// Each step runs only if all before it succeeded, and the rename comes last, so the target is not
// touched until the data is synced and its size matches.
bool CheckedWriter::commit()
{
    if (!failed() && fd < 0)
        fail("already finished");
    if (!failed() && ::fsync(fd) != 0)
        fail(errorText("fsync", errno));

    struct stat info
    {
    };
    if (!failed() && ::fstat(fd, &info) != 0)
        fail(errorText("fstat", errno));
    if (!failed() && static_cast<unsigned long long>(info.st_size) != written)
        fail("short file: " + std::to_string(static_cast<long long>(info.st_size)) + " of " +
             std::to_string(written) + " bytes");

    if (!failed())
    {
        // close can report a deferred write error (network file systems): checked as well.
        const int closing = fd;
        // Cleared before the close, so that removeTemporary cannot close the same number again
        // after another thread has been given it.
        fd = -1;
        if (::close(closing) != 0 && errno != EINTR)
            fail(errorText("close", errno));
    }
    if (!failed() && ::rename(temporaryPath.c_str(), targetPath.c_str()) != 0)
        fail(errorText("rename", errno));

    if (failed())
    {
        removeTemporary();
        return false;
    }
    // The temporary name no longer exists after the rename; a later discard must find nothing to
    // unlink.
    temporaryPath.clear();
    committed = true;
    return true;
}

juce::Result CheckedWriter::replaceWithData(const juce::File& target, const void* data, size_t size)
{
    CheckedWriter writer(target);
    if (writer.write(data, size) && writer.commit())
        return juce::Result::ok();
    return juce::Result::fail(writer.failureReason());
}

juce::Result CheckedWriter::replaceWithText(const juce::File& target, const juce::String& text,
                                            const char* lineEnding)
{
    const std::string utf8 = text.toStdString();
    if (lineEnding == nullptr)
        return replaceWithData(target, utf8.data(), utf8.size());

    // A lone line feed becomes lineEnding; a CR LF already there stays one line end.
    const std::string ending(lineEnding);
    // With "\n" as the ending, lone carriage returns are dropped too: "a\r\nb\rc\n" becomes
    // "a\nbc\n". With "\r\n" they stay.
    const bool toUnix = ending == "\n";
    std::string converted;
    converted.reserve(utf8.size() + utf8.size() / 16);
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        const char c = utf8[i];
        if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
        {
            converted += toUnix ? "\n" : "\r\n";
            // Skips the line feed of the pair, which would otherwise be converted a second time.
            ++i;
        }
        else if (c == '\n')
            converted += ending;
        else if (!(toUnix && c == '\r'))
            converted += c;
    }
    return replaceWithData(target, converted.data(), converted.size());
}

} // namespace alc
