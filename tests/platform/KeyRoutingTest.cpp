/*
 * Checks keyboard handling between a web page and its host at three levels: the routing decision
 * for one event, the parsing of key payloads sent by the page, and the stateful forwarding that
 * carries decisions out. The forwarding tests install a RecordingSeam that writes into a State
 * owned by the test, drive it with events, payloads and focus checks at chosen times, then read
 * back what was recorded and logged. Time is a plain number, so grace periods pass by arithmetic,
 * not by waiting. An installed seam refers to its State, so it has to be removed before that State
 * goes away.
 */
#include "platform/KeyRouting.h"
#include "platform/HostKeys.h"
#include "platform/KeyForward.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace alc
{
namespace
{
constexpr auto down = KeyEventType::keyDown;
constexpr auto up = KeyEventType::keyUp;
constexpr std::uint32_t cmd = kCommandModifier, shift = kShiftModifier;

// The rows pair one event with the two focus flags, so the same key can be compared across
// situations. Cmd+C is emitted to the page while the web view has focus and passes through when it
// has not; Cmd+S goes to the host even with a text input focused. Key-ups inside a text input are
// consumed, including that of Cmd+C, so one press emits one shortcut.
TEST(KeyRouting, DecisionTable)
{
    struct Case
    {
        KeyEvent event;
        bool webView, textInput;
        KeyRouteKind kind;
        // Null means that the row makes no claim about the selector, not that the result must be
        // null.
        const char* selector;
        // Compared in every row, so 0 demands that no shortcut key is reported.
        char key;
        // Compared only for emitShortcut and editingAction rows; elsewhere the value has no effect
        // on the test.
        bool shift;
    };
    using K = KeyRouteKind;
    const Case cases[] = {
        { { down, keycode::c, cmd }, true, true, K::emitShortcut, nullptr, 'c', false },
        { { down, keycode::z, cmd | shift }, true, true, K::emitShortcut, nullptr, 'z', true },
        { { down, keycode::a, cmd }, true, true, K::emitShortcut, nullptr, 'a', false },
        { { down, keycode::x, cmd }, true, true, K::emitShortcut, nullptr, 'x', false },
        { { down, keycode::v, cmd }, true, true, K::emitShortcut, nullptr, 'v', false },
        { { down, keycode::s, cmd }, true, true, K::passShortcutToHost, nullptr, 0, false },
        { { down, keycode::left, shift },
          true,
          true,
          K::editingAction,
          "moveLeftAndModifySelection:",
          0,
          true },
        { { down, keycode::left, 0 }, true, true, K::editingAction, "moveLeft:", 0, false },
        { { down, keycode::up, shift },
          true,
          true,
          K::editingAction,
          "moveUpAndModifySelection:",
          0,
          true },
        { { down, keycode::returnKey, shift },
          true,
          true,
          K::editingAction,
          "insertNewline:",
          0,
          true },
        { { down, keycode::deleteForward, 0 },
          true,
          true,
          K::editingAction,
          "deleteForward:",
          0,
          false },
        { { down, keycode::escape, 0 },
          true,
          true,
          K::editingAction,
          "cancelOperation:",
          0,
          false },
        { { down, 4 /* H */, 0 }, true, true, K::interpretText, nullptr, 0, false },
        { { up, 4, 0 }, true, true, K::consume, nullptr, 0, false },
        { { up, keycode::c, cmd }, true, true, K::consume, nullptr, 0, false },
        { { down, keycode::space, 0 }, true, false, K::rerouteToHost, nullptr, 0, false },
        { { up, keycode::space, 0 }, true, false, K::rerouteToHost, nullptr, 0, false },
        { { down, keycode::c, cmd }, false, true, K::passThrough, nullptr, 0, false },
        { { down, keycode::space, 0 }, false, false, K::passThrough, nullptr, 0, false },
    };
    for (const auto& c : cases)
    {
        const auto r = routeKeyEvent(c.event, c.webView, c.textInput);
        SCOPED_TRACE(testing::Message() << "kc=" << c.event.keyCode << " type=" << (int)c.event.type
                                        << " web=" << c.webView << " text=" << c.textInput);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_TRUE(r.counted);
        if (c.selector != nullptr)
        {
            EXPECT_STREQ(r.selector, c.selector);
        }
        EXPECT_EQ(r.shortcutKey, c.key);
        if (c.kind == K::emitShortcut || c.kind == K::editingAction)
        {
            EXPECT_EQ(r.shift, c.shift);
        }
    }

    // A change of modifiers passes through even with both flags true, and is not counted. The
    // thinning of the key log relies on that, as KeyLogIsThinnedAndModifierChangesDoNotCount
    // shows.
    const auto modifiers = routeKeyEvent({ KeyEventType::modifiersChanged, 56, shift }, true, true);
    EXPECT_EQ(modifiers.kind, K::passThrough);
    EXPECT_FALSE(modifiers.counted);

    EXPECT_TRUE(isWebViewResponderClass("WKWebView"));
    EXPECT_TRUE(isWebViewResponderClass("WKContentView"));
    EXPECT_FALSE(isWebViewResponderClass("NSTextView"));
    // A null class name is valid input and simply is no web view.
    EXPECT_FALSE(isWebViewResponderClass(nullptr));
}

TEST(HostKeys, PhysicalKeysAndMalformedPayloads)
{
    // 0 is the answer for an unknown name. The codes follow the position on the keyboard, so no
    // single offset yields them: KeyP is 25 but KeyA is 30, and F10 is 68 but F11 is 87. The zero
    // rows probe the edges: wrong case, one letter too many, F0 and F13 just outside the range,
    // and a prefix with nothing after it.
    const std::pair<const char*, int> codes[] = {
        { "Space", 57 },  { "KeyQ", 16 },        { "KeyP", 25 },      { "KeyA", 30 },
        { "KeyL", 38 },   { "KeyZ", 44 },        { "KeyM", 50 },      { "Digit1", 2 },
        { "Digit0", 11 }, { "F1", 59 },          { "F10", 68 },       { "F11", 87 },
        { "Enter", 28 },  { "ArrowLeft", 105 },  { "MetaLeft", 125 }, { "Keya", 0 },
        { "KeyAB", 0 },   { "F0", 0 },           { "F13", 0 },        { "Digit", 0 },
        { "", 0 },        { "Unidentified", 0 },
    };
    for (const auto& [code, evdev] : codes)
        EXPECT_EQ(evdevCodeForDomCode(code), evdev) << code;
    // U+0151, whose low byte is "Q": no letter's key.
    EXPECT_EQ(evdevCodeForDomCode(juce::String::fromUTF8("Key\xc5\x91")), 0);

    // Takes vars rather than strings so that values of the wrong type can be passed too. The shift
    // property is left out on purpose of the check below that a missing modifier reads as false.
    // The returned var holds the reference that keeps the new object alive.
    auto payload = [](juce::var type, juce::var code)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("type", type);
        o->setProperty("code", code);
        o->setProperty("ctrl", true);
        return juce::var(o);
    };
    const auto keyUp = parseHostKey(payload("up", "KeyS"));
    ASSERT_TRUE(keyUp.has_value());
    EXPECT_FALSE(keyUp->down);
    EXPECT_EQ(keyUp->code, "KeyS");
    EXPECT_TRUE(keyUp->control);
    EXPECT_FALSE(keyUp->shift);
    // In turn: an unknown type, a numeric code, a numeric type, an empty code, a code of 40
    // characters, and a bare string where an object is expected. Each must give no key at all
    // rather than a partly filled one.
    for (const auto& bad :
         { payload("press", "KeyS"), payload("down", 5), payload(1, "KeyS"), payload("down", ""),
           payload("down", juce::String::repeatedString("K", 40)), juce::var("down") })
        EXPECT_FALSE(parseHostKey(bad).has_value()) << juce::JSON::toString(bad);
}

// The editor's side of the seam, recorded.
struct RecordingSeam : KeyFocusSeam
{
    // Kept apart from the seam because install() takes ownership of the seam; the test can still
    // read the record after the seam has been removed.
    struct State
    {
        // Set by a test to imitate a focus change from outside, and by the two return methods, so
        // the next focus check sees the result of the last handover.
        bool pageHolds = false;
        int toHost = 0, toPage = 0;
        std::vector<std::pair<juce::String, juce::var>> events;
        juce::StringArray sent; // keys delivered to the host, "down Space"
    };
    explicit RecordingSeam(State& s) : state(s) {}
    bool pageHoldsKeyboardFocus() override { return state.pageHolds; }
    // The returned name is what the log line shows as the former holder: "was=page".
    juce::String returnKeyboardFocusToHost() override
    {
        ++state.toHost;
        state.pageHolds = false;
        return "page";
    }
    void returnKeyboardFocusToPage() override
    {
        ++state.toPage;
        state.pageHolds = true;
    }
    void emitPageEvent(const juce::String& name, const juce::var& payload) override
    {
        state.events.emplace_back(name, payload);
    }
    juce::String sendKeyToHost(const HostKey& key) override
    {
        state.sent.add((key.down ? "down " : "up ") + key.code);
        return "host";
    }
    // Not owned: the State must outlive the installed seam.
    State& state;
};

class KeyForwardTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The lambda reads the member at call time, so a test moves the clock just by changing
        // now.
        keyforward::setClockForTesting([this] { return now; });
        // The count outlives a single test; without the reset, earlier events would shift which
        // ones are logged here.
        keyforward::resetKeyLogCounterForTesting();
        keyforward::install(std::make_unique<RecordingSeam>(state), false);
    }
    void TearDown() override
    {
        // Removes the seam while the state it refers to still exists. A test may already have
        // restored by itself; a second call is harmless, as the last test of this fixture checks.
        restoreWebViewKeyEvents();
        // The installed clock captured this fixture and must not survive it.
        keyforward::setClockForTesting({});
    }
    RecordingSeam::State state;
    double now = 10000.0;
};

