#include "library/LibraryScanner.h"
#include "LibraryFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using alc::Library;
using alc::LibraryScanner;
using alc::test::TempFolder;

namespace
{
// The worked example: one pack with marker files, a cover, an element folder with Samples/,
// a loose clip and renders (one of them a pack-level render), beside three folders that are
// not packs.
void buildWorkedExample(const TempFolder& lib)
{
    const std::string p = "Sunrise_Am_124_1_0/";
    lib.touch(p + "_Genre_Deep_House.txt");
    lib.touch(p + "_Author_Studio_Nine.txt");
    lib.touch(p + "_Checked_by_QA_Desk.txt");
    lib.touch(p + "Sunrise_Am_124_1_0_Cover/front.jpg");
    const std::string clip = "Sunrise_Bass_Rolling_Sub_Fm_124_Operator";
    lib.touch(p + "Sunrise_Am_124_1_0_alc/" + clip + "/" + clip + ".alc");
    lib.mkdirs(p + "Sunrise_Am_124_1_0_alc/" + clip + "/Samples");
    lib.touch(p + "Sunrise_Am_124_1_0_alc/Sunrise_Drums_Top_Loop_Drum_Rack.alc");
    lib.touch(p + "Sunrise_Am_124_1_0_Render/" + clip + "_124.ogg");
    lib.touch(p + "Sunrise_Am_124_1_0_Render/" + clip + "_128.ogg");
    lib.touch(p + "Sunrise_Am_124_1_0_Render/Sunrise_Drums_Top_Loop_Drum_Rack_124.ogg");
    lib.touch(p + "Sunrise_Am_124_1_0_Render/Sunrise_Am_124_1_0_124.ogg");

    lib.touch(".cache/Hidden_Am_124_1_0/x.txt");
    lib.mkdirs("Readme_1_0");
    lib.mkdirs("Loops_Am_1_0");
    lib.touch("Loose_Am_124_1_0"); // a file, not a folder
}

std::vector<std::string> packIds(const Library& library)
{
    std::vector<std::string> ids;
    for (const auto& pack : library.packs)
        ids.push_back(pack.id);
    return ids;
}

std::vector<std::string> elementNames(const alc::Pack& pack)
{
    std::vector<std::string> names;
    for (const auto& element : pack.elements)
        names.push_back(element.name);
    return names;
}

const alc::Pack* findPack(const Library& library, const std::string& id)
{
    for (const auto& pack : library.packs)
        if (pack.id == id)
            return &pack;
    return nullptr;
}
} // namespace

