// The plug-in's editor in the life of a host that is not our own test host: real web-view
// helpers on a private Xvfb, the built VST3 in JUCE's hosting code, a page of our own that
// reports to a loopback server which page is up and that it still runs.
//   - two editors at once: each has its own helper and page, and closing one leaves the other
//     working;
//   - a host that reaps every child itself (waitpid(-1) in its SIGCHLD handler): closing the
//     editor does not wait for a helper that is already reaped, and the next opening gets a
//     working helper;
//   - a GTK host: a GTK 3 toplevel is the parent of the plug-in's window; the editor opens and
//     paints there and closes, and the host goes on;
//   - a desktop that sets only the Xft.dpi resource: the page keeps the size of its window.
// Each case runs in a process of its own (the reaping handler is process-wide).
#include "HostSession.h"
#include "support/BuiltBundle.h"
#include "support/LoopbackHttpServer.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <map>
#include <set>
#include <sys/wait.h>

using quilo::host::HostSession;

namespace
{
bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && juce::String(display) != ":4095";
}

/** A bundle whose ui folder is the life page; the other resources link to the built ones. */
juce::File makeLifeBundle(const juce::File& where, const juce::String& serverUrl)
{
    // QUILO_TEST_BUNDLE: another build's bundle (to see the cases fail on older code).
    const char* other = std::getenv("QUILO_TEST_BUNDLE");
    const auto built = other != nullptr ? juce::File(other) : alc::test::findBuiltBundle();
    const auto bundle = alc::test::makeBundleWithoutUi(built, where);
    const auto ui = bundle.getChildFile("Contents/Resources/ui");
    juce::File(QUILO_SOURCE_DIR).getChildFile("tests/host/life-ui").copyDirectoryTo(ui);
    ui.getChildFile("life-config.json").replaceWithText("{\"server\": \"" + serverUrl + "\"}");
    return bundle;
}

/** GTK's pending events too, when a GTK window is in play. */
bool pumpGtk = false;

template <typename Predicate>
bool dispatchUntil(Predicate&& done, std::chrono::milliseconds timeout = alc::test::kPatientWait)
{
    return alc::test::waitUntil(
        [&]
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
            while (pumpGtk && gtk_events_pending())
                gtk_main_iteration_do(FALSE);
            return done();
        },
        timeout);
}

/** The pages that said they are up, by their id. */
std::set<std::string> pagesUp(const alc::test::LoopbackHttpServer& server)
{
    std::set<std::string> pages;
    for (const auto& request : server.requestsFor("/life/up"))
        pages.insert(request.target.substr(request.target.find("page=") + 5));
    return pages;
}

int ticksOf(const alc::test::LoopbackHttpServer& server, const std::string& page)
{
    int n = 0;
    for (const auto& request : server.requestsFor("/life/tick"))
        n += request.target.find("page=" + page) != std::string::npos ? 1 : 0;
    return n;
}

std::vector<int> childrenOf(int pid)
{
    std::vector<int> children;
    for (const auto& task :
         juce::RangedDirectoryIterator(juce::File("/proc/" + juce::String(pid) + "/task"), false,
                                       "*", juce::File::findDirectories))
        for (const auto& token : juce::StringArray::fromTokens(
                 task.getFile().getChildFile("children").loadFileAsString(), " \n", ""))
            if (token.getIntValue() > 0)
                children.push_back(token.getIntValue());
    return children;
}

/** This process's web-view helpers that run WebKit's two processes. */
std::set<int> readyHelpers()
{
    std::set<int> helpers;
    for (const int child : childrenOf(::getpid()))
        if (juce::File("/proc/" + juce::String(child) + "/cmdline")
                .loadFileAsString()
                .contains("juce_linux_subprocess") &&
            childrenOf(child).size() >= 2)
            helpers.insert(child);
    return helpers;
}

struct Fixture
{
    juce::TemporaryFile workHolder;
    alc::test::LoopbackHttpServer server;
    juce::File bundle;

    Fixture()
    {
        workHolder.getFile().createDirectory();
        server.route("/life/up", 204, juce::MemoryBlock());
        server.route("/life/tick", 204, juce::MemoryBlock());
        bundle = makeLifeBundle(workHolder.getFile(), server.url(""));
    }

    /** One per process: the host keeps the plug-in's module loaded, and the module finds its
        page next to the file it was first loaded from. */
    static Fixture& get()
    {
        static Fixture fixture;
        return fixture;
    }

    /** The id of a page that came up and is not among seen (added to it), or empty. */
    std::string waitForNewPage(std::set<std::string>& seen)
    {
        std::string page;
        dispatchUntil(
            [&]
            {
                for (const auto& up : pagesUp(server))
                    if (seen.count(up) == 0)
                        page = up;
                return !page.empty();
            });
        if (!page.empty())
            seen.insert(page);
        return page;
    }

    std::unique_ptr<HostSession> load()
    {
        juce::String error;
        auto session = HostSession::load(bundle, 48000.0, 512, error);
        EXPECT_NE(session, nullptr) << error;
        return session;
    }

