/*
 * Pins down how underscore-separated names of packs, clips, renders and marker files are taken
 * apart. Pack and clip names are read from the end, where version or device, tempo and key have
 * fixed places, and what is left in front gives the name or the category and description. Most
 * tests are tables of input and expected fields, so a new rule usually means a new row. The
 * helpers split, parseDevice, isKnownKey and isKnownCategory are also tested alone, which narrows
 * down a failure in the full parsers.
 */
#include "library/NameParser.h"

#include <gtest/gtest.h>

using alc::NameParser;

namespace
{
// Stands for a missing key, so that an absent key and a present but empty one do not compare
// equal.
constexpr const char* kNone = "(none)";

std::string keyText(const std::optional<std::string>& key)
{
    return key ? *key : kNone;
}

// One row for parsePack. The folder doubles as the expected fullName, and key is compared through
// keyText, so kNone means no key. A bpm of 0 covers both a missing tempo and a written 000.
struct PackCase
{
    const char* folder;
    const char* name;
    const char* key;
    int bpm;
    const char* version;
};

// One row for parseElement, with the same meaning of kNone and of bpm 0 as above. An empty
// category or device means that none was recognised.
struct ElementCase
{
    const char* clip;
    const char* category;
    const char* subcategory;
    const char* key;
    int bpm;
    const char* device;
};
} // namespace

TEST(NameParser, SplitDropsEmptyTokens)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(NameParser::split("a_b_c", '_'), (V{ "a", "b", "c" }));
    // Dropping empty tokens means doubled, leading or trailing underscores do not shift the
    // positions the parsers count on.
    EXPECT_EQ(NameParser::split("__a___b_", '_'), (V{ "a", "b" }));
    EXPECT_EQ(NameParser::split("", '_'), V{});
    EXPECT_EQ(NameParser::split("___", '_'), V{});
    EXPECT_EQ(NameParser::split("a b", ' '), (V{ "a", "b" }));
}

TEST(NameParser, PackNames)
{
    // Sunrise_Deep_Am_124_1_0 has six tokens: the last two join to version 1.0, 124 before them is
    // the tempo, Am before that is the key, and the first token is the name; Deep goes nowhere but
    // fullName. Without a tempo, the key is looked for directly in front of the version. A token
    // such as +124 is neither tempo nor key, so it also hides the Am behind it. At least four
    // tokens are needed.
    const PackCase cases[] = {
        { "Sunrise_Deep_Am_124_1_0", "Sunrise", "Am", 124, "1.0" },
        { "Sunrise_124_1_0", "Sunrise", kNone, 124, "1.0" }, // the key would be index 0
        { "Sunrise_Am_1_0", "Sunrise", "Am", 0, "1.0" },
        { "Sunrise_Csm_122_rev2_b", "Sunrise", "Csm", 122, "rev2.b" },
        { "Sunrise_124_1", "", kNone, 0, "" }, // three tokens: only fullName
        { "__Sunrise__Am_124__1_0_", "Sunrise", "Am", 124, "1.0" },
        { "Am_124_1_0", "Am", kNone, 124, "1.0" },
        { "Sunrise_am_124_1_0", "Sunrise", kNone, 124, "1.0" },
        { "Sunrise_A#m_124_1_0", "Sunrise", kNone, 124, "1.0" },
        { "Sunrise_Am_000_1_0", "Sunrise", "Am", 0, "1.0" },
        { "Sunrise_Am_0124_1_0", "Sunrise", "Am", 124, "1.0" },
        { "Sunrise_Am_+124_1_0", "Sunrise", kNone, 0, "1.0" },
        { "Sunrise_Am_12.4_1_0", "Sunrise", kNone, 0, "1.0" },
        // Values beyond 32 bits are no number at all, so no tempo (and no key behind them).
        { "Sunrise_Am_2147483647_1_0", "Sunrise", "Am", 2147483647, "1.0" },
        { "Sunrise_Am_2147483648_1_0", "Sunrise", kNone, 0, "1.0" },
        { "Sunrise_Am_99999999999999999999999_1_0", "Sunrise", kNone, 0, "1.0" },
        { "Sunrise_Am_\xd9\xa1\xd9\xa2_1_0", "Sunrise", kNone, 0, "1.0" }, // Arabic-Indic digits
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.folder);
        const auto info = NameParser::parsePack(c.folder);
        EXPECT_EQ(info.fullName, c.folder);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(keyText(info.key), c.key);
        EXPECT_EQ(info.bpm, c.bpm);
        EXPECT_EQ(info.version, c.version);
    }
}