TEST(LibraryScanner, WorkedExampleGivesThisJson)
{
    TempFolder lib;
    buildWorkedExample(lib);

    LibraryScanner scanner;
    const auto library = scanner.scan(lib.path());
    const auto p = lib.path("Sunrise_Am_124_1_0");
    const auto clip = std::string("Sunrise_Bass_Rolling_Sub_Fm_124_Operator");

    // The writer's multi-line layout: two-blank indents, CR LF line ends, and an empty
    // object as "{", a line end, the indent and "}".
    const std::string expected =
        std::string() + "{\r\n" + "  \"rootPath\": \"" + lib.path() + "\",\r\n" +
        "  \"packs\": [\r\n" + "    {\r\n" + "      \"id\": \"Sunrise_Am_124_1_0\",\r\n" +
        "      \"name\": \"Sunrise\",\r\n" + "      \"key\": \"Am\",\r\n" +
        "      \"bpm\": 124,\r\n" + "      \"version\": \"1.0\",\r\n" +
        "      \"author\": \"Studio Nine\",\r\n" + "      \"checkedBy\": \"QA Desk\",\r\n" +
        "      \"genre\": \"Deep House\",\r\n" + "      \"coverPath\": \"" + p +
        "/Sunrise_Am_124_1_0_Cover/front.jpg\",\r\n" + "      \"elements\": [\r\n" +
        "        {\r\n" + "          \"name\": \"" + clip + "\",\r\n" +
        "          \"category\": \"Bass\",\r\n" +
        "          \"subcategory\": \"Rolling Sub\",\r\n" + "          \"key\": \"Fm\",\r\n" +
        "          \"bpm\": 124,\r\n" + "          \"device\": \"Operator\",\r\n" +
        "          \"hasProjectFolder\": true,\r\n" + "          \"alcPath\": \"" + p +
        "/Sunrise_Am_124_1_0_alc/" + clip + "/" + clip + ".alc\",\r\n" +
        "          \"renders\": {\r\n" + "            \"124\": \"" + p +
        "/Sunrise_Am_124_1_0_Render/" + clip + "_124.ogg\",\r\n" + "            \"128\": \"" + p +
        "/Sunrise_Am_124_1_0_Render/" + clip + "_128.ogg\"\r\n" + "          }\r\n" +
        "        },\r\n" + "        {\r\n" +
        "          \"name\": \"Sunrise_Drums_Top_Loop_Drum_Rack\",\r\n" +
        "          \"category\": \"Drums\",\r\n" + "          \"subcategory\": \"Top Loop\",\r\n" +
        "          \"key\": null,\r\n" + "          \"bpm\": 0,\r\n" +
        "          \"device\": \"Drum Rack\",\r\n" + "          \"hasProjectFolder\": false,\r\n" +
        "          \"alcPath\": \"" + p +
        "/Sunrise_Am_124_1_0_alc/Sunrise_Drums_Top_Loop_Drum_Rack.alc\",\r\n" +
        "          \"renders\": {\r\n" + "            \"124\": \"" + p +
        "/Sunrise_Am_124_1_0_Render/Sunrise_Drums_Top_Loop_Drum_Rack_124.ogg\"\r\n" +
        "          }\r\n" + "        }\r\n" + "      ]\r\n" + "    }\r\n" + "  ]\r\n" + "}";
    EXPECT_EQ(LibraryScanner::toJson(library), expected);
}

TEST(LibraryScanner, RootThatIsNoFolderGivesNoPacks)
{
    TempFolder lib;
    const auto file = lib.touch("Library");
    const std::string roots[] = { lib.path("missing"), file, "", "relative/Library",
                                  lib.path() + "/\xff\xfe" };
    for (const auto& root : roots)
    {
        const auto library = LibraryScanner().scan(root);
        EXPECT_EQ(library.rootPath, root);
        EXPECT_TRUE(library.packs.empty()) << root;
    }
}

TEST(LibraryScanner, PacksAreSortedByNameInByteOrder)
{
    TempFolder lib;
    for (const char* folder : { "beta_120_1_0", "Alpha_120_1_0", "Zed_120_1_0", "alpha_120_1_0" })
        lib.mkdirs(folder);
    // A trailing slash on the root changes no path.
    const auto library = LibraryScanner().scan(lib.path() + "/");
    EXPECT_EQ(packIds(library), (std::vector<std::string>{ "Alpha_120_1_0", "Zed_120_1_0",
                                                           "alpha_120_1_0", "beta_120_1_0" }));
    EXPECT_EQ(library.packs[0].elements.size(), 0u);
    EXPECT_EQ(library.packs[0].coverPath, "");
}

