/*
 * Tests TextInput, which wraps a TextEdit reached as `edit` and turns typed text, compositions and
 * bound InputActions into lists of InputEvents. Each test starts from composer() and checks both
 * the events returned and the text left behind. Caret moves and edits that change nothing return
 * an empty list. Keystrokes map to actions only through find_binding over default_key_bindings,
 * and the last test checks those bindings per platform.
 */
#include <gtest/gtest.h>

#include "widgets/text_field/text_input.hpp"

namespace widgets {
namespace {

using Kind = InputEvent::Kind;

const InputEvent change{Kind::Change};
// Plain Enter's submit event. The first flag is set only in the platform-modified Enter's event,
// and the second only in the line-break event.
const InputEvent submit{Kind::Enter, false, false};
const InputEvent platform_submit{Kind::Enter, true, false};
const InputEvent line_break{Kind::Enter, false, true};

// A multi-line field that submits on Enter and grows from 2 to 5 lines. Some tests change one of
// these settings afterwards.
TextInput composer() {
    TextInput input;
    input.set_lines(Lines::Multi);
    input.submit = SubmitOnEnter::Yes;
    input.min_lines = 2;
    input.max_lines = 5;
    return input;
}

// Looks a keystroke up in the default bindings. It gives nullopt when the key combination is
// unbound.
std::optional<InputAction> bound(Keystroke keystroke) {
    return find_binding(default_key_bindings(), keystroke);
}

TEST(TextInput, TheEnterKeysOfAComposer) {
    // The platform modifier is Cmd on macOS and Ctrl elsewhere; both arrive as `secondary`.
    struct Case {
        const char* name;
        Keystroke keystroke;
        std::vector<InputEvent> events;
        std::string text_left;
    };
    // Shift+Enter inserts a line feed and reports change and then line_break, in that order. The
    // two submitting keys leave "hi" untouched.
    const Case cases[] = {
        {"Enter", {.key = "enter"}, {submit}, "hi"},
        {"platform+Enter", {.key = "enter", .secondary = true}, {platform_submit}, "hi"},
        {"Shift+Enter", {.key = "enter", .shift = true}, {change, line_break}, "hi\n"},
    };
    for (const Case& c : cases) {
        // A fresh field per case keeps one case's line feed out of the next case's expected text.
        TextInput input = composer();
        input.type("hi");
        const auto action = bound(c.keystroke);
        // An unbound keystroke stops this case here, before the empty optional would be
        // dereferenced.
        ASSERT_TRUE(action) << c.name;
        EXPECT_EQ(input.apply(*action), c.events) << c.name;
        EXPECT_EQ(input.edit.text(), c.text_left) << c.name;
    }
}

TEST(TextInput, TypingEmitsAChangeEach) {
    TextInput input = composer();
    EXPECT_EQ(input.type("a"), std::vector<InputEvent>{change});
    EXPECT_EQ(input.type("中"), std::vector<InputEvent>{change});
    // Typing an empty string changes nothing and emits no change.
    EXPECT_EQ(input.type(""), std::vector<InputEvent>{});
    EXPECT_EQ(input.apply(InputAction::Backspace), std::vector<InputEvent>{change});
    EXPECT_EQ(input.apply(InputAction::MoveLeft), std::vector<InputEvent>{});
    // With the caret moved to 0, Backspace has nothing to delete and emits nothing.
    EXPECT_EQ(input.apply(InputAction::Backspace), std::vector<InputEvent>{});
    EXPECT_EQ(input.edit.text(), "a");
}

TEST(TextInput, WithoutSubmitOnEnterEnterBreaksTheLine) {
    TextInput input = composer();
    input.submit = SubmitOnEnter::No;
    // With submitting off, Enter behaves as Shift+Enter. PlatformEnter still submits and inserts
    // nothing.
    EXPECT_EQ(input.apply(InputAction::Enter), (std::vector<InputEvent>{change, line_break}));
    EXPECT_EQ(input.edit.text(), "\n");
    EXPECT_EQ(input.apply(InputAction::PlatformEnter), std::vector<InputEvent>{platform_submit});
    EXPECT_EQ(input.edit.text(), "\n");
}

TEST(TextInput, EnterDuringACompositionOnlyEndsIt) {
    TextInput input = composer();
    input.type("ok ");
    // The second argument is the caret's offset inside the pre-edit text.
    input.compose("nihao", 5);
    EXPECT_EQ(input.edit.display_text(), "ok nihao");
    // The Enter that confirms the pre-edit text commits it and sends nothing.
    EXPECT_EQ(input.apply(InputAction::Enter), std::vector<InputEvent>{change});
    EXPECT_EQ(input.edit.text(), "ok nihao");
    EXPECT_FALSE(input.edit.composing());
    // The next Enter, with no composition under way, submits.
    EXPECT_EQ(input.apply(InputAction::Enter), std::vector<InputEvent>{submit});
    EXPECT_EQ(input.edit.text(), "ok nihao");

    // Every Enter variant behaves so while composing.
    for (InputAction action : {InputAction::PlatformEnter, InputAction::LineBreak}) {
        input.compose("zai", 3);
        // Each Enter variant commits "zai" as typed and reports only a change. No line feed is
        // inserted and nothing is submitted, as the text below shows.
        EXPECT_EQ(input.apply(action), std::vector<InputEvent>{change});
        EXPECT_FALSE(input.edit.composing());
    }
    EXPECT_EQ(input.edit.text(), "ok nihaozaizai");

    // Other keys that reach the field mid-composition leave both the text and the pre-edit alone.
    input.compose("ma", 2);
    for (InputAction action : {InputAction::Backspace, InputAction::MoveLeft, InputAction::Undo}) {
        // While composing, these actions return no events. The pre-edit "ma" stays on screen, and
        // Undo does not take back the committed text.
        EXPECT_EQ(input.apply(action), std::vector<InputEvent>{});
    }
    EXPECT_EQ(input.edit.display_text(), "ok nihaozaizaima");
    EXPECT_EQ(input.edit.text(), "ok nihaozaizai");
}

TEST(TextInput, TheInputMethodsCommitIsTyping) {
    TextInput input = composer();
    input.compose("ni", 2);
    // Typing while composing replaces the pre-edit with the typed text and reports a single
    // change.
    EXPECT_EQ(input.type("你"), std::vector<InputEvent>{change});
    EXPECT_EQ(input.edit.text(), "你");
    EXPECT_FALSE(input.edit.composing());
    EXPECT_EQ(input.apply(InputAction::Enter), std::vector<InputEvent>{submit});
}

// Keeps the clipboard contents in memory. read_text returns whatever was last written or set, and
// resetting `text` stands for an empty clipboard.
class MemoryClipboard final : public Clipboard {
public:
    std::optional<std::string> text;
    std::optional<std::string> read_text() override { return text; }
    void write_text(std::string_view t) override { text = std::string(t); }
};

TEST(TextInput, CopyCutAndPasteGoThroughTheClipboard) {
    TextInput input = composer();
    MemoryClipboard clipboard;
    input.type("one two");
    EXPECT_EQ(input.apply(InputAction::Copy, &clipboard), std::vector<InputEvent>{});
    EXPECT_EQ(clipboard.text, std::nullopt); // nothing selected, nothing copied
    // The caret is at 7 after typing, so selecting a word to the left takes "two", 4 to 7.
    input.apply(InputAction::SelectWordLeft);
    input.apply(InputAction::Copy, &clipboard);
    EXPECT_EQ(clipboard.text, "two");
    EXPECT_EQ(input.apply(InputAction::Cut, &clipboard), std::vector<InputEvent>{change});
    EXPECT_EQ(input.edit.text(), "one ");
    input.apply(InputAction::MoveTextStart);
    // Pasting at offset 0 inserts "two" before "one ".
    EXPECT_EQ(input.apply(InputAction::Paste, &clipboard), std::vector<InputEvent>{change});
    EXPECT_EQ(input.edit.text(), "twoone ");
    clipboard.text = "line\r\nbreak";
    input.apply(InputAction::SelectAll);
    // The pasted CRLF becomes a single LF, just as in set_text.
    input.apply(InputAction::Paste, &clipboard);
    EXPECT_EQ(input.edit.text(), "line\nbreak");
    clipboard.text.reset();
    // An empty clipboard makes Paste do nothing and report nothing.
    EXPECT_EQ(input.apply(InputAction::Paste, &clipboard), std::vector<InputEvent>{});
    // One undo takes back the whole paste over the selection, bringing back "twoone ".
    EXPECT_EQ(input.apply(InputAction::Undo), std::vector<InputEvent>{change});
    EXPECT_EQ(input.edit.text(), "twoone ");
}

TEST(TextInput, GrowthStaysBetweenTheMinimumAndTheMaximum) {
    const TextInput input = composer();
    // visible_lines clamps a line count to min_lines and max_lines: 0 and 1 give 2, 3 stays 3, 40
    // gives 5.
    EXPECT_EQ(input.visible_lines(0), 2);
    EXPECT_EQ(input.visible_lines(1), 2);
    EXPECT_EQ(input.visible_lines(3), 3);
    EXPECT_EQ(input.visible_lines(5), 5);
    EXPECT_EQ(input.visible_lines(40), 5);
}

TEST(TextInput, PlatformBindings) {
    EXPECT_EQ(bound({.key = "a", .secondary = true}), InputAction::SelectAll);
    EXPECT_EQ(bound({.key = "z", .secondary = true}), InputAction::Undo);
    EXPECT_EQ(bound({.key = "z", .shift = true, .secondary = true}), InputAction::Redo);
    EXPECT_EQ(bound({.key = "left", .shift = true}), InputAction::SelectLeft);
#ifdef __APPLE__
    EXPECT_EQ(bound({.key = "left", .alt = true}), InputAction::MoveWordLeft);
    EXPECT_EQ(bound({.key = "left", .secondary = true}), InputAction::MoveLineStart);
#else
    EXPECT_EQ(bound({.key = "left", .secondary = true}), InputAction::MoveWordLeft);
    EXPECT_EQ(bound({.key = "home", .secondary = true}), InputAction::MoveTextStart);
#endif
    // Shift with platform+Enter has no binding, so that keystroke reaches no action.
    EXPECT_EQ(bound({.key = "enter", .shift = true, .secondary = true}), std::nullopt);
    EXPECT_EQ(bound({.key = "q"}), std::nullopt);
}

} // namespace
} // namespace widgets