TEST_F(KeyForwardTest, ShortcutsReachThePageAndOthersPassWithTheirLogLines)
{
    test::LogCapture log;
    setTextInputFocused(true);

    keyforward::dispatchKeyEvent({ down, keycode::c, cmd }, "WKContentView");
    keyforward::dispatchKeyEvent({ down, keycode::z, cmd | shift }, "WKContentView");
    keyforward::dispatchKeyEvent({ down, keycode::s, cmd }, "WKContentView");

    // Three shortcuts were sent but only two events arrive: Cmd+S is left to the host and shows up
    // only as a passthrough line in the log.
    ASSERT_EQ(state.events.size(), 2u);
    EXPECT_EQ(state.events[0].first, "quilo_kbshortcut");
    EXPECT_EQ(state.events[0].second["key"].toString(), "c");
    EXPECT_FALSE((bool)state.events[0].second["shift"]);
    EXPECT_EQ(state.events[1].second["key"].toString(), "z");
    EXPECT_TRUE((bool)state.events[1].second["shift"]);

    const auto text = log.text();
    EXPECT_TRUE(text.contains("[KEY_FWD] textInputFocused=true"));
    EXPECT_TRUE(text.contains("[KEY_FWD] DOWN kc=8 textInput=Y responder=WKContentView"));
    EXPECT_TRUE(text.contains("[KEY_FWD] Cmd shortcut emitted to JS: c kc=8"));
    EXPECT_TRUE(text.contains("[KEY_FWD] Cmd shortcut emitted to JS: z +shift kc=6"));
    EXPECT_TRUE(text.contains("[KEY_FWD] Cmd passthrough kc=1"));
}

