// The resource provider on its own: endpoints, interface files, fallback page and traversal.
#include "web/ResourceProvider.h"
#include "cache/TrackCache.h"
#include "support/HostileNames.h"
#include "support/LogCapture.h"
#include "web/FallbackPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace
{
using alc::ResourceProvider;

juce::String bodyText(const std::optional<ResourceProvider::Resource>& r)
{
    if (!r)
        return "<none>";
    return juce::String::fromUTF8(reinterpret_cast<const char*>(r->data.data()),
                                  (int)r->data.size());
}

// Builds the object a callback returns or a test expects. Properties keep the order of the list,
// and that matters because the endpoint tests compare formatted JSON text, not parsed values.
juce::var object(std::initializer_list<std::pair<const char*, juce::var>> props)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : props)
        o->setProperty(k, v);
    // The raw pointer becomes a juce::var here, which takes a counted reference and so frees the
    // object when the last copy goes.
    return o;
}

/** A fake plug-in bundle in a temporary folder: Some.vst3/Contents/x86_64-linux/Some.so. */
struct Bundle
{
    Bundle()
    {
        root = tmp.getFile();
        exe = root.getChildFile("Plugins/Some.vst3/Contents/x86_64-linux/Some.so");
        // Creating the file also creates the folders above it. The ui folder is left out on
        // purpose: each test that wants interface files makes its own, and the others see a bundle
        // without one.
        exe.create();
    }
    juce::File contentsUi() const
    {
        return root.getChildFile("Plugins/Some.vst3/Contents/Resources/ui");
    }
    juce::TemporaryFile tmp;
    juce::File root, exe;
};

class ResourceProviderTest : public ::testing::Test
{
protected:
    // The callbacks capture this and are called only while a test runs, so a test may change what
    // they return after the provider has been built.
    ResourceProviderTest() : provider(makeCallbacks(), bundle.exe)
    {
        // The cache folder is not part of the temporary bundle but one place shared by the tests,
        // so it is emptied before and after each one. Clips left by an earlier test would change
        // the ids and counts expected here.
        alc::TrackCache::getCacheDir().deleteRecursively();
    }
    ~ResourceProviderTest() override { alc::TrackCache::getCacheDir().deleteRecursively(); }

    ResourceProvider::Callbacks makeCallbacks()
    {
        ResourceProvider::Callbacks c;
        // Reads the member at the time of the call: a test that assigns peaks gets the new values
        // with its next request.
        c.getWaveformPeaksFn = [this] { return peaks; };
        c.getGlobalSettingsFn = [] {
            return object({ { "theme", "dark" }, { "onboardingCompleted", false } });
        };
        c.getSystemInfoFn = [] { return object({ { "os", "Linux" }, { "hostPid", 42 } }); };
        c.getPersistedStateFn = [] { return object({ { "at", "" }, { "isPlaying", true } }); };
        return c;
    }

    // Puts a placeholder at a path such as "t1/Pack/Pad_Am.als", where the first folder is the
    // track id. The content is no real clip, so whatever the endpoints find out about it has to
    // come from the path.
    static void addClip(const juce::String& relativePath)
    {
        auto f = alc::TrackCache::getCacheDir().getChildFile(relativePath);
        f.getParentDirectory().createDirectory();
        f.replaceWithText("clip");
    }

    std::vector<float> peaks;
    // Must stay declared before provider: members are initialised in declaration order, and the
    // provider's constructor is given bundle.exe.
    Bundle bundle;
    ResourceProvider provider;
};
} // namespace