TEST(LibraryScanner, MarkerFilesAndCover)
{
    TempFolder lib;
    const std::string p = "Dusk_120_1_0/";
    lib.touch(p + "_Genre_House.TXT");    // pattern is case-insensitive, the name rule not
    lib.touch(p + "_Checked_By_QA.txt");  // only a lower-case "by " is removed
    lib.touch(p + "Author_Nobody.txt");   // no leading underscore
    lib.touch(p + "_Mood_Dark.txt");      // unknown key
    lib.touch(p + "_Author_Someone.md");  // not a marker file
    lib.mkdirs(p + "_Author_Folder.txt"); // a folder, not a file
    lib.touch(p + "Dusk_120_1_0_Cover/notes.txt");
    lib.touch(p + "Dusk_120_1_0_Cover/jpg");
    lib.touch(p + "Dusk_120_1_0_Cover/Cover.PNG");

    const auto library = LibraryScanner().scan(lib.path());
    ASSERT_EQ(library.packs.size(), 1u);
    const auto& pack = library.packs[0];
    EXPECT_EQ(pack.genre, "House.TXT");
    EXPECT_EQ(pack.checkedBy, "By QA");
    EXPECT_EQ(pack.author, "");
    EXPECT_EQ(pack.coverPath, lib.path(p + "Dusk_120_1_0_Cover/Cover.PNG"));
    EXPECT_FALSE(pack.key.has_value());
    EXPECT_EQ(pack.bpm, 120);

    // The scanner's members work on their own too.
    LibraryScanner scanner;
    const juce::File packFolder(lib.path("Dusk_120_1_0"));
    EXPECT_EQ(scanner.findCover(packFolder, "Other"), "");
    EXPECT_FALSE(scanner.parsePack(juce::File(lib.path("Readme_1_0"))).has_value());
    alc::Pack fresh;
    scanner.readMetadata(packFolder, fresh);
    EXPECT_EQ(fresh.genre, "House.TXT");
}

TEST(LibraryScanner, ElementFoldersAndLooseClips)
{
    TempFolder lib;
    const std::string c = "Kit_Am_120_1_0/Kit_Am_120_1_0_alc/";
    lib.touch(c + "Empty/readme.txt");     // no clip file: nothing
    lib.touch(c + "Two/Bass_One_120.alc"); // several clips: only one is taken
    lib.touch(c + "Two/Bass_Two_120.alc");
    lib.touch(c + "Upper/Vox_Shout.ALC");    // pattern ignores case
    lib.touch(c + ".hidden/Vox_Hidden.alc"); // hidden element folders are skipped
    lib.touch(c + "DupA/Perc_Same.alc");     // two folders, same clip name: both
    lib.touch(c + "DupB/Perc_Same.alc");
    lib.touch(c + "Perc_Same.alc");          // loose clip already seen: not added
    lib.touch(c + ".Kick_Hidden_Loose.alc"); // hidden loose clips are kept
    lib.touch(c + ".alc");                   // no name to list it under
    lib.touch(c + "Synth_Lead.alc.bak");
    lib.mkdirs(c + "Folder_Named.alc"); // a folder is not a loose clip
    ASSERT_EQ(::mkfifo(lib.path(c + "FX_Pipe.alc").c_str(), 0644), 0); // never opened

    const auto library = LibraryScanner().scan(lib.path());
    ASSERT_EQ(library.packs.size(), 1u);
    const auto names = elementNames(library.packs[0]);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], ".Kick_Hidden_Loose");
    EXPECT_TRUE(names[1] == "Bass_One_120" || names[1] == "Bass_Two_120") << names[1];
    EXPECT_EQ(names[2], "Perc_Same");
    EXPECT_EQ(names[3], "Perc_Same");
    EXPECT_EQ(names[4], "Vox_Shout");
    for (const auto& e : library.packs[0].elements)
    {
        EXPECT_FALSE(e.hasProjectFolder);
        EXPECT_EQ(e.alcPath.rfind(lib.path(c), 0), 0u) << e.alcPath;
    }
    EXPECT_EQ(library.packs[0].elements[0].category, ""); // ".Kick" is no category word
    EXPECT_EQ(library.packs[0].elements[0].subcategory, ".Kick Hidden Loose");
}

