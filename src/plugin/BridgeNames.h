#pragma once

// The names of the contract between the page and the plug-in, in one place. The page's side
// is ui/src/bridge.ts (its `bridge` object and `PluginEvents`); tests/plugin/BridgeTest.cpp
// reads that file and checks that both sides name the same entries and events.
#include "platform/HostKeys.h"

#include <array>
#include <string_view>

namespace alc::bridge
{

// --- page to plug-in -------------------------------------------------------------------------
inline constexpr const char* kStartDrag = "startDrag";
inline constexpr const char* kDownloadTrackToCache = "downloadTrackToCache";
inline constexpr const char* kStartDragCached = "startDragCached";
inline constexpr const char* kPlayElement = "playElement";
inline constexpr const char* kStopPlayback = "stopPlayback";
inline constexpr const char* kSetVolume = "setVolume";
inline constexpr const char* kCompleteOnboarding = "completeOnboarding";
inline constexpr const char* kSaveTokens = "saveTokens";
inline constexpr const char* kSaveFilterState = "saveFilterState";
inline constexpr const char* kSetEditorSize = "setEditorSize";
inline constexpr const char* kUiLog = "uiLog";
inline constexpr const char* kOpenUrl = "openUrl";
inline constexpr const char* kTextInputFocused = "textInputFocused";
inline constexpr const char* kTextInputBlurred = "textInputBlurred";
inline constexpr const char* kGetWaveformPeaks = "getWaveformPeaks";
inline constexpr const char* kPosTestFetch = "posTestFetch";
inline constexpr const char* kSetWorkingSet = "setWorkingSet";
/** Writes the page's diagnostics text to a new file; answers { ok, path } or { ok, error }. */
inline constexpr const char* kSaveDiagnostics = "saveDiagnostics";
/** The page's Keep pitch switch: { on: bool }; remembered in the settings, heard at once. */
inline constexpr const char* kSetKeepPitch = "setKeepPitch";
/** The Standalone's tempo field: { bpm: 60…180 } (rounded to whole BPM); anything else is
    refused and logged. Ignored in a host, whose tempo rules. */
inline constexpr const char* kSetClockTempo = "setClockTempo";
/** The Standalone's play/stop button: { playing: bool }; play starts at bar 1. Ignored in a
    host. */
inline constexpr const char* kSetClockPlaying = "setClockPlaying";
/** Previews a clip of the track cache from its own sample: { trackId, clip } with clip the
    clip's path below the track's folder as "api/cached-tracks.json" lists it. */
inline constexpr const char* kPlayCachedElement = "playCachedElement";
/** Shows a cached track's folder in the file manager: (trackId) -> { ok }. */
inline constexpr const char* kRevealCachedTrack = "revealCachedTrack";
/** Removes a cached track's folder and nothing else: (trackId) -> { ok } or { ok, error }. */
inline constexpr const char* kDeleteCachedTrack = "deleteCachedTrack";
/** Pointer down on a row whose drag gives audio: { trackId, urlTemplate, availableBpms, name,
    key } (the element's own key; the file is named with the key it is heard in). Answered with
   "dragFileReady" (kind "wav") naming the WAV of the loop as the host hears it; nothing is written
   yet. */
inline constexpr const char* kStartDragAudio = "startDragAudio";
/** The page's drag of that WAV has begun: { trackId }. The file is written, then
    "dragAudioWritten" says so. */
inline constexpr const char* kWriteDragAudio = "writeDragAudio";
/** The page's key picker: { key: "Em" | "F#" | "" } ("" or anything unreadable: key match
    off); remembered in the settings, heard at once. "playElement" carries the element's key. */
inline constexpr const char* kSetProjectKey = "setProjectKey";
/** Sent by the host-keys user script, not by the page's own code (platform/HostKeys.h). */
inline constexpr const char* kHostKey = alc::kHostKeyEvent;

enum class EntryKind
{
    event,   // a page event: a payload, no answer
    function // a native function: an argument list, answered once through a completion
};

struct PageEntry
{
    const char* name;
    EntryKind kind;
};

/** Every entry the page can reach, in the order they are registered on the web view. */
inline constexpr std::array<PageEntry, 28> kPageEntries{ {
    { kStartDrag, EntryKind::event },
    { kDownloadTrackToCache, EntryKind::event },
    { kStartDragCached, EntryKind::event },
    { kPlayElement, EntryKind::event },
    { kStopPlayback, EntryKind::event },
    { kSetVolume, EntryKind::event },
    { kCompleteOnboarding, EntryKind::event },
    { kSaveTokens, EntryKind::event },
    { kSaveFilterState, EntryKind::event },
    { kSetEditorSize, EntryKind::event },
    { kUiLog, EntryKind::event },
    { kOpenUrl, EntryKind::event },
    { kTextInputFocused, EntryKind::event },
    { kTextInputBlurred, EntryKind::event },
    { kGetWaveformPeaks, EntryKind::function },
    { kPosTestFetch, EntryKind::function },
    { kSetWorkingSet, EntryKind::event },
    { kHostKey, EntryKind::event },
    { kSaveDiagnostics, EntryKind::function },
    { kSetKeepPitch, EntryKind::event },
    { kSetClockTempo, EntryKind::event },
    { kSetClockPlaying, EntryKind::event },
    { kPlayCachedElement, EntryKind::event },
    { kRevealCachedTrack, EntryKind::function },
    { kDeleteCachedTrack, EntryKind::function },
    { kStartDragAudio, EntryKind::event },
    { kWriteDragAudio, EntryKind::event },
    { kSetProjectKey, EntryKind::event },
} };

// --- plug-in to page -------------------------------------------------------------------------
inline constexpr const char* kSeedingComplete = "seedingComplete";
inline constexpr const char* kPlaybackProgress = "playbackProgress";
inline constexpr const char* kPlaybackStopped = "playbackStopped";
inline constexpr const char* kPlaybackStarted = "playbackStarted";
inline constexpr const char* kTrackPlayLatency = "trackPlayLatency";
inline constexpr const char* kAudioLoadFailed = "audioLoadFailed";
inline constexpr const char* kBpmChanged = "bpmChanged";
inline constexpr const char* kBpmMismatch = "bpmMismatch";
inline constexpr const char* kTrackCached = "trackCached";
inline constexpr const char* kTrackCacheFailed = "trackCacheFailed";
inline constexpr const char* kDragFailed = "dragFailed";
inline constexpr const char* kPackIntegrityFail = "packIntegrityFail";
/** The "volume" parameter moved (the page's slider, the host's automation): { volume: 0…1 }. */
inline constexpr const char* kVolumeChanged = "volumeChanged";
/** After each "saveTokens", and when the page has loaded while signed in: { kept: true } when
    the credential store holds the tokens, false when they live in this session's memory only
    (no store reachable, or it refused them). */
inline constexpr const char* kTokensKept = "tokensKept";
/** An "openUrl" link could not be opened (no browser could be started, or not an http(s)
    link): { reason: "notHttp" | "noBrowser" }. */
inline constexpr const char* kOpenUrlFailed = "openUrlFailed";
/** The Standalone's clock changed (from the page, or at start): { bpm, playing }. Never sent
    in a host. */
inline constexpr const char* kClockChanged = "clockChanged";
/** A drag's WAV is written, or could not be: { trackId, ok, fileName, error? } (the error in
    words a musician reads). */
inline constexpr const char* kDragAudioWritten = "dragAudioWritten";
/** Emitted by the key forwarding (platform/KeyForward.cpp), not by the bridge. */
inline constexpr const char* kKeyboardShortcut = "quilo_kbshortcut";

/** Every event the plug-in sends to the page on every platform. */
inline constexpr std::array<const char*, 18> kPluginEvents{
    kSeedingComplete, kPlaybackProgress,  kPlaybackStopped,  kPlaybackStarted, kTrackPlayLatency,
    kAudioLoadFailed, kBpmChanged,        kBpmMismatch,      kTrackCached,     kTrackCacheFailed,
    kDragFailed,      kPackIntegrityFail, kKeyboardShortcut, kVolumeChanged,   kTokensKept,
    kOpenUrlFailed,   kClockChanged,
    kDragAudioWritten,
};

/** X11 only: the file a drag from the page carries, chosen and checked by the plug-in
    (ui/src/drag.ts names it kDragFileEvent). */
inline constexpr const char* kDragFileReady = "dragFileReady";

// --- signals inside payloads -----------------------------------------------------------------
/** The page reports the end of its splash as a "uiLog" message containing this text; the
    message is logged like any other and then counts as the page's "ready". */
inline constexpr std::string_view kSplashDismissed = "T8 splash_dismissed";

} // namespace alc::bridge
