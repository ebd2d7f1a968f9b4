// URL opening against fake xdg-settings / xdg-open / browser programs placed first on PATH.
#include "platform/UrlOpener.h"
#include "platform/linux/Spawn.h"
#include "support/BoundedCall.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace
{
using alc::test::LogCapture;

/** A private bin folder first on PATH and private XDG folders; each fake program appends its
    argv, one argument per line after a "--- <name>" header, to calls.txt. */
class FakePrograms
{
public:
    // Points the process's environment at the private folders. The old PATH stays behind the fake
    // folder, so sh and sleep are still found while a fake of the same name wins.
    FakePrograms()
    {
        bin = dir.getFile().getChildFile("bin");
        bin.createDirectory();
        savedPath = std::getenv("PATH");
        ::setenv("PATH", (bin.getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
        for (const char* v : kXdgVariables)
        {
            const char* old = std::getenv(v);
            // The marker stands for a variable that was not set, which is different from one set
            // to an empty string; the destructor unsets the former and restores the latter.
            saved.add(old != nullptr ? juce::String(old) : juce::String("\x01"));
        }
        setXdg("XDG_CONFIG_HOME", config());
        setXdg("XDG_CONFIG_DIRS", dir.getFile().getChildFile("etc-xdg"));
        setXdg("XDG_DATA_HOME", dir.getFile().getChildFile("local-share"));
        setXdg("XDG_DATA_DIRS", share());
        ::unsetenv("XDG_CURRENT_DESKTOP");
        // The lookup starts no program: a call of this one would show in calls.txt.
        add("xdg-settings", "echo 'wrong-browser.desktop'");
    }
    // The environment belongs to the whole process, so a change left behind would reach later
    // tests. This also undoes what a test's arrange function sets after construction, such as
    // XDG_CURRENT_DESKTOP.
    ~FakePrograms()
    {
        ::setenv("PATH", savedPath.toRawUTF8(), 1);
        // Entry i of saved belongs to name i, because the constructor filled the list in the order
        // of the array.
        for (int i = 0; i < (int)std::size(kXdgVariables); ++i)
            if (saved[i] == "\x01")
                ::unsetenv(kXdgVariables[i]);
            else
                ::setenv(kXdgVariables[i], saved[i].toRawUTF8(), 1);
    }

    // The call is recorded before the body runs, so a body that exits with an error or replaces
    // the shell with exec still leaves its entry. Quoting "$@" keeps an argument with spaces or
    // shell characters on one line. Adding a name again replaces the program, which lets a test
    // change its behaviour midway.
    void add(const juce::String& name, const juce::String& body)
    {
        auto file = bin.getChildFile(name);
        // Plain line feeds are asked for explicitly: a carriage return after #!/bin/sh would be
        // taken as part of the interpreter's name.
        file.replaceWithText("#!/bin/sh\n"
                             "{ echo \"--- " +
                                 name + "\"; for a in \"$@\"; do echo \"$a\"; done; } >> '" +
                                 calls().getFullPathName() + "'\n" + body + "\n",
                             false, false, "\n");
        file.setExecutePermission(true);
    }
    /** Names id the default for web links in the user's MIME-apps file, installed. */
    void defaultBrowser(const juce::String& id)
    {
        mimeApps(config(), "[Default Applications]\nx-scheme-handler/http=" + id + "\n");
        install(share(), id);
    }
    // The name parameter is for the files of a particular desktop, such as gnome-mimeapps.list.
    static void mimeApps(const juce::File& folder, const juce::String& text,
                         const juce::String& name = "mimeapps.list")
    {
        folder.createDirectory();
        folder.getChildFile(name).replaceWithText(text, false, false, "\n");
    }
    // The bare header is enough here: these tests need the desktop file to exist, not to describe
    // a program.
    static void install(const juce::File& share, const juce::String& id)
    {
        share.getChildFile("applications").createDirectory();
        share.getChildFile("applications/" + id).replaceWithText("[Desktop Entry]\n");
    }

    juce::File config() const { return dir.getFile().getChildFile("config"); }
    juce::File share() const { return dir.getFile().getChildFile("share"); }
    juce::File calls() const { return bin.getChildFile("calls.txt"); }
    // Gives an empty list when no fake program has run. Empty lines are dropped, so an empty
    // argument would not show up here.
    juce::StringArray callLines() const
    {
        juce::StringArray lines;
        lines.addLines(calls().loadFileAsString().trimEnd());
        lines.removeEmptyStrings();
        return lines;
    }

    juce::TemporaryFile dir;
    juce::File bin;
    juce::String savedPath;

private:
    // A variable that a test changes has to be listed here, or it is not restored afterwards.
    static constexpr const char* kXdgVariables[] = { "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                                     "XDG_DATA_HOME", "XDG_DATA_DIRS",
                                                     "XDG_CURRENT_DESKTOP" };
    static void setXdg(const char* name, const juce::File& f)
    {
        ::setenv(name, f.getFullPathName().toRawUTF8(), 1);
    }
    juce::StringArray saved;
};

/** A process whose /proc comm is name (a copy of sleep), so a browser counts as running. */
struct RunningProcess
{
    // The copy is needed because comm comes from the name of the executed file. Linux cuts comm to
    // 15 characters, so a longer name would never match in isListed(). The wait ends after about 5
    // seconds even if the process has not appeared; the test's own checks then have to notice it.
    explicit RunningProcess(const juce::String& name)
    {
        folder.getFile().createDirectory();
        auto exe = folder.getFile().getChildFile(name);
        juce::File("/bin/sleep").copyFileTo(exe);
        exe.setExecutePermission(true);
        process.start(juce::StringArray{ exe.getFullPathName(), "30" });
        // On a loaded machine the exec can take a while: wait until the process is really
        // listed under its name, as the browser check will look for it.
        for (int i = 0; i < 500 && !isListed(name); ++i)
            juce::Thread::sleep(10);
    }
    // Looks at all processes of the machine, not only our children, so a real browser with that
    // name would count as well. A process that ends during the scan just reads as an empty name.
    static bool isListed(const juce::String& name)
    {
        for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*",
                                                               juce::File::findDirectories))
            if (entry.getFile().getChildFile("comm").loadFileAsString().trim() == name)
                return true;
        return false;
    }
    // Without this the sleep would go on for up to 30 seconds and make the browser look warm to a
    // later test.
    ~RunningProcess() { process.kill(); }
    juce::TemporaryFile folder;
    juce::ChildProcess process;
};

// The & and the $(...) would be split off or run if a shell ever interpreted the address; it has
// to arrive as one unchanged argument.
const juce::String kUrl = "https://example.test/login?x=1&y=$(touch /tmp/nope)";
} // namespace