TEST(LibraryScanner, RendersAttachByBaseNameAndTempo)
{
    TempFolder lib;
    const std::string p = "Kit_Am_120_1_0/";
    lib.touch(p + "Kit_Am_120_1_0_alc/A/Bass_Sub.alc");
    lib.touch(p + "Kit_Am_120_1_0_alc/B/Bass_Sub.alc");
    const std::string r = p + "Kit_Am_120_1_0_Render/";
    for (const char* file :
         { "Bass_Sub_90.ogg", "Bass_Sub_128.ogg", "Bass_Sub_100.OGG", "Bass_Sub_0100.ogg",
           "Bass_Sub_100.ogg", "Bass_Sub_v2.ogg", "Bass_Sub_99999999999.ogg", "Bass_Sub_110.wav",
           "Kit_Am_120_1_0_120.ogg", "Other_Clip_120.ogg" })
        lib.touch(r + file);

    const auto library = LibraryScanner().scan(lib.path());
    ASSERT_EQ(library.packs.size(), 1u);
    const auto& elements = library.packs[0].elements;
    ASSERT_EQ(elements.size(), 2u);

    // The first of two equally named elements gets the renders.
    const auto& renders = elements[0].renders;
    std::vector<int> tempos;
    for (const auto& [tempo, path] : renders)
        tempos.push_back(tempo);
    EXPECT_EQ(tempos, (std::vector<int>{ 90, 100, 128 }));
    // Two files for the same tempo leave one of them.
    const auto& at100 = renders.at(100);
    EXPECT_TRUE(at100 == lib.path(r + "Bass_Sub_0100.ogg") ||
                at100 == lib.path(r + "Bass_Sub_100.ogg"))
        << at100;
    EXPECT_EQ(renders.at(90), lib.path(r + "Bass_Sub_90.ogg"));
    EXPECT_TRUE(elements[1].renders.empty());
}

TEST(LibraryScanner, PackWithoutClipFolderKeepsNoRenders)
{
    TempFolder lib;
    lib.touch("Solo_120_1_0/Solo_120_1_0_Render/Bass_Sub_120.ogg");
    lib.touch("Solo_120_1_0/Solo_120_1_0_als/Bass_Sub.alc"); // the other format's folder
    const auto library = LibraryScanner().scan(lib.path());
    ASSERT_EQ(library.packs.size(), 1u);
    EXPECT_TRUE(library.packs[0].elements.empty());
    EXPECT_FALSE(LibraryScanner::shouldUseAlsFormat());
}

TEST(LibraryScanner, BadNamesAndLinksNeverStopAScan)
{
    TempFolder lib;
    TempFolder elsewhere;
    lib.mkdirs("Big_Am_99999999999_1_0"); // tempo beyond 32 bits: not a pack
    lib.touch("Caf\xc3\xa9_Am_120_1_0/Caf\xc3\xa9_Am_120_1_0_alc/Bass_\xc3\xa9t\xc3\xa9_Loop.alc");
    lib.mkdirs("Bad\xff_Am_120_1_0");                     // not UTF-8: left out
    lib.touch("Ok_120_1_0/Ok_120_1_0_alc/Bass_\xfe.alc"); // not UTF-8: left out
    lib.touch("Ok_120_1_0/Ok_120_1_0_alc/Bass_Fine.alc");

    std::string longName(200, 'L');
    longName += "_Am_120_1_0"; // 211 bytes; with "_alc" the clip folder is 215
    lib.touch(longName + "/" + longName + "_alc/" + std::string(240, 'x') + ".alc");

    // Links are followed: a pack linked in from elsewhere is listed.
    elsewhere.touch("Linked_120_1_0/Linked_120_1_0_alc/Bass_Linked.alc");
    ASSERT_EQ(
        ::symlink(elsewhere.path("Linked_120_1_0").c_str(), lib.path("Linked_120_1_0").c_str()), 0);
    // Loops: a pack that is the library itself (its clip folder then lies in the library, and
    // parses as a pack of 1 BPM), an element folder that is its own clip folder, a link to
    // itself and a dangling link.
    ASSERT_EQ(::symlink(lib.path().c_str(), lib.path("Ring_120_1_0").c_str()), 0);
    lib.mkdirs("Ring_120_1_0_alc");
    lib.touch("Loopy_120_1_0/Loopy_120_1_0_alc/Bass_Here.alc");
    ASSERT_EQ(::symlink(lib.path("Loopy_120_1_0/Loopy_120_1_0_alc").c_str(),
                        lib.path("Loopy_120_1_0/Loopy_120_1_0_alc/Self").c_str()),
              0);
    ASSERT_EQ(::symlink("Me_120_1_0", lib.path("Me_120_1_0").c_str()), 0);
    ASSERT_EQ(::symlink(lib.path("gone").c_str(), lib.path("Gone_120_1_0").c_str()), 0);

    LibraryScanner scanner;
    const auto library = scanner.scan(lib.path());
    auto ids = packIds(library); // the two "Ring" packs have equal names: compare ids sorted
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{ "Caf\xc3\xa9_Am_120_1_0", longName, "Linked_120_1_0",
                                              "Loopy_120_1_0", "Ok_120_1_0", "Ring_120_1_0",
                                              "Ring_120_1_0_alc" }));
    EXPECT_EQ(scanner.getSkippedNameCount(), 2u);

    EXPECT_EQ(elementNames(*findPack(library, "Ok_120_1_0")),
              std::vector<std::string>{ "Bass_Fine" });
    // The element folder "Self" is the clip folder: its clip comes once, through the link.
    const auto* loopy = findPack(library, "Loopy_120_1_0");
    ASSERT_EQ(loopy->elements.size(), 1u);
    EXPECT_EQ(loopy->elements[0].alcPath,
              lib.path("Loopy_120_1_0/Loopy_120_1_0_alc/Self/Bass_Here.alc"));
    EXPECT_EQ(findPack(library, "Linked_120_1_0")->elements.size(), 1u);
    EXPECT_EQ(findPack(library, longName)->elements.size(), 1u);
    EXPECT_EQ(findPack(library, "Caf\xc3\xa9_Am_120_1_0")->elements.at(0).subcategory,
              "\xc3\xa9t\xc3\xa9 Loop");

    const auto parsed =
        juce::JSON::parse(juce::String::fromUTF8(LibraryScanner::toJson(library).c_str()));
    ASSERT_TRUE(parsed.isObject());
    EXPECT_EQ(parsed["packs"].size(), 7);
}