TEST_F(KeyForwardTest, WithoutAnInputTheKeysGoBackToTheHost)
{
    test::LogCapture log;
    const auto route = keyforward::dispatchKeyEvent({ down, keycode::space, 0 }, "WKWebView");
    EXPECT_EQ(route.kind, KeyRouteKind::rerouteToHost);
    EXPECT_EQ(state.toHost, 1);
    EXPECT_TRUE(log.text().contains("[KEY_FWD] re-routed responder to host (was=WKWebView)"));

    // Another view of the host holds the keys: untouched whatever the flag says.
    setTextInputFocused(true);
    // The responder decides first: NSView is no web view, so the event passes through and toHost
    // stays at 1 although the input flag is set.
    EXPECT_EQ(keyforward::dispatchKeyEvent({ down, keycode::space, 0 }, "NSView").kind,
              KeyRouteKind::passThrough);
    EXPECT_EQ(state.toHost, 1);
}

TEST_F(KeyForwardTest, KeyLogIsThinnedAndModifierChangesDoNotCount)
{
    test::LogCapture log;
    // These come first so that, if they were counted, they would use up the part of the log that
    // is written in full.
    for (int i = 0; i < 100; ++i)
        keyforward::dispatchKeyEvent({ KeyEventType::modifiersChanged, 56, shift }, "NSView");
    // Key codes 101 to 160 number the events. The first 50 are logged (101 to 150), then the 60th
    // (160), which makes 51 lines; the space after the code in the checks below prevents a match
    // on a longer number.
    for (int i = 1; i <= 60; ++i)
        keyforward::dispatchKeyEvent({ down, 100 + i, 0 }, "NSView");
    const auto lines = log.linesContaining("responder=NSView");
    ASSERT_EQ(lines.size(), 51);
    EXPECT_TRUE(lines[49].contains("kc=150 ")) << "the 50th event";
    EXPECT_TRUE(lines[50].contains("kc=160 ")) << "the 51st is skipped, the 60th logged";
}