TEST(NameParser, ClipNames)
{
    // In Sunrise_Bass_Rolling_Sub_Fm_124_Operator the end gives up Operator, then 124, then Fm.
    // Bass is found among the remaining tokens and becomes the category, the tokens after it join
    // to Rolling Sub, and Sunrise in front is dropped. With no category word, all the remaining
    // tokens form the subcategory, as Warm Chords shows.
    const ElementCase cases[] = {
        { "Sunrise_Bass_Rolling_Sub_Fm_124_Operator", "Bass", "Rolling Sub", "Fm", 124,
          "Operator" },
        { "Drums_Top_Loop_Drum_Rack", "Drums", "Top Loop", kNone, 0, "Drum Rack" },
        { "Keys_Live_Instrument_Pad_Lush_Csm", "Live_Instrument", "Pad Lush", "Csm", 0, "" },
        { "Warm_Chords_120", "", "Warm Chords", kNone, 120, "" },
        { "Perc_Shaker_Drum_Synth", "Perc", "Shaker", kNone, 0, "Drum Synth" },
        // A trailing Drum_Synth is the device, never the category Synth.
        { "Loop_Drum_Synth", "", "Loop", kNone, 0, "Drum Synth" },
        { "Bass_Sub_Instrument_Rack", "Bass", "Sub", kNone, 0, "Instrument Rack" },
        { "Bass_Sub_Rack", "Bass", "Sub Rack", kNone, 0, "" },
        { "__Bass__Sub___Am_120_", "Bass", "Sub", "Am", 120, "" },
        // One or two tokens: only fullName.
        { "Bass_Operator", "", "", kNone, 0, "" },
        { "Bass", "", "", kNone, 0, "" },
        { "", "", "", kNone, 0, "" },
        // Category words are searched only up to the last descriptive token.
        { "Lead_Hook_Bass", "Bass", "", kNone, 0, "" },
        { "Lead_Hook_FX_120", "FX", "", kNone, 120, "" },
        { "Lead_Hook_Drum_Synth", "", "Lead Hook", kNone, 0, "Drum Synth" },
        { "Sunrise_Pad_Bass_Wide", "Bass", "Wide", kNone, 0, "" },
        { "Live_Instrument_Pad", "Live_Instrument", "Pad", kNone, 0, "" },
        { "Pad_Live_Instrument", "Live_Instrument", "", kNone, 0, "" },
        // Keys only in front of the tempo or at the end; wrong spellings are words.
        { "Bass_Sub_am_120", "Bass", "Sub am", kNone, 120, "" },
        { "Bass_Sub_A#m", "Bass", "Sub A#m", kNone, 0, "" },
        { "Bass_Sub_Cs", "Bass", "Sub Cs", kNone, 0, "" },
        { "Bass_Am_Sub_120", "Bass", "Am Sub", kNone, 120, "" },
        { "Am_Bass_Sub", "Bass", "Sub", kNone, 0, "" },
        { "Bass_Sub_Am_000", "Bass", "Sub", "Am", 0, "" },
        // The first token is never a tempo or key: with the device taken, last is 0.
        { "120_Drum_Rack", "", "120", kNone, 0, "Drum Rack" },
        { "Am_120_Operator", "", "Am", kNone, 120, "Operator" },
        { "Bass_Sub_4294967296_Operator", "Bass", "Sub 4294967296", kNone, 0, "Operator" },
        { "Bass_Sub_operator", "Bass", "Sub operator", kNone, 0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.clip);
        const auto info = NameParser::parseElement(c.clip);
        EXPECT_EQ(info.fullName, c.clip);
        EXPECT_EQ(info.category, c.category);
        EXPECT_EQ(info.subcategory, c.subcategory);
        EXPECT_EQ(keyText(info.key), c.key);
        EXPECT_EQ(info.bpm, c.bpm);
        EXPECT_EQ(info.device, c.device);
    }
}

