// The plug-in's editor in a real window under Xvfb with WebKitGTK, inside the project's VST3
// test host. A test page of our own, served by the real resource provider from the bundle's
// ui folder, drives the bridge and reports through "uiLog"; this test reads the plug-in's
// diagnostics log, drives the host's transport through the host's control file, serves renders
// and tracks from a loopback server, and drags with xdotool onto a GTK drop target.
#include "cache/AlcSamplePathPatcher.h"
#include "cache/ZipFixture.h"
#include "platform/linux/Spawn.h"
#include "plugin/DragOut.h"
#include "plugin/PluginEditor.h"
#include "support/BuiltBundle.h"
#include "support/LoopbackHttpServer.h"
#include "support/OggEncoding.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using alc::test::LoopbackHttpServer;

/** A child process with its own HOME, stdout and stderr into a file; killed when destroyed. */
class Child
{
public:
    // Builds the child's environment and arguments, then starts it. The string vectors own the
    // characters that envp and args point to, so they must stay alive and unchanged until
    // posix_spawn returns.
    Child(const std::vector<std::string>& argv, const juce::File& home, const juce::File& output)
    {
        std::vector<std::string> env;
        // The inherited HOME is left out, so that the one added below is the only entry a lookup
        // in the child can find.
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "HOME=", 5) != 0)
                env.emplace_back(*e);
        env.push_back("HOME=" + home.getFullPathName().toStdString());
        std::vector<char*> envp, args;
        // Pointers are taken only once env is complete: a growing vector moves its strings, and
        // short strings keep their characters inside the object.
        for (auto& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        // The argument array needs writable pointers and argv is const, so the pointers go to a
        // copy.
        auto argCopy = argv;
        for (auto& s : argCopy)
            args.push_back(s.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.getFullPathName().toRawUTF8(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in the order they were added. Descriptor 1 must already be open on the
        // output file when it is duplicated to 2, or stderr would go to the parent's stdout.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // A process group of its own: JUCE's web-view helper, forked by the host, outlives a
        // killed host and must be killed with it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid, which is what lets the
        // destructor signal the whole group through -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        // posix_spawn does not search PATH, so args[0] has to be a path. It returns an error
        // number on failure, and pid is then reset because its value is unspecified.
        if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~Child()
    {
        // After a failed start pid is -1, and negating it would send the signal to process 1.
        if (pid <= 0)
            return;
        ::kill(-pid, SIGKILL);
        // The group is killed even after a normal exit, because helpers may remain in it. The
        // child itself is waited for only if waitForExit has not already reaped it.
        if (!exited)
            ::waitpid(pid, nullptr, 0);
    }
    bool started() const { return pid > 0; }
    /** Exit code, or -1 when it did not exit within timeoutMs. */
    int waitForExit(int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        int status = 0;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            if (::waitpid(pid, &status, WNOHANG) == pid)
            {
                // Remembers that the pid has been reaped, so the destructor does not wait for it
                // again.
                exited = true;
                // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137,
                // so it cannot pass for exit code 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            juce::Thread::sleep(50);
        }
        return -1;
    }

private:
    pid_t pid = -1;
    bool exited = false;
};

/** A bundle of its own whose ui folder is the test page, so the resource provider finds the
    page next to the running plug-in; the other resources are links to the built bundle's. */
juce::File makeTestBundle(const juce::File& built, const juce::File& where,
                          const juce::String& serverUrl)
{
    const auto bundle = alc::test::makeBundleWithoutUi(built, where);
    const auto ui = bundle.getChildFile("Contents/Resources/ui");
    juce::File(QUILO_SOURCE_DIR).getChildFile("tests/e2e/ui").copyDirectoryTo(ui);
    // The server's address is known only at run time, so it reaches the page through this file
    // beside it.
    ui.getChildFile("e2e-config.json").replaceWithText("{\"server\": \"" + serverUrl + "\"}");
    return bundle;
}

juce::MemoryBlock makeOgg(double seconds, double frequency)
{
    const auto bytes = alc::test::encodeSineOgg(seconds, frequency);
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

// A minimal gzip-compressed clip with one sample reference: path type 3 and an absolute path from
// another machine. The download test later unpacks the cached copy and looks for type 0.
juce::MemoryBlock makeClip()
{
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Ableton><FileRef>"
        "<RelativePathType Value=\"3\" /><RelativePath Value=\"Samples/Imported/kick.wav\" />"
        "<Path Value=\"/Users/someone/kick.wav\" /></FileRef></Ableton>";
    return alc::patcher::gzipCompress(xml);
}

/** Reads the plug-in's diagnostics log as it grows. */
struct PluginLog
{
    juce::File file;

    // Reads the whole file afresh on each call. An index from one reading fits a later one as long
    // as lines are only appended.
    juce::StringArray lines() const
    {
        juce::StringArray l;
        l.addLines(file.loadFileAsString());
        return l;
    }
    // Gives the first match at or after from, or -1. Passing an earlier line count as from hides
    // older lines with the same text.
    int indexOf(const juce::String& needle, int from = 0) const
    {
        const auto l = lines();
        for (int i = from; i < l.size(); ++i)
            if (l[i].contains(needle))
                return i;
        return -1;
    }
    juce::String line(const juce::String& needle) const
    {
        const auto l = lines();
        const int i = indexOf(needle);
        // Without a match the result is an empty string, so a contains check on it simply fails.
        return i >= 0 ? l[i] : juce::String();
    }
    /** The lines worth showing when a step fails. */
    juce::String story() const
    {
        juce::StringArray picked;
        for (const auto& l : lines())
            for (const char* tag :
                 { "E2E", "[BPM]", "[PLAY-CHAIN]", "[CACHE]", "[DRAG]", "[LOAD]", "[HTTP]",
                   "[PREFETCH]", "[MODE", "[TRANSPORT]", "[WARNING]", "[CROSSFADE]" })
                if (l.contains(tag))
                {
                    picked.add(l);
                    // Stops at the first matching tag, so a line that carries two of them is shown
                    // once.
                    break;
                }
        return "\n" + picked.joinIntoString("\n");
    }
    // Looks at the log every 50 ms. A line that is already there counts at once unless from lies
    // beyond it.
    bool waitFor(const juce::String& needle, int timeoutMs = 20000, int from = 0) const
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            if (indexOf(needle, from) >= 0)
                return true;
            juce::Thread::sleep(50);
        }
        return false;
    }
};

// Talks to the running test host through two files: commands go out as lines of the control file,
// and measured values come back in the report file.
struct Host
{
    juce::File control, report;
    void send(const juce::String& command) const
    {
        // JUCE opens an existing file for output at its end, so commands are appended. The stream
        // closes when send returns, which puts the line on disk.
        juce::FileOutputStream out(control);
        out << command << "\n";
    }
    juce::StringPairArray readReport() const
    {
        // The previous report is removed before a new one is requested, so a file that exists
        // afterwards is the answer to this request.
        report.deleteFile();
        send("report");
        juce::StringPairArray values;
        // Waits up to 100 * 50 ms = 5 s. If no report appears, the values stay empty and the
        // checks on them fail.
        for (int i = 0; i < 100 && !report.existsAsFile(); ++i)
            juce::Thread::sleep(50);
        // The report is a row of name=value pairs separated by spaces: "playing=1 volume=0.3300"
        // gives playing -> "1" and volume -> "0.3300".
        for (const auto& pair :
             juce::StringArray::fromTokens(report.loadFileAsString().trim(), " ", ""))
            values.set(pair.upToFirstOccurrenceOf("=", false, false),
                       pair.fromFirstOccurrenceOf("=", false, false));
        return values;
    }
};

// Returns false when the program is not on the PATH as well as when it fails, so asserting on the
// result also covers a machine without it.
bool xdotool(const std::vector<juce::String>& args)
{
    const auto program = alc::spawn::findOnPath("xdotool");
    return program.isNotEmpty() && alc::spawn::run(program, args).succeeded();
}
} // namespace