TEST_F(KeyForwardTest, FocusCheckHandsAStrayKeyboardBackAfterTheGrace)
{
    test::LogCapture log;
    state.pageHolds = true; // a click into the page took the keyboard
    // The first check only notes the stray focus. Nothing moves at 100 ms; one millisecond past
    // the grace the host gets the keyboard.
    keyforward::checkKeyboardFocus(now);
    keyforward::checkKeyboardFocus(now + 100);
    EXPECT_EQ(state.toHost, 0) << "within the grace the page's focus event may still come";
    keyforward::checkKeyboardFocus(now + keyforward::kFocusGraceMs + 1);
    EXPECT_EQ(state.toHost, 1);
    EXPECT_TRUE(log.text().contains("[KEY_FWD] re-routed responder to host (was=page)"));

    // The input's focus event arrives just after: the keyboard goes back to the page.
    now += keyforward::kFocusGraceMs + 300;
    // Setting the flag is enough to fetch the keyboard back: toPage is 1 before another check has
    // run.
    setTextInputFocused(true);
    EXPECT_EQ(state.toPage, 1);
    for (int i = 0; i < 10; ++i)
        keyforward::checkKeyboardFocus(now + 100.0 * i);
    EXPECT_EQ(state.toHost, 1) << "a focused input keeps the keys";

    // The embedding parks the keys elsewhere while the input is focused: they go to the page.
    state.pageHolds = false;
    // Two checks 50 ms apart give one handover, since the seam reports the page as holder again
    // afterwards.
    keyforward::checkKeyboardFocus(now + 1500);
    keyforward::checkKeyboardFocus(now + 1550);
    EXPECT_EQ(state.toPage, 2);
    EXPECT_EQ(log.linesContaining("[KEY_FWD] keyboard handed to page (text input focused)").size(),
              1)
        << "one line per focused input";

    // With the flag off, the page's hold counts as stray again, and by the check at 2200 ms the
    // host has the keyboard.
    setTextInputFocused(false);
    keyforward::checkKeyboardFocus(now + 2000);
    keyforward::checkKeyboardFocus(now + 2200);
    EXPECT_EQ(state.toHost, 2);
}

juce::var hostKey(const char* type, const char* code)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("type", type);
    o->setProperty("code", code);
    return juce::var(o);
}