    /** Ticks of page grow by a few while the test waits for them. */
    bool keepsTicking(const std::string& page)
    {
        const int before = ticksOf(server, page);
        return dispatchUntil([&] { return ticksOf(server, page) >= before + 5; });
    }
};

/** Key presses that reach windows of the host, as a host's X client sees them. */
class KeyWatch
{
public:
    KeyWatch() : display(XOpenDisplay(nullptr)) {}
    ~KeyWatch()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    void watch(juce::Component& editor)
    {
        const auto window = (Window)(juce::pointer_sized_uint)editor.getPeer()->getNativeHandle();
        XSelectInput(display, window, KeyPressMask);
        XSync(display, False);
    }
    /** Presses delivered to window so far. */
    int pressesOn(juce::Component& editor)
    {
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress)
                ++presses[event.xkey.window];
        }
        return presses[(Window)(juce::pointer_sized_uint)editor.getPeer()->getNativeHandle()];
    }

private:
    Display* display;
    std::map<Window, int> presses;
};

std::unique_ptr<juce::AudioProcessorEditor> openEditor(HostSession& session, int x,
                                                       void* parent = nullptr)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(session.getPlugin().createEditorIfNeeded());
    if (editor == nullptr)
        return editor;
    editor->setTopLeftPosition(x, 0);
    editor->addToDesktop(0, parent);
    editor->setVisible(true);
    return editor;
}

} // namespace

TEST(EditorLife, TwoEditorsEachHaveTheirOwnHelperAndPageAndOutliveEachOther)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs a display (run under tests/e2e/with-xvfb.sh)";
    auto& f = Fixture::get();
    auto first = f.load(), second = f.load();
    ASSERT_TRUE(first && second);
    auto seen = pagesUp(f.server);

    auto a = openEditor(*first, 0);
    ASSERT_NE(a, nullptr);
    const auto pageA = f.waitForNewPage(seen);
    ASSERT_FALSE(pageA.empty());
    auto b = openEditor(*second, 600);
    ASSERT_NE(b, nullptr);
    const auto pageB = f.waitForNewPage(seen);
    ASSERT_FALSE(pageB.empty());

    KeyWatch keys;
    keys.watch(*a);
    keys.watch(*b);

    // Two pages in two helpers, both running, and the keys each hands on reach its own host
    // window.
    ASSERT_TRUE(dispatchUntil([&] { return readyHelpers().size() >= 2; }))
        << readyHelpers().size() << " helpers";
    EXPECT_TRUE(f.keepsTicking(pageA));
    EXPECT_TRUE(f.keepsTicking(pageB));
    EXPECT_TRUE(dispatchUntil([&] { return keys.pressesOn(*a) >= 5 && keys.pressesOn(*b) >= 5; }))
        << keys.pressesOn(*a) << " and " << keys.pressesOn(*b) << " keys reached the host";

    // The first closes: its page stops, the second's goes on, its keys too.
    a.reset();
    EXPECT_TRUE(f.keepsTicking(pageB)); // meanwhile any request still on its way lands
    const int lastOfA = ticksOf(f.server, pageA);
    EXPECT_TRUE(f.keepsTicking(pageB));
    EXPECT_EQ(ticksOf(f.server, pageA), lastOfA) << "the closed editor's page still runs";
    const int keysOfB = keys.pressesOn(*b);
    EXPECT_TRUE(dispatchUntil([&] { return keys.pressesOn(*b) >= keysOfB + 5; }))
        << "keys of the editor left open no longer reach the host";

    // And opens again beside it: a page of its own again.
    a = openEditor(*first, 0);
    const auto again = f.waitForNewPage(seen);
    ASSERT_FALSE(again.empty());
    EXPECT_TRUE(f.keepsTicking(again));
    EXPECT_TRUE(f.keepsTicking(pageB));
    b.reset();
    a.reset();
}

namespace
{
std::atomic<int> reaped{ 0 };

/** As hosts that reap every child in their SIGCHLD handler, whoever started it. */
void reapEveryChild(int)
{
    const int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0)
        ++reaped;
    errno = saved;
}
} // namespace

TEST(EditorLife, AHostThatReapsEveryChildClosesWithoutWaitingAndOpensAgain)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs a display (run under tests/e2e/with-xvfb.sh)";
    struct sigaction action
    {
    };
    action.sa_handler = reapEveryChild;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &action, nullptr), 0);

    auto& f = Fixture::get();
    auto session = f.load();
    ASSERT_NE(session, nullptr);
    auto seen = pagesUp(f.server);
    for (int round = 0; round < 3; ++round)
    {
        auto editor = openEditor(*session, 0);
        ASSERT_NE(editor, nullptr);
        const auto page = f.waitForNewPage(seen);
        ASSERT_FALSE(page.empty()) << "round " << round << ": no page";
        EXPECT_TRUE(f.keepsTicking(page)) << "round " << round;

        // The helper this editor ends is reaped by the handler before the editor's own wait:
        // the wait must take that as an exit, not as a helper still running (which cost a
        // second and a kill of a pid that was no longer ours).
        const auto start = std::chrono::steady_clock::now();
        editor.reset();
        const double closeMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        // Under 1 s: the old wait took its whole second (then signalled) every time.
        EXPECT_LT(closeMs, 900.0) << "round " << round;
        std::cout << "round " << round << ": close " << closeMs << " ms" << std::endl;
    }
    EXPECT_GT(reaped.load(), 0) << "the handler reaped nothing: the test shows nothing";
    session.reset();
    ::signal(SIGCHLD, SIG_DFL);
}