TEST(LibraryScanner, UnreadableFoldersListNothing)
{
    TempFolder lib;
    lib.touch("Shut_120_1_0/Shut_120_1_0_alc/Bass_Sub.alc");
    lib.touch("Open_120_1_0/Open_120_1_0_alc/Bass_Sub.alc");
    ASSERT_EQ(::chmod(lib.path("Shut_120_1_0/Shut_120_1_0_alc").c_str(), 0), 0);
    const auto library = [&]
    {
        alc::test::UnprivilegedScope user;
        return LibraryScanner().scan(lib.path());
    }();
    ASSERT_EQ(library.packs.size(), 2u);
    EXPECT_EQ(findPack(library, "Open_120_1_0")->elements.size(), 1u);
    EXPECT_TRUE(findPack(library, "Shut_120_1_0")->elements.empty());
}

TEST(LibraryScanner, FoldersVanishingDuringAScan)
{
    TempFolder lib;
    lib.touch("Stable_120_1_0/Stable_120_1_0_alc/E/Bass_Stays.alc");

    // Another process keeps making and removing whole packs while scans run.
    std::atomic<bool> stop{ false };
    std::thread churn(
        [&]
        {
            for (int round = 0; !stop.load(); ++round)
            {
                const auto id = "Flux" + std::to_string(round % 4) + "_120_1_0";
                lib.touch(id + "/" + id + "_alc/E/Bass_Flux.alc");
                lib.touch(id + "/" + id + "_Render/Bass_Flux_120.ogg");
                juce::File(lib.path(id)).deleteRecursively();
            }
        });

    for (int i = 0; i < 200; ++i)
    {
        const auto library = LibraryScanner().scan(lib.path());
        const auto* stable = findPack(library, "Stable_120_1_0");
        ASSERT_NE(stable, nullptr);
        ASSERT_EQ(stable->elements.size(), 1u);
        for (const auto& pack : library.packs)
            for (const auto& element : pack.elements)
                ASSERT_FALSE(element.alcPath.empty());
    }
    stop.store(true);
    churn.join();
}