// The test and the page take turns. The page logs an "E2E cue" line, the test waits for it and
// then acts through the control file or the pointer, so the steps here must stay in the order of
// the page's script.
TEST(EditorEndToEnd, PageDrivesEveryBridgeEntryInTheTestHost)
{
    const auto built = alc::test::findBuiltBundle();
    ASSERT_TRUE(built.isDirectory()) << "build the QuiloPlugin_VST3 target first";
    const auto hostExe = juce::File(QUILO_BINARY_DIR).getChildFile("tools/testhost/quilo_testhost");
    ASSERT_TRUE(hostExe.existsAsFile());

    juce::TemporaryFile workHolder;
    // TemporaryFile only supplies an unused path, and the test makes a folder there. Both child
    // processes get a HOME beneath it, which keeps the user's own settings and log out of the run.
    const auto work = workHolder.getFile();
    work.createDirectory();
    const auto home = work.getChildFile("home");
    home.createDirectory();

    LoopbackHttpServer server;
    const auto loop = makeOgg(4.0, 220.0);
    server.route("/renders/loop_120.ogg", 200, loop);
    server.route("/renders/loop_125.ogg", 200, loop);
    server.route("/prefetch/a.ogg", 200, makeOgg(1.0, 330.0));
    server.route("/prefetch/b.ogg", 200, makeOgg(1.0, 440.0));
    // These 16 bytes are what the later check for "bytes=16" counts.
    server.route("/fetch/body", 200, alc::test::bytes("0123456789abcdef"));
    using alc::test::makeZip;
    // The clip refers to Samples/Imported/kick.wav, and the archive holds that sample beside it
    // under Pack, so the reference can be resolved after unpacking.
    server.route("/tracks/t1.zip", 200,
                 makeZip(std::vector<std::pair<juce::String, juce::MemoryBlock>>{
                     { "Pack/Groove_Am.alc", makeClip() },
                     { "Pack/Samples/Imported/kick.wav", alc::test::bytes("RIFF") } }));
    // This archive and the next three must all fail to cache: an entry that climbs out with
    // "../../", the symlink case, a body that is HTML and not a zip, and an archive with a sample
    // but no clip.
    server.route("/tracks/slip.zip", 200,
                 makeZip({ { "Pack/a.alc", "clip" }, { "../../escaped.alc", "evil" } }));
    server.route("/tracks/symlink.zip", 200,
                 makeZip({ { "Pack/a.alc", "clip" }, { "Pack/Samples/x.wav", "->/etc/passwd" } }));
    server.route("/tracks/notzip.zip", 200, alc::test::bytes("<html>not a zip</html>"));
    server.route("/tracks/audio.zip", 200, makeZip({ { "Samples/kick.wav", "RIFF" } }));

    // The server has to exist by now, because its address is written into the bundle. The control
    // file below is likewise created before the host starts.
    const auto bundle = makeTestBundle(built, work, server.url(""));
    Host host{ work.getChildFile("control.txt"), work.getChildFile("report.txt") };
    host.control.create();
    PluginLog log{ home.getChildFile("Music/Cratewell/diagnostics.log") };

    const auto dropFile = work.getChildFile("dropped.txt");
    // The drag near the end of this test finishes around x=740, y=240, which has to lie over this
    // window, so its four numbers and the pointer path must be changed together.
    Child dropTarget({ "/usr/bin/python3",
                       juce::File(QUILO_SOURCE_DIR)
                           .getChildFile("tests/e2e/drop_target.py")
                           .getFullPathName()
                           .toStdString(),
                       "600", "100", "300", "300", dropFile.getFullPathName().toStdString() },
                     home, work.getChildFile("drop-target.out"));
    ASSERT_TRUE(dropTarget.started());
    const auto dropOutput = work.getChildFile("drop-target.out");
    // Allows 200 * 50 ms = 10 s for the ready line, which arrives through the child's redirected
    // output.
    for (int i = 0; i < 200 && !dropOutput.loadFileAsString().contains("drop-target-ready"); ++i)
        juce::Thread::sleep(50);
    ASSERT_TRUE(dropOutput.loadFileAsString().contains("drop-target-ready"))
        << dropOutput.loadFileAsString();

    // The transport starts out playing at 120, the tempo the page must find in its initialisation
    // data. Later steps change it through the control file.
    Child testHost({ hostExe.getFullPathName().toStdString(), "editor",
                     bundle.getFullPathName().toStdString(), "--seconds", "150", "--playing",
                     "--tempo", "120", "--control", host.control.getFullPathName().toStdString(),
                     "--report", host.report.getFullPathName().toStdString() },
                   home, work.getChildFile("host.out"));
    ASSERT_TRUE(testHost.started());

    // Start-up, initialisation data and the endpoints.
    ASSERT_TRUE(log.waitFor("[STARTUP] T1.5 webview_attached", 30000))
        << log.file.loadFileAsString();
    ASSERT_TRUE(log.waitFor("E2E init", 30000)) << log.file.loadFileAsString();
    EXPECT_TRUE(
        log.line("E2E init")
            .contains(R"(E2E init [{"currentHostBpm":120,"alsFormat":false,"standalone":false}])"));
    // The endpoint checks below do not wait, so they rely on the page logging this one after the
    // others.
    ASSERT_TRUE(log.waitFor("E2E endpoint missing.png")) << log.story();
    for (const char* json :
         { "persisted-state.json", "global-settings.json", "system-info.json", "cached-track-ids",
           "cached-tracks-tonalities.json", "waveform-peaks" })
        EXPECT_TRUE(log.line(juce::String("E2E endpoint api/") + json + " ")
                        .contains("status=200 type=application/json"))
            << json;
    EXPECT_TRUE(
        log.line("E2E endpoint api/system-info.json").contains("\"pluginVersion\":\"1.0.18\""));
    EXPECT_TRUE(log.line("E2E endpoint api/diagnostics-log")
                    .contains("status=200 type=text/plain hasCtorLine=true"));
    // A library route with no file behind it is answered with the page itself, while the missing
    // image below gets a 404.
    EXPECT_TRUE(log.line("E2E endpoint library/some/route")
                    .contains("status=200 type=text/html isThisPage=true"));
    EXPECT_TRUE(log.line("E2E endpoint missing.png").contains("status=404"));

    ASSERT_TRUE(log.waitFor("E2E event seedingComplete")) << log.story();
    EXPECT_TRUE(log.line("E2E peaksBefore").contains("peaksBefore []"));
    // The deep page message was dropped with a line on the host's output, and the host went on.
    EXPECT_GE(log.indexOf("E2E deep message sent"), 0);
    EXPECT_LT(log.indexOf("E2E deep message sent"), log.indexOf("E2E peaksBefore"));
    EXPECT_TRUE(work.getChildFile("host.out").loadFileAsString().contains("page message refused"));
    ASSERT_TRUE(log.waitFor("E2E posTestFetch")) << log.story();
    EXPECT_TRUE(log.line("E2E posTestFetch").contains("ok=true fetcher=ns bytes=16"));

    // Preview: playback starts against the running host transport, then the host's tempo moves.
    ASSERT_TRUE(log.waitFor("E2E cue tempo-change", 30000)) << log.file.loadFileAsString();
    // Read before the tempo moves, while the loop plays at the host's original 120.
    const auto playing = host.readReport();
    EXPECT_EQ(playing["playing"], "1");
    EXPECT_GT(playing["peak"].getFloatValue(), 0.05f) << "the host's output carries the loop";
    EXPECT_GE(log.indexOf("[SYNC_DIAG] FIRST"), 0) << "the loop plays locked to the host transport";
    host.send("tempo 124");
    // The next cue is the signal that the page has dealt with the change to 124, so its bpmChanged
    // line can be read without another wait.
    ASSERT_TRUE(log.waitFor("E2E cue tempo-out-of-range")) << log.story();
    EXPECT_TRUE(log.line("E2E event bpmChanged").contains(R"({"bpm":124})"));
    host.send("tempo 200");
    ASSERT_TRUE(log.waitFor("E2E peaksAfter")) << log.file.loadFileAsString();

    // Line numbers serve as the clock: a lower index was logged earlier. Since started must be at
    // least 0 and the others must follow it, a missing event (-1) fails the chain as well.
    const int started = log.indexOf("E2E event playbackStarted");
    const int latency = log.indexOf("E2E event trackPlayLatency");
    const int progress = log.indexOf("E2E event playbackProgress");
    const int changed = log.indexOf("E2E event bpmChanged");
    const int mismatch = log.indexOf("E2E event bpmMismatch");
    const int stopped = log.indexOf("E2E event playbackStopped");
    // The stop fade can finish before the next poll; that poll then reports the stop first,
    // because the poll's order is fixed. Either order after the tempo change is right.
    EXPECT_TRUE(started >= 0 && started < latency && latency < progress && progress < changed &&
                changed < mismatch && changed < stopped)
        << started << " " << latency << " " << progress << " " << changed << " " << mismatch << " "
        << stopped;
    EXPECT_TRUE(log.line("E2E event trackPlayLatency").contains(R"("trackId":"e2e-track")"));
    // The peaks were an empty list before the preview, so a count other than zero shows that
    // playing the track stored some.
    EXPECT_FALSE(log.line("E2E peaksAfter").contains("count=0"));
    // Back into the range before the page plays again: no loop starts outside it.
    host.send("tempo 124");
    // Waits for the audio callback's own line, because sending the command does not mean that the
    // new tempo is in force.
    ASSERT_TRUE(log.waitFor("[BPM] processBlock: host 200 -> 124")) << log.story();

    // Prefetch: the working set was fetched and decoded into the prefetch cache.
    EXPECT_TRUE(log.waitFor("[PREFETCH] cached url=" + server.url("/prefetch/a.ogg")));
    EXPECT_TRUE(log.waitFor("[PREFETCH] cached url=" + server.url("/prefetch/b.ogg")));

    // Volume reaches the host as automation; settings are saved.
    ASSERT_TRUE(log.waitFor("E2E cue settings-done")) << log.story();
    const auto afterVolume = host.readReport();
    // Compared as text, so the value must match to four decimals. The automation count shows that
    // the host was told of the change, and the last value that it was told the same number.
    EXPECT_EQ(afterVolume["volume"], "0.3300");
    EXPECT_GE(afterVolume["automation"].getIntValue(), 1);
    EXPECT_EQ(afterVolume["lastAutomation"], "0.3300");
    const auto settings = juce::JSON::parse(home.getChildFile(".config/QuiloPlugin/settings.json"));
    // The filter state is stored as a string that contains JSON, not as a nested object, so the
    // quotes belong to the expected value.
    EXPECT_EQ(settings["filterStateJson"].toString(), "{\"key\":\"Am\"}");
    EXPECT_TRUE((bool)settings["onboardingCompleted"]);
    EXPECT_TRUE(log.line("E2E persisted").contains(R"("at":"tok-a","rt":"tok-r")"));
    // The base width is 410, and 410 * 1.25 = 512.5 appears in the log as 512.
    EXPECT_TRUE(log.line("[UI-SCALE] applied factor=1.25").contains("w=512"));
    EXPECT_GE(log.indexOf("[UI-SCALE] applied factor=1.00 w=410"), 0);

    // Downloads: the good archive is cached and patched; hostile ones fail and leave nothing.
    ASSERT_TRUE(log.waitFor("E2E ids", 30000)) << log.story();
    for (const char* bad : { "slip", "symlink", "notzip", "audio" })
        EXPECT_GE(
            log.indexOf(juce::String("E2E event trackCacheFailed {\"trackId\":\"") + bad + "\"}"),
            0)
            << bad;
    EXPECT_GE(log.indexOf(R"(E2E event trackCached {"trackId":"t1"})"), 0);
    // The ids are read after the failures were logged, so a failed archive that had still been
    // listed would be seen here.
    const auto ids = log.line("E2E ids");
    EXPECT_TRUE(ids.contains(R"("t1")")) << ids;
    // The quotes around the name make the search match a whole id and not part of a longer one.
    for (const char* bad : { "slip", "symlink", "notzip", "audio" })
        EXPECT_FALSE(ids.contains(juce::String("\"") + bad + "\"")) << ids;
    const auto cache = home.getChildFile(".config/QuiloPlugin/track-cache");
    const auto clip = cache.getChildFile("t1/Pack/Groove_Am.alc");
    std::string patched;
    ASSERT_EQ(alc::patcher::gunzipFile(clip, patched, 1 << 20), alc::patcher::GunzipResult::ok);
    // The served clip had type 3, so type 0 shows that the cached copy was rewritten after
    // unpacking.
    EXPECT_NE(patched.find("<RelativePathType Value=\"0\" />"), std::string::npos);
    // From track-cache/slip, "../../escaped.alc" leads to the parent of track-cache, which the
    // second check covers. This one covers unpacking from a folder one level deeper.
    EXPECT_FALSE(cache.getChildFile("escaped.alc").exists());
    EXPECT_FALSE(cache.getParentDirectory().getChildFile("escaped.alc").exists());

    // The drag: pointer down on the page's clip, move onto the drop target, release.
    ASSERT_TRUE(log.waitFor("E2E cue drag", 30000)) << log.story();
    // The preview has already logged a playbackStopped line. The waits after the drop start from
    // this count, so only lines written since then satisfy them.
    const int beforeDrag = log.lines().size();
    ASSERT_TRUE(xdotool({ "mousemove", "60", "40", "mousedown", "1" }));
    juce::Thread::sleep(400);
    // Walks the pointer in twelve steps from (60, 40) to (60 + 12 * 57, 40 + 12 * 17) = (744,
    // 244), with the button held down.
    for (int step = 1; step <= 12; ++step)
    {
        xdotool({ "mousemove", juce::String(60 + step * 57), juce::String(40 + step * 17) });
        juce::Thread::sleep(80);
    }
    // A few moves over the target, so that it sees positions after the drag entered it.
    for (int wiggle = 0; wiggle < 5; ++wiggle)
    {
        xdotool({ "mousemove", juce::String(740 + wiggle * 4), juce::String(240 + wiggle * 2) });
        juce::Thread::sleep(100);
    }
    ASSERT_TRUE(xdotool({ "mouseup", "1" }));

    // The drop target runs in another process, so its file may appear a little after the button is
    // released: up to 5 s are allowed.
    for (int i = 0; i < 100 && !dropFile.existsAsFile(); ++i)
        juce::Thread::sleep(50);
    // The dropped text must be the URI of the clip in the cache, the same file that was unpacked
    // and checked above.
    EXPECT_EQ(dropFile.loadFileAsString().trim(), alc::toFileUri(clip))
        << dropOutput.loadFileAsString();
    EXPECT_TRUE(log.waitFor("E2E dragend effect=copy", 10000, beforeDrag));
    EXPECT_TRUE(log.waitFor("[PLAY-CHAIN] handleStopPlayback", 10000, beforeDrag));
    EXPECT_TRUE(log.waitFor("E2E event playbackStopped", 10000, beforeDrag))
        << "the preview stops at the drop";

    host.send("quit");
    // A clean exit is part of the test: a crash while closing would give 128 or more, and a hang
    // would give -1.
    EXPECT_EQ(testHost.waitForExit(20000), 0);
    // Failed EXPECT checks do not stop the test, so the relevant log lines are printed once here
    // for all of them.
    if (HasFailure())
        std::cout << log.story() << std::endl;
    EXPECT_EQ(log.indexOf("E2E error"), -1) << log.line("E2E error");
}

