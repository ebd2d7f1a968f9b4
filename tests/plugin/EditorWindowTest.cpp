// The editor in a real native window on a private X display: what happens in the call that
// gives it its window, before any timer tick or posted call has run.
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
using alc::test::pumpUntil;

TEST(EditorWindow, TheOverlayIsUpWhenTheWindowIsAndTheWebViewFollowsWithoutATick)
{
    CratewellProcessor processor;
    auto editor = std::make_unique<CratewellEditor>(processor);
    EXPECT_FALSE(editor->hasLoadingOverlay()) << "no window yet";

    // As a host embeds it: the window comes, then the editor is shown.
    editor->addToDesktop(0);
    editor->setVisible(true);
    ASSERT_NE(editor->getPeer(), nullptr);

    // Nothing has been dispatched since: no timer tick, no posted call.
    EXPECT_TRUE(editor->hasLoadingOverlay()) << "the overlay waited for a timer tick";
    EXPECT_FALSE(editor->isWebViewCreated())
        << "the web view was made inside the host's call that gave the window";

    EXPECT_TRUE(pumpUntil([&] { return editor->isWebViewCreated(); }));
    EXPECT_NE(editor->getWebView(), nullptr);
    editor.reset();
}
} // namespace