TEST(NameParser, ParseDeviceConsumesTokensAndNeverUnderflows)
{
    struct Case
    {
        std::vector<std::string> tokens;
        // Index of the last token still unread, not a count.
        std::size_t last;
        const char* device;
        std::size_t lastAfter;
    };
    // A two-word device lowers the index by 2 and a one-word device by 1; no match leaves it
    // alone. For X, Drum, Rack it goes from 2 to 0, so X remains for the caller.
    const Case cases[] = {
        { { "X", "Drum", "Rack" }, 2, "Drum Rack", 0 },
        { { "X", "Drum", "Synth" }, 2, "Drum Synth", 0 },
        { { "X", "Y", "Sampler" }, 2, "Sampler", 1 },
        { { "X", "Drum", "Rack", "Y" }, 2, "Drum Rack", 0 }, // only looks at tokens up to last
        { { "X", "Y", "Z" }, 2, "", 2 },
        // A device never takes the first token, which keeps lastIndex a valid index.
        { { "Drum", "Rack" }, 1, "", 1 },
        { { "Sampler" }, 0, "", 0 },
        { { "X", "Sampler" }, 1, "Sampler", 0 },
        { { "X" }, 5, "", 5 }, // out of range: nothing
    };
    for (const auto& c : cases)
    {
        // parseDevice writes the new index back through its argument, so each row works on a copy.
        auto last = c.last;
        EXPECT_EQ(NameParser::parseDevice(c.tokens, last), c.device) << c.tokens.back();
        EXPECT_EQ(last, c.lastAfter) << c.tokens.back();
    }
}

TEST(NameParser, KeyAndCategoryTablesAreExact)
{
    // Sharps are spelt with s and appear here as minor keys: Csm is known, while Cs and C# are
    // not. Flats are accepted in both forms, such as Ab and Abm.
    for (const char* key : { "Am", "Bm", "Cm", "Dm", "Em",  "Fm",  "Gm",  "A",   "B",   "C",
                             "D",  "E",  "F",  "G",  "Abm", "Bbm", "Dbm", "Ebm", "Gbm", "Ab",
                             "Bb", "Db", "Eb", "Gb", "Csm", "Dsm", "Fsm", "Gsm", "Asm" })
        EXPECT_TRUE(NameParser::isKnownKey(key)) << key;
    // The match neither folds case nor trims, as am and the Am with a trailing space show. In a
    // clip name, a rejected spelling stays in the description as an ordinary word.
    for (const char* notKey : { "am", "a", "A#m", "C#", "Cs", "Cb", "H", "Es", "Am ", "", "Bsm" })
        EXPECT_FALSE(NameParser::isKnownKey(notKey)) << notKey;

    for (const char* category : { "Drums", "Kick", "Perc", "Bass", "Synth", "FX", "Vox" })
        EXPECT_TRUE(NameParser::isKnownCategory(category)) << category;
    // Live_Instrument is refused here although parseElement reports it as a category: it spans two
    // tokens, and this lookup knows single words.
    for (const char* notCategory : { "drums", "Drum", "Fx", "Live_Instrument", "Live", "" })
        EXPECT_FALSE(NameParser::isKnownCategory(notCategory)) << notCategory;
}