// The route of a key-up is settled by where its key-down went, not by the flag at that moment.
// Space goes up to the host although the input is focused by then, while both halves of KeyA stay
// with the page. Otherwise the host would be left with a stuck key. Keys still held at restore are
// released in the order in which they were pressed.
TEST_F(KeyForwardTest, AKeyUpFollowsItsKeyDownAndHeldKeysAreReleasedAtTheEnd)
{
    // Space held over the page, then a click into the search field, then Space released.
    forwardKeyToHost(hostKey("down", "Space"));
    setTextInputFocused(true);
    forwardKeyToHost(hostKey("down", "KeyA")); // typed into the field: the page's
    forwardKeyToHost(hostKey("up", "KeyA"));
    forwardKeyToHost(hostKey("up", "Space"));
    EXPECT_EQ(state.sent.joinIntoString(","), "down Space,up Space");

    setTextInputFocused(false);
    forwardKeyToHost(hostKey("down", "ArrowLeft"));
    forwardKeyToHost(hostKey("down", "ShiftLeft"));
    restoreWebViewKeyEvents(); // the editor closes with both still down
    EXPECT_EQ(state.sent.joinIntoString(","),
              "down Space,up Space,down ArrowLeft,down ShiftLeft,up ArrowLeft,up ShiftLeft");
}

// Two editors in one host: each has its own seam, input flag and monitor share.
TEST_F(KeyForwardTest, TwoEditorsKeepTheirOwnForwarding)
{
    // Removes the seam that SetUp installed, so that the count below is 2 and not 3.
    restoreWebViewKeyEvents();
    RecordingSeam::State a, b;
    const int editorA = 0, editorB = 0; // stand-ins for two web views
    // Only the addresses matter, as keys that tell the two installs apart; there is no web view
    // behind them to call.
    const auto* webViewA = reinterpret_cast<const juce::WebBrowserComponent*>(&editorA);
    const auto* webViewB = reinterpret_cast<const juce::WebBrowserComponent*>(&editorB);
    keyforward::install(std::make_unique<RecordingSeam>(a), false, webViewA);
    keyforward::install(std::make_unique<RecordingSeam>(b), false, webViewB);
    EXPECT_EQ(keyforward::installedCount(), 2);

    setTextInputFocused(webViewB, true);
    forwardKeyToHost(webViewA, hostKey("down", "Space"));
    forwardKeyToHost(webViewB, hostKey("down", "KeyS")); // B's field has the keys
    EXPECT_EQ(a.sent.joinIntoString(","), "down Space");
    EXPECT_TRUE(b.sent.isEmpty()) << "B's input flag is not A's";

    // Both pages took the keyboard: each editor's check hands back its own.
    a.pageHolds = true;
    setTextInputFocused(webViewB, false);
    b.pageHolds = true;
    keyforward::checkKeyboardFocus(now);
    // One call serves both editors, and each seam gets exactly one handover.
    keyforward::checkKeyboardFocus(now + keyforward::kFocusGraceMs + 1);
    EXPECT_EQ(a.toHost, 1);
    EXPECT_EQ(b.toHost, 1);

    // Closing A releases A's held Space and leaves B forwarding.
    restoreWebViewKeyEvents(*webViewA);
    EXPECT_EQ(a.sent.joinIntoString(","), "down Space,up Space");
    EXPECT_TRUE(keyforward::isInstalled());
    forwardKeyToHost(webViewB, hostKey("down", "Space"));
    EXPECT_EQ(b.sent.joinIntoString(","), "down Space");
    // A's seam is gone, so the event must be dropped rather than reach B: A's record keeps its two
    // entries, and B's below shows no KeyQ.
    forwardKeyToHost(webViewA, hostKey("down", "KeyQ")); // a closed editor's late event
    EXPECT_EQ(a.sent.size(), 2);
    restoreWebViewKeyEvents(); // B's seam records into this test's state
    EXPECT_EQ(b.sent.joinIntoString(","), "down Space,up Space");
}

TEST_F(KeyForwardTest, RestoreResetsTheInputFlagAndLogsOnce)
{
    setTextInputFocused(true);
    test::LogCapture log;
    restoreWebViewKeyEvents();
    EXPECT_FALSE(keyforward::isTextInputActive());
    EXPECT_FALSE(keyforward::isInstalled());
    restoreWebViewKeyEvents(); // nothing installed any more: no second line
    EXPECT_EQ(log.linesContaining("[KEY_FWD] monitor removed, textInputActive reset").size(), 1);
}
} // namespace
} // namespace alc