TEST_F(ResourceProviderTest, JsonEndpointsAnswerTheCallbacksWhateverTheQuery)
{
    // The three paths differ in form as well as in endpoint: one carries a query, one is plain and
    // one lacks the leading slash.
    struct Case
    {
        const char* path;
        juce::var expected;
    } cases[] = {
        { "/api/system-info.json?v=3", object({ { "os", "Linux" }, { "hostPid", 42 } }) },
        { "/api/global-settings.json",
          object({ { "theme", "dark" }, { "onboardingCompleted", false } }) },
        { "api/persisted-state.json", object({ { "at", "" }, { "isPlaying", true } }) },
    };
    for (const auto& c : cases)
    {
        const auto r = provider.getResource(c.path);
        ASSERT_TRUE(r.has_value()) << c.path;
        EXPECT_EQ(r->mimeType, "application/json");
        // The arguments ask for multi-line output with at most 15 decimal places. As the text is
        // compared, a change of spacing or of property order fails here even when the values are
        // the same.
        EXPECT_EQ(bodyText(r), juce::JSON::toString(c.expected, false, 15)) << c.path;
    }
    // Endpoints are matched exactly; with a dot this is a (missing) file.
    EXPECT_FALSE(provider.getResource("/API/system-info.json").has_value());
}

TEST_F(ResourceProviderTest, WaveformPeaksBody)
{
    EXPECT_EQ(bodyText(provider.getResource("/api/waveform-peaks")), "[]");
    // JSON has no way to write NaN or infinity, so those two entries come out as a bare 0, while
    // finite values have six decimals: 0.5 gives 0.500000. The entries keep their places, so five
    // peaks give five numbers.
    peaks = { 0.5f, std::numeric_limits<float>::quiet_NaN(), -1.0f,
              std::numeric_limits<float>::infinity(), -0.25f };
    const auto r = provider.getResource("/api/waveform-peaks");
    EXPECT_EQ(bodyText(r), "[0.500000,0,-1.000000,0,-0.250000]");
    EXPECT_EQ(r->mimeType, "application/json");
}