TEST(NameParser, RenderNames)
{
    struct Case
    {
        const char* file;
        const char* base;
        // Here -1 means no tempo, unlike the 0 of packs and clips, so Loop_0.ogg can report a real
        // 0.
        int bpm;
    };
    // Loop_Drum_120_128.ogg loses its extension, then the last number: 128 is the tempo and
    // Loop_Drum_120 the base. Extensions are matched in lower case, so Loop_120.OGG keeps its
    // ending and its last token is no longer a number.
    const Case cases[] = {
        { "Loop_120.ogg", "Loop", 120 }, { "Loop_Drum_120_128.ogg", "Loop_Drum_120", 128 },
        { "Loop_A.ogg", "Loop_A", -1 },  { "Loop_120.OGG", "Loop_120.OGG", -1 },
        { "Loop.ogg", "Loop", -1 },      { "Loop_v2.ogg", "Loop_v2", -1 },
        { "Loop_120.wav", "Loop", 120 }, { "Loop_120.mp3", "Loop", 120 },
        { "Loop_120.mp4", "Loop", 120 }, { "Loop_120.flac", "Loop_120.flac", -1 },
        { "Loop_0.ogg", "Loop", 0 },     { "Loop_.ogg", "Loop_", -1 },
        { "_120.ogg", "", 120 },         { ".ogg", ".ogg", -1 }, // too short to carry an extension
        { "Loop_120", "Loop", 120 },     { "Loop_2147483648.ogg", "Loop_2147483648", -1 },
    };
    // Both functions must agree on each file: a number reported as tempo is cut from the base, and
    // with -1 it stays there.
    for (const auto& c : cases)
    {
        EXPECT_EQ(NameParser::renderBaseName(c.file), c.base) << c.file;
        EXPECT_EQ(NameParser::parseRenderBpm(c.file), c.bpm) << c.file;
    }
}

TEST(NameParser, MarkerNames)
{
    struct Case
    {
        const char* file;
        const char* key;
        const char* value;
    };
    // A marker starts with an underscore; otherwise key and value are both empty. The key runs to
    // the next underscore, and in the rest each underscore becomes a space. Empty parts are kept
    // here, unlike in split: _Genre__Deep_.txt leaves _Deep_ after the key, which turns into Deep
    // with a space on each side.
    const Case cases[] = {
        { "_Genre_Deep_House.txt", "Genre", "Deep House" },
        { "_Checked_by_QA_Desk.txt", "Checked", "by QA Desk" },
        { "_Genre.txt", "Genre", "" },
        { "Genre_House.txt", "", "" },
        { "_.txt", "", "" },
        { "_Genre_House", "Genre", "House" },
        { "_Genre_House.TXT", "Genre", "House.TXT" },
        { "_Genre__Deep_.txt", "Genre", " Deep " },
        { ".txt", "", "" },
        { "", "", "" },
    };
    for (const auto& c : cases)
    {
        const auto [key, value] = NameParser::parseMetadataFile(c.file);
        EXPECT_EQ(key, c.key) << c.file;
        EXPECT_EQ(value, c.value) << c.file;
    }
}

TEST(NameParser, AbsurdlyLongAndNonAsciiNamesParse)
{
    // This builds 20005 tokens. The name still comes from the first and the other fields from the
    // last four, so the words between must not affect the result or exhaust the stack.
    std::string longName = "Pack";
    for (int i = 0; i < 20000; ++i)
        longName += "_w" + std::to_string(i);
    longName += "_Am_124_1_0";
    const auto pack = NameParser::parsePack(longName);
    EXPECT_EQ(pack.name, "Pack");
    EXPECT_EQ(keyText(pack.key), "Am");
    EXPECT_EQ(pack.bpm, 124);

    // The bytes ff and fe are not valid UTF-8. They must come through unchanged, with just the
    // underscore between the two words turned into a space.
    const auto element = NameParser::parseElement("Bass_Caf\xc3\xa9_\xff\xfe_Am_90");
    EXPECT_EQ(element.category, "Bass");
    EXPECT_EQ(element.subcategory, "Caf\xc3\xa9 \xff\xfe");
    EXPECT_EQ(keyText(element.key), "Am");
    EXPECT_EQ(element.bpm, 90);
}