TEST(EditorEndToEnd, OverlayLeavesAPageThatNeverReportsItsSplash)
{
    const auto built = alc::test::findBuiltBundle();
    ASSERT_TRUE(built.isDirectory()) << "build the QuiloPlugin_VST3 target first";
    const auto hostExe = juce::File(QUILO_BINARY_DIR).getChildFile("tools/testhost/quilo_testhost");
    juce::TemporaryFile workHolder;
    const auto work = workHolder.getFile();
    work.createDirectory();
    const auto home = work.getChildFile("home");
    home.createDirectory();
    // Without a ui folder the resource provider serves its fallback page.
    const auto bundle = alc::test::makeBundleWithoutUi(built, work);
    PluginLog log{ home.getChildFile("Music/Cratewell/diagnostics.log") };

    // This test only reads the log, so the host gets no control or report file, and the Child
    // destructor ends it.
    Child testHost({ hostExe.getFullPathName().toStdString(), "editor",
                     bundle.getFullPathName().toStdString(), "--seconds", "90" },
                   home, work.getChildFile("host.out"));
    ASSERT_TRUE(testHost.started());
    ASSERT_TRUE(log.waitFor("[STARTUP] overlay (linux): attached to peer X11 window", 30000))
        << log.file.loadFileAsString();
    // Marks the attachment, so the time-out and the removal are searched for only from this line
    // on.
    const int attached = log.indexOf("[STARTUP] overlay (linux): attached");

    // The fallback page never sends "T8 splash_dismissed": the time-out takes the overlay away.
    ASSERT_TRUE(log.waitFor("[STARTUP] overlay dismissed after time-out",
                            (int)CratewellEditor::kOverlayTimeoutMs + 30000, attached))
        << log.file.loadFileAsString();
    const int dismissed = log.indexOf("[STARTUP] overlay dismissed after time-out");
    EXPECT_GE(log.indexOf("[STARTUP] overlay (linux): removed", attached), attached);
    // The removal must be logged between the attachment and the time-out message. The check above
    // rules out -1, which would pass this one.
    EXPECT_LT(log.indexOf("[STARTUP] overlay (linux): removed", attached), dismissed);
    EXPECT_EQ(log.indexOf("splash_dismissed c_rel_ms"), -1);
    // Takes the text after "shown_ms=" and reads the number at its start; anything that follows it
    // on the line is ignored.
    const auto shown = log.line("[STARTUP] overlay dismissed after time-out")
                           .fromFirstOccurrenceOf("shown_ms=", false, false)
                           .getDoubleValue();
    // The overlay may stay longer than the limit, as timers can run late, but must not go before
    // it.
    EXPECT_GE(shown, CratewellEditor::kOverlayTimeoutMs);
}