TEST_F(ResourceProviderTest, CachedTrackEndpoints)
{
    alc::test::LogCapture log;
    EXPECT_EQ(bodyText(provider.getResource("/api/cached-track-ids")), "[]");
    EXPECT_EQ(bodyText(provider.getResource("/api/cached-tracks.json")), "[]");
    // With nothing cached this endpoint gives an empty object, not an empty array like the two
    // above, because it maps track ids to lists.
    const auto emptyTonalText =
        bodyText(provider.getResource("/api/cached-tracks-tonalities.json"));
    const auto emptyTonal = juce::JSON::parse(emptyTonalText);
    EXPECT_EQ(emptyTonalText, juce::JSON::toString(emptyTonal, false, 15));
    ASSERT_NE(emptyTonal.getDynamicObject(), nullptr);
    EXPECT_TRUE(emptyTonal.getDynamicObject()->getProperties().isEmpty());
    EXPECT_EQ(log
                  .linesContaining(juce::String::fromUTF8(
                      "[CACHE-DIAG] /api/cached-track-ids hit — returned 0 ids; sample: "))
                  .size(),
              1);
    EXPECT_EQ(
        log.linesContaining("[CACHE-DIAG] /api/cached-tracks-tonalities returned 0 tonal tracks")
            .size(),
        1);

    addClip("t1/Pack/Pad_C#m.alc");
    addClip("t1/Pack/Pad_Am.als");
    addClip("t2/track.alc"); // no tonality: listed as cached, absent from the tonalities
    addClip("t3/Pad_Dm.alc");
    addClip("t4/Samples/kick.wav");  // not cached
    addClip("t5/Top_Em.als");        // a Live Set at the top only: not cached, no tonalities
    addClip("t6/Pack/Lead_G#m.ALS"); // a Live Set in an element folder: cached

    log.mark();
    const auto ids = juce::JSON::parse(bodyText(provider.getResource("/api/cached-track-ids")));
    ASSERT_TRUE(ids.isArray());
    juce::StringArray idList;
    for (const auto& v : *ids.getArray())
        idList.add(v.toString());
    // The order in which tracks are listed is no part of the contract, so the ids are sorted
    // before they are compared.
    idList.sort(false);
    EXPECT_EQ(idList, (juce::StringArray{ "t1", "t2", "t3", "t6" }));

    const auto tonalText = bodyText(provider.getResource("/api/cached-tracks-tonalities.json"));
    const auto tonal = juce::JSON::parse(tonalText);
    // Written directly, it is still the text the framework's formatter gives.
    EXPECT_EQ(tonalText, juce::JSON::toString(tonal, false, 15));
    // Minor keys are numbered in semitones from A = 1, so Am is 1, C#m is 5, Dm is 6 and G#m is
    // 12. Track t1 has one clip in each of two keys and gets both numbers, the lower first, though
    // C#m was added first.
    EXPECT_EQ(juce::JSON::toString(tonal["t1"], true), "[1, 5]");
    EXPECT_EQ(juce::JSON::toString(tonal["t3"], true), "[6]");
    EXPECT_EQ(juce::JSON::toString(tonal["t6"], true), "[12]");
    EXPECT_FALSE(tonal.hasProperty("t2"));
    EXPECT_FALSE(tonal.hasProperty("t5"));
    // The line is matched only up to the "t" of the first sample id, since any of the four tracks
    // may come first.
    EXPECT_EQ(log.linesContaining(juce::String::fromUTF8("hit — returned 4 ids; sample: t")).size(),
              1);
    EXPECT_EQ(log.linesContaining("returned 3 tonal tracks").size(), 1);

    // The files' own account: the same tracks, each clip listed; a clip that is no gzip
    // document gives no sample and no tempo from inside, so nothing to play.
    const auto tracks =
        juce::JSON::parse(bodyText(provider.getResource("/api/cached-tracks.json")));
    ASSERT_TRUE(tracks.isArray());
    juce::StringArray listed;
    for (const auto& t : *tracks.getArray())
    {
        listed.add(t["id"].toString());
        for (const auto& e : *t["elements"].getArray())
            EXPECT_FALSE((bool)e["playable"]) << e["clip"].toString();
    }
    listed.sort(false);
    // Compared with the ids from the other endpoint rather than with a second literal list, so the
    // two must agree on what counts as cached.
    EXPECT_EQ(listed, idList);
    EXPECT_GE(log.linesContaining("[LIBRARY] clip unreadable").size(), 1);
}

TEST_F(ResourceProviderTest, CacheDiagnosticLineIsUtf8)
{
    provider.getResource("/api/cached-track-ids");
    // The log file is read straight from disk below, so lines still waiting to be written have to
    // reach it first.
    alc::DiagnosticLog::getInstance().flush();
    juce::MemoryBlock raw;
    alc::DiagnosticLog::getInstance().getLogFile().loadFileAsData(raw);
    EXPECT_TRUE(raw.toString().contains(juce::String::fromUTF8("hit \xe2\x80\x94 returned 0 ids")));
    // The check above compares decoded text; this one looks for the dash's three bytes, E2 80 94,
    // in the file itself, so a dash encoded twice would not match.
    const std::string bytes(static_cast<const char*>(raw.getData()), raw.getSize());
    EXPECT_NE(bytes.find("hit \xe2\x80\x94 returned"), std::string::npos);
}

TEST_F(ResourceProviderTest, DiagnosticsLogIsFlushedAndServedAsText)
{
    // Nothing is flushed here between writing the marker and asking for the log, so the marker can
    // appear only if the request brings the text up to date.
    alc::diagLogf("[TEST] marker-%d", 4711);
    const auto r = provider.getResource("/api/diagnostics-log");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->mimeType, "text/plain");
    EXPECT_TRUE(bodyText(r).contains("[TEST] marker-4711"));
}