namespace
{
/** Pixels of the page's colour in the rectangle of the root window. */
int pagePixels(Display* display, int x, int y, int w, int h)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, (unsigned)w, (unsigned)h,
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    int n = 0;
    for (int j = 0; j < h; j += 4)
        for (int i = 0; i < w; i += 4)
            n += XGetPixel(image, i, j) == 0x20a040 ? 1 : 0;
    XDestroyImage(image);
    return n;
}
} // namespace

TEST(EditorLife, AGtkToplevelHostsTheEditorThatPaintsAndClosesCleanly)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs a display (run under tests/e2e/with-xvfb.sh)";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    pumpGtk = true;
    auto& f = Fixture::get();
    auto session = f.load();
    ASSERT_NE(session, nullptr);
    auto seen = pagesUp(f.server);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 800);
    gtk_window_move(GTK_WINDOW(window), 100, 50);
    gtk_widget_show_all(window);
    ASSERT_TRUE(dispatchUntil([&] { return gtk_widget_get_mapped(window); }));
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());

    for (int round = 0; round < 2; ++round)
    {
        auto editor = openEditor(*session, 0, reinterpret_cast<void*>(xid));
        ASSERT_NE(editor, nullptr);
        const auto opened = std::chrono::steady_clock::now();
        const auto sinceOpened = [&]
        {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             opened)
                .count();
        };
        ASSERT_FALSE(f.waitForNewPage(seen).empty()) << "round " << round << ": no page";
        std::cout << "round " << round << ": page up after " << sinceOpened() << " ms" << std::endl;

        // The page paints inside the GTK window, at the editor's place in it.
        int wx = 0, wy = 0;
        Window child = 0;
        XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &wx, &wy, &child);
        const int w = juce::jmin(editor->getWidth(), 1000),
                  h = juce::jmin(editor->getHeight(), 800);
        EXPECT_TRUE(dispatchUntil([&] { return pagePixels(display, wx, wy, w, h) > 100; }))
            << "round " << round << ": the page does not show in the GTK window";

        std::cout << "round " << round << ": painted after " << sinceOpened() << " ms" << std::endl;
        editor.reset();
        // The host's window and its event loop go on: it still answers and is mapped.
        EXPECT_TRUE(dispatchUntil([&] { return pagePixels(display, wx, wy, w, h) == 0; }))
            << "round " << round << ": the page stays on the screen after the editor closed";
        std::cout << "round " << round << ": cleared after " << sinceOpened() << " ms" << std::endl;
        EXPECT_TRUE(gtk_widget_get_mapped(window));
        XWindowAttributes attributes{};
        EXPECT_NE(XGetWindowAttributes(display, xid, &attributes), 0);
    }

    gtk_widget_destroy(window);
    dispatchUntil([] { return false; }, std::chrono::milliseconds(200));
    session.reset();
    pumpGtk = false;
}

namespace
{
/** Pixels of the colour along row y of the root window, from x 0 to width. */
int pixelsInRow(Display* display, int y, int width, unsigned long colour)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, y, (unsigned)width, 1,
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    int n = 0;
    for (int i = 0; i < width; ++i)
        n += XGetPixel(image, i, 0) == colour ? 1 : 0;
    XDestroyImage(image);
    return n;
}
} // namespace

TEST(EditorLife, WithOnlyXftDpiSetThePageKeepsTheSizeOfItsWindow)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs a display (run under tests/e2e/with-xvfb.sh)";
    // As `xrdb -merge` with "Xft.dpi: 192" does: the helper's GTK takes its text resolution from
    // it, and WebKit zooms the whole page by 192/96, while the window keeps its size.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const std::string resources = "Xft.dpi:\t192\n";
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                    (int)resources.size());
    XSync(display, False);

    auto& f = Fixture::get();
    auto session = f.load();
    ASSERT_NE(session, nullptr);
    auto seen = pagesUp(f.server);
    auto editor = openEditor(*session, 0);
    ASSERT_NE(editor, nullptr);
    ASSERT_FALSE(f.waitForNewPage(seen).empty());

    // The page's 300-pixel bar is 300 pixels on the screen, not 600 cut off at the window's edge.
    const int width = editor->getWidth();
    int bar = 0;
    EXPECT_TRUE(dispatchUntil(
        [&]
        {
            bar = pixelsInRow(display, 10, width, 0xd03050);
            return bar >= 298 && bar <= 302;
        },
        std::chrono::milliseconds(20000)))
        << bar << " pixels of the bar in a window " << width << " wide";
    editor.reset();
    XDeleteProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER);
    XCloseDisplay(display);
    session.reset();
}
