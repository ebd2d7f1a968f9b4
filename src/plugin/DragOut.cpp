/*
 * Picks the file a drag hands to the host and writes the WAVs that audio drags carry. A cached
 * track goes through up to three lookups, each tried only while nothing has been chosen, whereas a
 * path named by the page is just accepted or refused. For audio, name() stores one pending request
 * and write() takes it, so name() has to come first. The export thread then works on its own copy,
 * which leaves the pending slot to the message thread.
 */
#include "plugin/DragOut.h"

#include "cache/DownloadWorker.h"
#include "cache/SafePath.h"
#include "cache/TrackCache.h"
#include "core/DiagnosticLog.h"

namespace alc
{
namespace
{
juce::File firstDirectChild(const juce::File& folder, const char* pattern)
{
    const auto found = TrackCache::findFilesIgnoringCase(folder, pattern, false, 1);
    return found.isEmpty() ? juce::File() : found.getFirst();
}
} // namespace

CachedDragChoice chooseCachedDragFile(const juce::String& trackId, const juce::String& preferred)
{
    CachedDragChoice choice;

    if (preferred.isNotEmpty())
    {
        const auto dir = TrackCache::getTrackDir(trackId);
        const auto candidate = childOf(dir, preferred);
        if (candidate != juce::File() && candidate.existsAsFile())
        {
            choice.chosen = candidate;
            // The Samples folder decides the form here, not the file's name. An empty one still
            // counts as a pack, and isPackIntact() is what tells the two apart.
            choice.pack = dir.getChildFile("Samples").isDirectory();
            diagLogf("[DRAG] preferred-filename hit: %s%s",
                     juce::String(candidate.getFullPathName()).toRawUTF8(),
                     juce::String(choice.pack ? " (pack)" : " (loose)").toRawUTF8());
        }
        else
        {
            diagLogf("[DRAG] preferred-filename '%s' not in cache, falling back to default lookup",
                     juce::String(preferred).toRawUTF8());
        }
    }

    if (choice.chosen == juce::File())
    {
        const auto element = TrackCache::getCachedElementDir(trackId);
        if (element.isDirectory())
        {
            // The Live Set wins when both kinds are present. Whichever is found is marked as a
            // pack without looking for Samples, so a missing folder shows up in isPackIntact().
            auto file = firstDirectChild(element, "*.als");
            if (file == juce::File())
                file = firstDirectChild(element, "*.alc");
            if (file != juce::File())
            {
                choice.chosen = file;
                choice.pack = true;
            }
        }
        diagLogf("[DRAG] element file: %s",
                 juce::String(choice.chosen.getFullPathName()).toRawUTF8());
    }

    if (choice.chosen == juce::File())
    {
        const auto loose = TrackCache::getCachedFile(trackId);
        if (loose != juce::File() && loose.existsAsFile())
        {
            choice.chosen = loose;
            // The parent folder's name tells the forms apart: for track t1, t1/a.alc is loose,
            // while t1/Kick/a.alc lies deeper and is treated as a pack.
            if (loose.getParentDirectory().getFileName() != trackId)
            {
                diagLogf("[DRAG] loose-fallback resolved pack-format file: %s",
                         juce::String(loose.getFullPathName()).toRawUTF8());
                choice.pack = true;
            }
            else
            {
                diagLogf("[DRAG] loose file: %s",
                         juce::String(loose.getFullPathName()).toRawUTF8());
            }
        }
    }
    return choice;
}

juce::File resolveDragPath(const juce::String& path)
{
    // Checked on the text before a juce::File is made from it, since juce::File expects an
    // absolute path and would expand a leading "~" to the home folder.
    if (!isStrictUtf8(path) || !juce::File::isAbsolutePath(path) || path.startsWithChar('~'))
        return {};
    const juce::File file(path);
    if (!file.existsAsFile() && !file.isDirectory())
        return {};
    // The page only ever drags what the cache holds; anything else would hand the host any
    // file of the user's that a page payload names.
    if (!liesInsideResolved(file, TrackCache::getCacheDir()))
    {
        diagLogf("[DRAG] refused (outside the track cache): %s", juce::String(path).toRawUTF8());
        return {};
    }
    return file;
}

bool isPackIntact(const juce::File& chosenClip)
{
    const auto samples = chosenClip.getParentDirectory().getChildFile("Samples");
    return samples.isDirectory() &&
           !TrackCache::findFilesIgnoringCase(samples, "*", true, 1).isEmpty();
}

juce::String toFileUri(const juce::File& file)
{
    juce::StringArray segments;
    segments.addTokens(file.getFullPathName(), "/", "");
    for (auto& segment : segments)
        segment = juce::URL::addEscapeChars(segment, false);
    return "file://" + segments.joinIntoString("/");
}
DragAudioExports::DragAudioExports() = default;

DragAudioExports::~DragAudioExports()
{
    // Stops the exports while the other members still exist, the prefetch cache their loaders read
    // among them.
    threads.shutdown(TaskThreads::kDefaultStopTimeoutMs);
}

juce::File DragAudioExports::folder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("QuiloPlugin")
        .getChildFile("drag-audio");
}

juce::File DragAudioExports::name(const juce::String& trackId, LoopWavRequest request,
                                  const juce::String& elementName, const juce::String& key)
{
    // Any target the caller set is overwritten. The track id stands in for an empty element name,
    // and the tempo in the file name is the host's as the request recorded it.
    request.target = folder().getChildFile(loopWav::fileName(
        elementName.isNotEmpty() ? elementName : trackId, request.hearing.hostBpm, key));
    namedTrackId = trackId;
    named = std::move(request);
    return named.target;
}

bool DragAudioExports::write(const juce::String& trackId, Done onDone)
{
    if (trackId.isEmpty() || trackId != namedTrackId || named.target == juce::File())
        return false;
    // Refused before the pending request is taken, so the same name can still be written once an
    // export has ended.
    if (threads.getNumRunning() >= kMaxRunning)
    {
        diagLogf("[DRAG] audio export refused: %s still running",
                 juce::String(kMaxRunning).toRawUTF8());
        return false;
    }
    // The request is taken out of the slot before the launch, so a second write() for the same
    // press returns false until name() is called again.
    auto request = named;
    namedTrackId.clear();
    named = {};
    // The lambda captures values and not this object, so a name() call during the export cannot
    // change what is being written.
    return threads.launch(
        "QuiloDragAudio",
        [request = std::move(request), trackId,
         onDone = std::move(onDone)](const TaskThreads::StopFlag& stop)
        {
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            const auto dir = request.target.getParentDirectory();
            // Two exports may make the folder at once: only whether it is
            // there counts.
            dir.createDirectory();
            auto result = dir.isDirectory() ? juce::Result::ok()
                                            : juce::Result::fail("no folder for the audio");
            if (result.wasOk())
            {
                // Pruned to one below the limit to leave room for the file about to be written: 47
                // kept plus this one makes 48.
                loopWav::prune(dir, kKeptFiles - 1, request.target);
                // The stop flag is handed on as a callback, which lets the export notice a
                // shutdown while it is under way.
                result = loopWav::exportLoop(
                    request, [&stop] { return stop->load(); }, kConnectTimeoutMs);
            }
            // Reached on failure too, including when the folder could not be made. The elapsed
            // time covers the folder and the pruning as well as the export.
            onDone(trackId, request.target, result, juce::Time::getMillisecondCounterHiRes() - t0);
        });
}

} // namespace alc