TEST_F(ResourceProviderTest, FallbackPageWithoutAnInterfaceFolder)
{
    // The root, the empty path, the index page by name and a route without a dot must all give the
    // same built-in page.
    for (const char* path : { "/", "", "/index.html", "/library/pack-7" })
    {
        const auto r = provider.getResource(path);
        ASSERT_TRUE(r.has_value()) << path;
        EXPECT_EQ(r->mimeType, "text/html");
        // Pins the page's length in bytes; an edit to the page that changes its length needs a new
        // number here.
        EXPECT_EQ(r->data.size(), 2094u);
        EXPECT_EQ(bodyText(r), juce::String::fromUTF8(alc::getFallbackPageHtml()));
    }
    EXPECT_TRUE(bodyText(provider.getResource("/")).contains("/api/global-settings.json"));
    EXPECT_FALSE(provider.getResource("/missing.png").has_value());
}

TEST_F(ResourceProviderTest, InterfaceFilesRoutesAndTraversal)
{
    const auto ui = bundle.contentsUi();
    ui.getChildFile("index.html").create();
    ui.getChildFile("index.html").replaceWithText("<p>real page</p>");
    // Left empty, so its expected body is "" and not nullptr, which in the table below means not
    // found. The upper-case extension must still give image/jpeg.
    ui.getChildFile("assets/cover.JPG").create();
    ui.getChildFile("assets/app.js").replaceWithText("let x = 1;");
    bundle.root.getChildFile("Plugins/Some.vst3/Contents/secret.txt").replaceWithText("secret");

    // A path that names no servable file falls back to the index page if it has no dot, and is not
    // found if it has one. So "/settings/profile" gives the page and "/missing.css" gives nothing.
    // Dot segments are no reason to refuse by themselves: "/assets/../index.html" stays inside the
    // folder and is served.
    struct Case
    {
        const char* path;
        const char* body; // nullptr: not found
        const char* mime;
    } cases[] = {
        { "/", "<p>real page</p>", "text/html" },
        { "/settings/profile", "<p>real page</p>", "text/html" },
        { "/assets/app.js", "let x = 1;", "application/javascript" },
        { "/assets/cover.JPG", "", "image/jpeg" },
        { "/assets/../index.html", "<p>real page</p>", "text/html" },
        { "/../secret.txt", nullptr, nullptr },
        { "/assets/../../secret.txt", nullptr, nullptr },
        { "//etc/ld.so.conf", nullptr, nullptr },            // absolute: outside
        { "//etc/passwd", "<p>real page</p>", "text/html" }, // outside, and without a dot: a route
        { "/..", nullptr, nullptr },
        { "/missing.css", nullptr, nullptr },
        { "/assets", "<p>real page</p>", "text/html" }, // a folder is not a file
    };
    for (const auto& c : cases)
    {
        const auto r = provider.getResource(c.path);
        if (c.body == nullptr)
        {
            EXPECT_FALSE(r.has_value()) << c.path;
            continue;
        }
        // Has to be an assertion that stops the test, since the lines below read through the
        // optional.
        ASSERT_TRUE(r.has_value()) << c.path;
        EXPECT_EQ(bodyText(r), c.body) << c.path;
        EXPECT_EQ(r->mimeType, c.mime) << c.path;
    }
}