// Ids are compared as a whole and with regard to case. Beta and dev channels count for some
// browsers, while Vivaldi counts only as vivaldi-stable; a suffix after .desktop or a capital
// letter is enough to fail. chromium.desktop itself is not in the family, so it takes the xdg-open
// route.
TEST(UrlOpener, ChromiumFamilyTable)
{
    struct Case
    {
        const char* id;
        bool chromium;
    } cases[] = {
        { "google-chrome.desktop", true },
        { "google-chrome-beta.desktop", true },
        { "brave-browser.desktop", true },
        { "microsoft-edge-dev.desktop", true },
        { "opera.desktop", true },
        { "vivaldi-stable.desktop", true },
        { "vivaldi-stable.desktop.old", false },
        { "vivaldi-snapshot.desktop", false },
        { "Google-chrome.desktop", false },
        { "firefox-esr.desktop", false },
        { "chromium.desktop", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(alc::urlopen::isChromiumFamily(c.id), c.chromium) << c.id;

    EXPECT_EQ(alc::urlopen::executableForDesktopId("google-chrome-beta.desktop"),
              "google-chrome-beta");
}

TEST(UrlOpener, ArgumentVectorsPerBrowserState)
{
    struct Case
    {
        const char* name;
        const char* defaultId;
        const char* runningProcess; // empty: no browser process
        // The complete record in order, so an extra program or a second opening of the page fails
        // the comparison too.
        juce::StringArray expectedCalls;
    };
    const Case cases[] = {
        { "cold chromium starts a new instance",
          "google-chrome-beta.desktop",
          "",
          { "--- google-chrome-beta", kUrl } },
        { "warm chromium goes through xdg-open",
          "google-chrome-beta.desktop",
          "chrome",
          { "--- xdg-open", kUrl } },
        { "other browser goes through xdg-open",
          "firefox-esr.desktop",
          "",
          { "--- xdg-open", kUrl } },
        { "vivaldi other than the stable id is not chromium",
          "vivaldi-snapshot.desktop",
          "",
          { "--- xdg-open", kUrl } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakePrograms fakes;
        fakes.defaultBrowser(c.defaultId);
        fakes.add("xdg-open", "exit 0");
        // Present in all cases, so where it is missing from the calls it was passed over by choice
        // and not because it could not be found.
        fakes.add("google-chrome-beta", "exit 0");
        // Null means a cold start. It lives for one case only, so its process is killed before the
        // next case looks for running browsers.
        std::unique_ptr<RunningProcess> running;
        if (juce::String(c.runningProcess).isNotEmpty())
            running = std::make_unique<RunningProcess>(c.runningProcess);

        LogCapture log;
        EXPECT_TRUE(alc::urlopen::openUrlBlocking(kUrl));
        EXPECT_EQ(fakes.callLines(), c.expectedCalls);

        const bool chromium = alc::urlopen::isChromiumFamily(c.defaultId);
        // The log line carries the length of the address and not the address itself. A running
        // browser only matters for the route when the default is of the Chromium family, but warm=
        // is checked in all cases.
        const auto start = juce::String("[LOGIN] open_url_native_start bundleId=") + c.defaultId +
                           " chromium=" + (chromium ? "true" : "false") +
                           " warm=" + (running ? "true" : "false") +
                           " urlLen=" + juce::String(kUrl.length());
        EXPECT_EQ(log.linesContaining(start).size(), 1) << log.text();
        EXPECT_EQ(log.linesContaining("[LOGIN] open_url_native_done ok=true").size(), 1);
    }
}

TEST(UrlOpener, FallsBackToPlainXdgOpenOnlyAfterAQuickFailure)
{
    {
        SCOPED_TRACE("no default browser");
        FakePrograms fakes;
        fakes.add("xdg-open", "exit 0");
        LogCapture log;
        EXPECT_TRUE(alc::urlopen::openUrlBlocking(kUrl));
        EXPECT_EQ(fakes.callLines(), (juce::StringArray{ "--- xdg-open", kUrl }));
        EXPECT_EQ(log.linesContaining("bundleId=(none) chromium=false warm=false").size(), 1);
    }
    {
        SCOPED_TRACE("browser-specific run fails, then the fallback fails too");
        FakePrograms fakes;
        fakes.defaultBrowser("brave-browser.desktop");
        // Exit code 3 arrives quickly and counts as a failure, so the same address is tried once
        // more through xdg-open. That fails too, and the result is false after exactly two runs.
        fakes.add("brave-browser", "exit 3");
        fakes.add("xdg-open", "exit 4");
        LogCapture log;
        EXPECT_FALSE(alc::urlopen::openUrlBlocking(kUrl));
        EXPECT_EQ(fakes.callLines(),
                  (juce::StringArray{ "--- brave-browser", kUrl, "--- xdg-open", kUrl }));
        EXPECT_EQ(log.linesContaining("[LOGIN] open_url_native_done ok=false").size(), 1);
    }
    {
        SCOPED_TRACE("cold chromium not installed");
        FakePrograms fakes;
        // No microsoft-edge program is added, so the direct start has nothing to run and leaves no
        // entry of its own. The case assumes that the machine has none on its PATH either.
        fakes.defaultBrowser("microsoft-edge.desktop");
        fakes.add("xdg-open", "exit 0");
        EXPECT_TRUE(alc::urlopen::openUrlBlocking(kUrl));
        EXPECT_EQ(fakes.callLines(), (juce::StringArray{ "--- xdg-open", kUrl }));
    }
}

// A browser's first start keeps xdg-open (or the browser itself) in the foreground for long:
// that is the page being opened, not a failure. It is opened once, left running, and is not
// our child (nothing of ours waits for it).
TEST(UrlOpener, ASlowStartOpensThePageOnceAndIsLeftRunning)
{
    // One id for each route: Firefox goes through xdg-open, and a cold Chrome is started directly.
    const juce::String cases[] = { "firefox-esr.desktop", "google-chrome.desktop" };
    for (const auto& id : cases)
    {
        SCOPED_TRACE(id);
        FakePrograms fakes;
        fakes.defaultBrowser(id);
        const auto pidFile = fakes.bin.getChildFile("pid");
        // $$ is the shell's process id, and exec keeps it, so the file names the sleep that stays
        // running.
        const auto slow = "echo $$ > '" + pidFile.getFullPathName() + "'; exec sleep 30";
        fakes.add("xdg-open", slow);
        fakes.add("google-chrome", slow);
        LogCapture log;
        EXPECT_TRUE(alc::urlopen::openUrlBlocking(kUrl));
        const auto calls = fakes.callLines();
        // Two lines are one run: the header and the address. A fallback after the slow start would
        // make it four.
        EXPECT_EQ(calls.size(), 2) << calls.joinIntoString("|");
        EXPECT_EQ(calls[1], kUrl);
        EXPECT_EQ(log.linesContaining("outcome=still_running").size(), 1) << log.text();

        const int pid = pidFile.loadFileAsString().trim().getIntValue();
        ASSERT_GT(pid, 0);
        // Signal 0 sends nothing and only asks whether the process exists.
        EXPECT_EQ(::kill(pid, 0), 0) << "the opener is left running";
        // The program name in this file stands in parentheses and may itself contain spaces or
        // parentheses, so the split starts after the last ") ". From there, field 0 is the state,
        // 1 the parent, 2 the process group and 3 the session. A session equal to the process's
        // own id means that it leads a session of its own.
        const auto stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
        const auto fields =
            juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(") ", false, false), " ", "");
        EXPECT_NE(fields[1].getIntValue(), (int)::getpid()) << "re-parented, not our child";
        EXPECT_EQ(fields[3].getIntValue(), pid) << "a session of its own";
        ::kill(pid, SIGKILL);
    }
}

TEST(UrlOpener, DefaultBrowserComesFromTheMimeAppsFilesWithoutStartingAProgram)
{
    struct Case
    {
        const char* name;
        std::function<void(FakePrograms&)> arrange;
        const char* expected;
    };
    const Case cases[] = {
        { "user file with a list: the first installed id",
          [](FakePrograms& f)
          {
              // a.desktop is installed but listed only under Added Associations, so it does not
              // count. In the default list gone.desktop is not installed, and firefox-esr.desktop
              // comes before b.desktop. The spaces around = and after ; must not become part of an
              // id.
              FakePrograms::mimeApps(f.config(),
                                     "[Added Associations]\nx-scheme-handler/http=a.desktop\n"
                                     "[Default Applications]\nx-scheme-handler/http = "
                                     "gone.desktop; firefox-esr.desktop;b.desktop\n");
              FakePrograms::install(f.share(), "firefox-esr.desktop");
              FakePrograms::install(f.share(), "a.desktop");
              FakePrograms::install(f.share(), "b.desktop");
          },
          "firefox-esr.desktop" },
        { "the user's choice wins over the system's, the desktop's file over the common one",
          [](FakePrograms& f)
          {
              ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
              FakePrograms::mimeApps(f.dir.getFile().getChildFile("etc-xdg"),
                                     "[Default Applications]\nx-scheme-handler/http=sys.desktop\n");
              FakePrograms::mimeApps(
                  f.config(), "[Default Applications]\nx-scheme-handler/http=user.desktop\n");
              FakePrograms::mimeApps(
                  f.config(), "[Default Applications]\nx-scheme-handler/http=gnome.desktop\n",
                  "gnome-mimeapps.list");
              // All three are installed, so only the order of the files can decide between them.
              // The desktop name GNOME is matched to its file in lower case.
              for (const char* id : { "sys.desktop", "user.desktop", "gnome.desktop" })
                  FakePrograms::install(f.share(), id);
          },
          "gnome.desktop" },
        { "nothing for http: https, then the system's data folder",
          [](FakePrograms& f)
          {
              // There is no entry for http anywhere in this case, and the file lies beside the
              // desktop files in the data folder instead of a config folder.
              FakePrograms::mimeApps(f.share().getChildFile("applications"),
                                     "[Default Applications]\nx-scheme-handler/https="
                                     "brave-browser.desktop\n");
              FakePrograms::install(f.share(), "brave-browser.desktop");
          },
          "brave-browser.desktop" },
        { "ids that are not plain desktop file names are skipped",
          [](FakePrograms& f)
          {
              FakePrograms::mimeApps(f.config(), "[Default Applications]\n"
                                                 "x-scheme-handler/http=../x.desktop;"
                                                 "not a browser;sh\n");
              // Installed on purpose: the id is refused because it lacks the .desktop ending, not
              // because its file is missing.
              FakePrograms::install(f.share(), "sh");
          },
          "" },
        { "no MIME-apps file", [](FakePrograms&) {}, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakePrograms fakes;
        // Runs after the constructor, so variables it changes are put back when fakes goes out of
        // scope.
        c.arrange(fakes);
        EXPECT_EQ(alc::getDefaultBrowserBundleId(), c.expected);
        // The fake xdg-settings from the constructor would leave an entry here if the lookup asked
        // it.
        EXPECT_TRUE(fakes.callLines().isEmpty()) << fakes.callLines().joinIntoString("|");
    }
}

TEST(UrlOpener, HostileDesktopFilesAndVariablesNeitherBlockNorReachJuceStrings)
{
    // The system's file always names a browser: whatever the user's file is, the lookup goes on
    // to it.
    const auto systemDefault = [](FakePrograms& f)
    {
        FakePrograms::mimeApps(f.dir.getFile().getChildFile("etc-xdg"),
                               "[Default Applications]\nx-scheme-handler/http=sys.desktop\n");
        FakePrograms::install(f.share(), "sys.desktop");
    };
    // Writes raw bytes with an explicit size, because the content may hold a NUL and need not be
    // valid text.
    const auto userFile = [](FakePrograms& f, const std::string& bytes)
    {
        f.config().createDirectory();
        f.config().getChildFile("mimeapps.list").replaceWithData(bytes.data(), bytes.size());
    };
    struct Case
    {
        const char* name;
        std::function<void(FakePrograms&)> arrange;
        const char* expected;
    };
    const Case cases[] = {
        { "bytes that are not UTF-8 (a cut sequence before a NUL)",
          [&](FakePrograms& f) { userFile(f, std::string("\xe9\x01\x00", 3)); }, "sys.desktop" },
        { "a line that is not UTF-8 is skipped, the next one counts",
          [&](FakePrograms& f)
          {
              // Only the bad line is lost: the next line of the same file still wins over the
              // system's default.
              userFile(f, "[Default Applications]\nx-scheme-handler/http=\xea\xea\xea.desktop\n"
                          "x-scheme-handler/http=user.desktop\n");
              FakePrograms::install(f.share(), "user.desktop");
          },
          "user.desktop" },
        { "a desktop name that is not UTF-8",
          [&](FakePrograms&) { ::setenv("XDG_CURRENT_DESKTOP", "\xff", 1); }, "sys.desktop" },
        { "a config folder that is not UTF-8",
          [&](FakePrograms&) { ::setenv("XDG_CONFIG_HOME", "/tmp/\xff", 1); }, "sys.desktop" },
        { "a named pipe in the file's place",
          [&](FakePrograms& f)
          {
              f.config().createDirectory();
              // Opening a pipe for reading normally blocks until somebody opens it for writing, so
              // a plain open would hang the lookup here.
              ASSERT_EQ(
                  ::mkfifo(f.config().getChildFile("mimeapps.list").getFullPathName().toRawUTF8(),
                           0644),
                  0);
          },
          "sys.desktop" },
        { "a link to /dev/zero in the file's place",
          [&](FakePrograms& f)
          {
              f.config().createDirectory();
              // Reading this to its end would never finish.
              ASSERT_TRUE(juce::File("/dev/zero")
                              .createSymbolicLink(f.config().getChildFile("mimeapps.list"), true));
          },
          "sys.desktop" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakePrograms fakes;
        systemDefault(fakes);
        c.arrange(fakes);
        juce::String found;
        const auto fifo = fakes.config().getChildFile("mimeapps.list").getFullPathName();
        // The lookup has 10 seconds. The last function can free a reader that is stuck on the pipe
        // by opening its other end.
        EXPECT_TRUE(alc::test::returnsWithin(
            std::chrono::seconds(10), [&] { found = alc::getDefaultBrowserBundleId(); },
            [&]
            {
                // Without O_NONBLOCK this open would itself wait for a reader. With it, a pipe
                // that nobody reads gives an error at once, which is why a negative descriptor is
                // accepted.
                const int fd = ::open(fifo.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }));
        EXPECT_EQ(found, c.expected);
        EXPECT_TRUE(fakes.callLines().isEmpty()) << fakes.callLines().joinIntoString("|");
    }
}

TEST(UrlOpener, TheOpenerThreadOpensQueuedLinksAndStopsOnShutdown)
{
    FakePrograms fakes;
    fakes.defaultBrowser("firefox-esr.desktop");
    fakes.add("xdg-open", "exit 0");
    LogCapture log;
    alc::openUrlAsync("https://example.test/1");
    alc::openUrlAsync("https://example.test/2");
    // Both links must be through before the record is read and before xdg-open is replaced below.
    ASSERT_TRUE(alc::urlopen::waitUntilIdle(20000));
    EXPECT_EQ(fakes.callLines(), (juce::StringArray{ "--- xdg-open", "https://example.test/1",
                                                     "--- xdg-open", "https://example.test/2" }));

    // Shutdown while a slow opener is watched: the watch ends, the opener is left alone, and
    // no fallback follows.
    const auto pidFile = fakes.bin.getChildFile("pid");
    fakes.add("xdg-open", "echo $$ > '" + pidFile.getFullPathName() + "'; exec sleep 30");
    alc::openUrlAsync("https://example.test/3");
    // Waits up to about 10 seconds for the script to write its id, so that the shutdown meets an
    // opener that has really started.
    for (int i = 0; i < 2000 && pidFile.loadFileAsString().trim().isEmpty(); ++i)
        juce::Thread::sleep(5);
    alc::urlopen::shutdown();
    EXPECT_EQ(log.linesContaining("outcome=cancelled").size(), 1) << log.text();
    // Three runs of two lines each; a fallback after the cancelled watch would add two more.
    EXPECT_EQ(fakes.callLines().size(), 6);
    const int pid = pidFile.loadFileAsString().trim().getIntValue();
    EXPECT_GT(pid, 0) << "the opener never started"; // kill(0, 0) would ask about our group
    EXPECT_TRUE(pid > 0 && ::kill(pid, 0) == 0) << "the opener itself goes on";
    // The test is needed before the signal as well: kill(0, SIGKILL) would end our own process
    // group.
    if (pid > 0)
        ::kill(pid, SIGKILL);

    // A stopped opener starts again for the next link.
    fakes.add("xdg-open", "exit 0");
    alc::openUrlAsync("https://example.test/4");
    // The opener has to be idle before fakes is destroyed, since that changes the environment in
    // which it looks for programs.
    ASSERT_TRUE(alc::urlopen::waitUntilIdle(20000));
    EXPECT_TRUE(fakes.callLines().contains("https://example.test/4"));
}

TEST(Spawn, TimeLimitsTerminateThenKill)
{
    alc::spawn::Options quick;
    // Short enough that both endless programs below are stopped well within the 2 seconds allowed
    // for the pair.
    quick.limits = { 10, 5, 100 };

    const auto sh = alc::spawn::findOnPath("sh");
    ASSERT_TRUE(sh.isNotEmpty());

    auto exited = alc::spawn::run(sh, { "-c", "exit 7" }, quick);
    EXPECT_EQ(exited.outcome, alc::spawn::Outcome::exited);
    EXPECT_EQ(exited.exitCode, 7);
    // Ending by itself is not yet success: the exit code has to be 0 as well.
    EXPECT_FALSE(exited.succeeded());

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    // exec puts sleep in the shell's place, so the request to terminate reaches sleep itself. It
    // obeys, and no kill is needed.
    auto terminated = alc::spawn::run(sh, { "-c", "exec sleep 30" }, quick);
    EXPECT_EQ(terminated.outcome, alc::spawn::Outcome::timedOut);
    EXPECT_FALSE(terminated.killed);

    // The empty trap makes the shell ignore TERM, so it keeps looping until it is killed, which
    // the killed flag reports.
    auto killed =
        alc::spawn::run(sh, { "-c", "trap '' TERM; while :; do sleep 0.05; done" }, quick);
    EXPECT_EQ(killed.outcome, alc::spawn::Outcome::timedOut);
    EXPECT_TRUE(killed.killed);
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - t0, 2000.0);

    // A program that cannot be started has an outcome of its own, distinct from one that ran and
    // returned an error code.
    EXPECT_EQ(alc::spawn::run("/nonexistent/program", {}, quick).outcome,
              alc::spawn::Outcome::notStarted);
}