// No catalogue service at all: the free tracks the plug-in seeded play from their own files,
// locked to the host, and the library's delete removes exactly that track.
TEST(EditorEndToEnd, LibraryPlaysAFreeTrackFromItsFilesWithNoService)
{
    const auto built = alc::test::findBuiltBundle();
    ASSERT_TRUE(built.isDirectory()) << "build the QuiloPlugin_VST3 target first";
    // The library is filled from this folder of the built bundle, so a build without it stops here
    // and not at a time-out later.
    ASSERT_TRUE(built.getChildFile("Contents/Resources/free-tracks").isDirectory());
    const auto hostExe = juce::File(QUILO_BINARY_DIR).getChildFile("tools/testhost/quilo_testhost");
    juce::TemporaryFile workHolder;
    const auto work = workHolder.getFile();
    work.createDirectory();
    const auto home = work.getChildFile("home");
    home.createDirectory();
    const auto bundle = alc::test::makeBundleWithoutUi(built, work);
    // Puts the library page where the ui folder was left out. No server is started in this test,
    // so the page gets no address to fetch from.
    juce::File(QUILO_SOURCE_DIR)
        .getChildFile("tests/e2e/library-ui")
        .copyDirectoryTo(bundle.getChildFile("Contents/Resources/ui"));
    Host host{ work.getChildFile("control.txt"), work.getChildFile("report.txt") };
    host.control.create();
    PluginLog log{ home.getChildFile("Music/Cratewell/diagnostics.log") };

    Child testHost({ hostExe.getFullPathName().toStdString(), "editor",
                     bundle.getFullPathName().toStdString(), "--seconds", "120", "--playing",
                     "--tempo", "120", "--control", host.control.getFullPathName().toStdString(),
                     "--report", host.report.getFullPathName().toStdString() },
                   home, work.getChildFile("host.out"));
    ASSERT_TRUE(testHost.started());

    ASSERT_TRUE(log.waitFor("E2E library listed", 60000)) << log.file.loadFileAsString();
    const auto listed = log.line("E2E library listed");
    // The tempo and its source are matched in one piece, so 120 must be reported as coming from
    // the clip.
    EXPECT_TRUE(listed.contains(R"("pack":"Dusk Pad","bpm":120,"bpmSource":"clip","key":"Am")"))
        << listed;
    ASSERT_TRUE(log.waitFor("E2E library event playbackStarted")) << log.story();
    EXPECT_GE(log.indexOf("[PLAY-CHAIN] local play track=quilo-free-dusk-pad bpm=120"), 0);
    EXPECT_GE(log.indexOf("[SYNC_DIAG] FIRST"), 0) << "the loop plays locked to the host transport";

    // Heard: the host's output carries the pad (the report gives the peak since the last one).
    float peak = 0.0f;
    // Each report covers only the time since the one before, so the highest peak is kept across up
    // to 100 of them, and the loop ends once the pad is loud enough.
    for (int i = 0; i < 100 && peak <= 0.05f; ++i)
        peak = juce::jmax(peak, host.readReport()["peak"].getFloatValue());
    EXPECT_GT(peak, 0.05f) << log.story();

    // A tempo change reloads the local loop at the new tempo; the page then deletes the track.
    host.send("tempo 124");
    // The page deletes the track without a further command, so this wait covers both the reload at
    // 124 and the deletion.
    ASSERT_TRUE(log.waitFor("E2E library deleted")) << log.story();
    EXPECT_TRUE(log.line("E2E library deleted").contains(R"({"ok":true})"));
    EXPECT_TRUE(log.waitFor("E2E library event playbackStopped")) << "nothing plays what is gone";
    const auto cache = home.getChildFile(".config/QuiloPlugin/track-cache");
    // Only the chosen track's folder may disappear. The second free track and the .seed-version
    // file must survive the deletion.
    EXPECT_FALSE(cache.getChildFile("quilo-free-dusk-pad").exists());
    EXPECT_TRUE(cache.getChildFile("quilo-free-tide-pluck").isDirectory());
    EXPECT_TRUE(cache.getChildFile(".seed-version").existsAsFile());
    // Checked after the deletion, so it covers the first load, the reload at the new tempo and the
    // removal of a track that was playing.
    EXPECT_EQ(log.indexOf("E2E library event audioLoadFailed"), -1) << log.story();

    host.send("quit");
    EXPECT_EQ(testHost.waitForExit(20000), 0);
    if (HasFailure())
        std::cout << log.story() << std::endl;
}