TEST_F(ResourceProviderTest, HostileRequestPathsServeNothingOutside)
{
    const auto ui = bundle.contentsUi();
    ASSERT_TRUE(ui.createDirectory());
    ui.getChildFile("index.html").replaceWithText("<p>real page</p>");
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    home.getChildFile(".profile").replaceWithText("home secret");

    std::vector<std::string> paths;
    // The kept reproducers: a stack overflow ("~" of a user that does not exist), an escape
    // that JUCE's dropping of a leading "/.." lets through, and bytes that are not UTF-8.
    for (const auto& file : juce::File(QUILO_SOURCE_DIR)
                                .getChildFile("tests/web/regressions")
                                .findChildFiles(juce::File::findFiles, false))
    {
        juce::MemoryBlock block;
        file.loadFileAsData(block);
        // Built from pointer and size because the reproducers are raw bytes, which may hold a zero
        // or be invalid UTF-8.
        paths.emplace_back(static_cast<const char*>(block.getData()), block.getSize());
    }
    // Without this check a moved or empty folder would leave the reproducers untried and the test
    // would still pass.
    ASSERT_GE(paths.size(), 4u);
    for (const auto& name : alc::test::hostileNames())
    {
        // Each name is tried at the top, below a folder and as a folder of its own leading to
        // ".profile".
        paths.push_back("/" + name);
        paths.push_back("/assets/" + name);
        paths.push_back("/" + name + "/.profile");
    }
    // JUCE reads a leading "~" as the home folder, so an escape would return "home secret" and
    // fail the body check below.
    paths.push_back("/~/.profile");

    for (const auto& path : paths)
    {
        SCOPED_TRACE(alc::test::shown(path));
        const auto r = provider.getResource(alc::test::fromBytes(path));
        // Not found, or the page itself for a path without a dot; never anything else.
        if (r.has_value())
        {
            EXPECT_EQ(bodyText(r), "<p>real page</p>");
        }
        // Refused even where the request above was answered: that answer is the index page given
        // for a route, never a file found under the hostile path.
        EXPECT_FALSE(provider.loadUiFile(alc::test::fromBytes(path)).has_value());
    }
}

TEST_F(ResourceProviderTest, OnlyRegularFilesInsideTheFolderAreServed)
{
    const auto ui = bundle.contentsUi();
    ASSERT_TRUE(ui.getChildFile("assets").createDirectory());
    ui.getChildFile("index.html").replaceWithText("<p>real page</p>");
    const auto outside = bundle.root.getChildFile("outside.js");
    outside.replaceWithText("secret");
    // The link lies inside the folder but its target does not, so it must be refused. The alias
    // made below leads to a folder inside and is followed: where a link ends decides, not that it
    // is one.
    ASSERT_TRUE(outside.createSymbolicLink(ui.getChildFile("leak.js"), true));
    ui.getChildFile("assets/app.js").replaceWithText("let x = 1;");
    ASSERT_TRUE(ui.getChildFile("assets").createSymbolicLink(ui.getChildFile("alias"), true));
    // A named pipe: opening it for reading would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo(ui.getChildFile("pipe.js").getFullPathName().toRawUTF8(), 0600), 0);
    // This pipe has no dot in its name, so the request falls through to the index page, whereas
    // "/pipe.js" is not found. Neither request may open its pipe.
    ASSERT_EQ(::mkfifo(ui.getChildFile("route").getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_FALSE(provider.getResource("/pipe.js").has_value());
    EXPECT_EQ(bodyText(provider.getResource("/route")), "<p>real page</p>");
    EXPECT_FALSE(provider.getResource("/leak.js").has_value());
    EXPECT_EQ(bodyText(provider.getResource("/alias/app.js")), "let x = 1;");
}

TEST(ResourceProviderDir, CandidatesInOrder)
{
    Bundle bundle;
    ResourceProvider provider({}, bundle.exe);
    const auto second = bundle.root.getChildFile("Resources/ui");        // five levels up
    const auto third = bundle.root.getChildFile("Plugins/Resources/ui"); // four levels up

    // The folders are looked up again at each call, so one provider gives new answers as they
    // appear.
    EXPECT_EQ(provider.getUiResourceDir(), bundle.contentsUi()); // none exists: the first
    // The folders are made from the lowest priority to the highest, so each new one has to take
    // over from the one before. Made the other way round, the first would win throughout and the
    // order of the rest would go unproved.
    third.createDirectory();
    EXPECT_EQ(provider.getUiResourceDir(), third);
    second.createDirectory();
    EXPECT_EQ(provider.getUiResourceDir(), second);
    bundle.contentsUi().createDirectory();
    EXPECT_EQ(provider.getUiResourceDir(), bundle.contentsUi());
}
