/*
 * Tests TextEdit's caret motion, selection, editing, undo history and input-method composition.
 * Every test drives one instance through set_text, move, move_to and the editing calls in order,
 * then checks byte offsets into its UTF-8 text. Offsets count bytes, so an ideograph moves the
 * caret by 3 and a thumbs-up with a skin tone by 8. set_text leaves the caret at the end of the
 * new text and clears the undo history, so each scenario starts from it.
 */
#include <vector>

#include <gtest/gtest.h>

#include "widgets/text_field/text_edit.hpp"

namespace widgets {
namespace {

// Applies one motion over and over and returns each offset the caret reached, leaving out the
// starting one. The loop ends on the first motion that leaves the caret where it was, so it needs
// every motion to stall at the ends of the text.
std::vector<std::size_t> stops(TextEdit& edit, Motion motion) {
    std::vector<std::size_t> out;
    for (;;) {
        const std::size_t before = edit.caret();
        edit.move(motion, Extend::No);
        if (edit.caret() == before) {
            return out;
        }
        out.push_back(edit.caret());
    }
}

TEST(TextEdit, CharacterMotionStopsAtGraphemeClusters) {
    // a, e with a combining acute, a thumbs-up with a skin tone, an ideograph, a line feed, an ideograph.
    TextEdit edit;
    // The bytes run a (1), e with its combining accent (1+2), the emoji and its skin-tone modifier
    // (4+4), the ideograph (3), the line feed (1) and the ideograph (3), for 19 in all.
    edit.set_text("ae\u0301\U0001F44D\U0001F3FD中\n文");
    edit.move(Motion::TextStart, Extend::No);
    // The running totals 1, 4, 12, 15, 16, 19 are the cluster boundaries, so no stop falls between
    // an e and its accent or between the emoji and its modifier.
    EXPECT_EQ(stops(edit, Motion::Right), (std::vector<std::size_t>{1, 4, 12, 15, 16, 19}));
    // The caret starts from 19, where the rightward walk left it, and retraces the same boundaries
    // down to 0.
    EXPECT_EQ(stops(edit, Motion::Left), (std::vector<std::size_t>{16, 15, 12, 4, 1, 0}));
}

TEST(TextEdit, WordMotionCrossesWordsAndLineFeeds) {
    TextEdit edit;
    edit.set_text("hello world, again\nnext");
    edit.move(Motion::TextStart, Extend::No);
    // Rightward word stops land on word ends: 5 after "hello", 11 before the comma, 18 before the
    // line feed, 19 just past it and 23 at the end.
    EXPECT_EQ(stops(edit, Motion::WordRight), (std::vector<std::size_t>{5, 11, 18, 19, 23}));
    // Leftward stops land on starts instead: 19 for "next", 18 before the line feed, 13 for
    // "again", 6 for "world", then 0. The comma and the spaces never get a stop of their own.
    EXPECT_EQ(stops(edit, Motion::WordLeft), (std::vector<std::size_t>{19, 18, 13, 6, 0}));
}

TEST(TextEdit, ShiftExtendsAndAPlainMotionCollapsesTheSelection) {
    TextEdit edit;
    edit.set_text("abcdef");
    edit.move_to(2, Extend::No);
    // Two extended Rights from 2 leave the anchor at 2 and the caret at 4.
    edit.move(Motion::Right, Extend::Yes);
    edit.move(Motion::Right, Extend::Yes);
    EXPECT_EQ(edit.selected_text(), "cd");
    EXPECT_EQ(edit.anchor(), 2u);
    // A plain Left with a selection collapses it to its left edge, 2, rather than stepping one
    // character past the caret.
    edit.move(Motion::Left, Extend::No);
    EXPECT_EQ(edit.caret(), 2u);
    EXPECT_FALSE(edit.has_selection());

    edit.move_to(5, Extend::Yes); // a shift-click
    EXPECT_EQ(edit.selected_text(), "cde");
    // A plain Right collapses to the selection's right edge, 5.
    edit.move(Motion::Right, Extend::No);
    EXPECT_EQ(edit.caret(), 5u);

    edit.select_all();
    EXPECT_EQ(edit.selected_text(), "abcdef");
    // select_all leaves the anchor at 0 and the caret at 6. Extending to the line start moves the
    // caret onto the anchor, so both ends of the selection are 0.
    edit.move(Motion::LineStart, Extend::Yes);
    EXPECT_EQ(edit.selection(), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST(TextEdit, VerticalMotionKeepsItsColumnAcrossShortLines) {
    TextEdit edit;
    edit.set_text("abcd\nx\nabcd");
    edit.move_to(3, Extend::No);
    // Column 3 does not exist on "x" (offsets 5 to 6), so the caret clamps to that line's end, 6.
    // The column the motion started from is still kept.
    edit.move(Motion::Down, Extend::No);
    EXPECT_EQ(edit.caret(), 6u); // the end of "x"
    // The kept column is used again: the third line starts at 7, so the caret lands on 7 + 3 = 10.
    edit.move(Motion::Down, Extend::No);
    EXPECT_EQ(edit.caret(), 10u); // column 3 again
    edit.move(Motion::Down, Extend::No);
    EXPECT_EQ(edit.caret(), 11u); // past the last line: the end
    // Extending from the end leaves the anchor at 11 while Up walks back through 6 and 3.
    edit.move(Motion::Up, Extend::Yes);
    EXPECT_EQ(edit.caret(), 6u);
    edit.move(Motion::Up, Extend::Yes);
    EXPECT_EQ(edit.caret(), 3u); // still the column the motion started from
    edit.move(Motion::Up, Extend::Yes);
    EXPECT_EQ(edit.caret(), 0u); // past the first line: the start
    EXPECT_EQ(edit.anchor(), 11u);
}

TEST(TextEdit, HomeAndEndKeepToTheLine) {
    TextEdit edit;
    edit.set_text("one\ntwo\nthree");
    // Offset 5 lies in "two", which spans 4 to 7.
    edit.move_to(5, Extend::No);
    edit.move(Motion::LineEnd, Extend::No);
    EXPECT_EQ(edit.caret(), 7u);
    edit.move(Motion::LineStart, Extend::No);
    EXPECT_EQ(edit.caret(), 4u);
    edit.move(Motion::TextEnd, Extend::No);
    EXPECT_EQ(edit.caret(), 13u);
}

TEST(TextEdit, EditingReplacesTheSelectionAndDeletesWholeClusters) {
    TextEdit edit;
    // Ten bytes in all. The caret starts at 10, and Left moves it to 9, between the emoji cluster
    // and "b".
    edit.set_text("a\U0001F44D\U0001F3FDb");
    edit.move(Motion::Left, Extend::No);
    // Backspace removes all 8 bytes of the emoji cluster, not just its skin-tone modifier.
    EXPECT_TRUE(edit.backspace());
    EXPECT_EQ(edit.text(), "ab");
    EXPECT_TRUE(edit.delete_forward());
    EXPECT_EQ(edit.text(), "a");
    // Returns false when there is nothing to delete: here the caret is at the end of the text.
    EXPECT_FALSE(edit.delete_forward());
    EXPECT_TRUE(edit.backspace());
    EXPECT_FALSE(edit.backspace());

    edit.set_text("hello world");
    edit.move_to(6, Extend::No);
    // Selects "world", offsets 6 to 11, which typing then replaces.
    edit.move(Motion::TextEnd, Extend::Yes);
    EXPECT_TRUE(edit.type("你好"));
    EXPECT_EQ(edit.text(), "hello 你好");
    // The caret ends after the inserted text: 6 + two 3-byte ideographs = 12.
    EXPECT_EQ(edit.caret(), edit.text().size());
    edit.move(Motion::TextStart, Extend::Yes);
    EXPECT_EQ(edit.cut(), "hello 你好");
    EXPECT_EQ(edit.text(), "");
    // cut returns nullopt, and leaves the text alone, when nothing is selected.
    EXPECT_EQ(edit.cut(), std::nullopt);

    edit.set_text("one two three");
    // From the end it deletes only "three", and the space before it stays.
    EXPECT_TRUE(edit.delete_word_backward());
    EXPECT_EQ(edit.text(), "one two ");
    edit.move(Motion::TextStart, Extend::No);
    // From the start it deletes "one" but not the space that follows.
    EXPECT_TRUE(edit.delete_word_forward());
    EXPECT_EQ(edit.text(), " two ");
}

TEST(TextEdit, TextFromOutsideIsCleanedUp) {
    TextEdit multi(Lines::Multi);
    // The literal is split in two so that the hex escape \xff does not take the following d as
    // another hex digit.
    multi.set_text("a\r\nb\rc\xff"
                   "d");
    // CRLF and lone CR both become LF, and the invalid byte becomes U+FFFD.
    EXPECT_EQ(multi.text(), "a\nb\nc\uFFFDd");
    TextEdit single(Lines::Single);
    // A single-line edit turns the line feed into a space.
    single.set_text("a\nb");
    EXPECT_EQ(single.text(), "a b");
    single.move_to(1, Extend::No);
    single.move_to(2, Extend::No); // a byte inside no character still lands on a caret stop
    EXPECT_EQ(single.caret(), 2u);
    single.set_text("中");
    // Offset 1 is inside the 3-byte ideograph, so move_to snaps back to its start.
    single.move_to(1, Extend::No);
    EXPECT_EQ(single.caret(), 0u);
}

TEST(TextEdit, UndoTakesBackAWordOfTypingAtATime) {
    TextEdit edit;
    // Each character goes in through a separate type call, so the grouping below is made by the
    // undo history itself, not by how the calls were split.
    for (char c : std::string_view("hello world")) {
        edit.type(std::string(1, c));
    }
    // The first undo removes only "world": the space stays with the group of the word before it.
    EXPECT_TRUE(edit.undo());
    EXPECT_EQ(edit.text(), "hello ");
    EXPECT_TRUE(edit.undo());
    EXPECT_EQ(edit.text(), "");
    EXPECT_FALSE(edit.undo());
    EXPECT_TRUE(edit.redo());
    EXPECT_EQ(edit.text(), "hello ");
    // Redo puts the caret back at the end of the restored text.
    EXPECT_EQ(edit.caret(), 6u);
    EXPECT_TRUE(edit.redo());
    EXPECT_EQ(edit.text(), "hello world");
    EXPECT_FALSE(edit.redo());
}

TEST(TextEdit, UndoGroupsRunsOfDeletionAndSeparatesEverythingElse) {
    TextEdit edit;
    edit.type("abcdef");
    edit.backspace();
    edit.backspace();
    edit.move(Motion::TextStart, Extend::No);
    edit.delete_forward();
    edit.delete_forward();
    EXPECT_EQ(edit.text(), "cd");
    // The two forward deletions come back as one step, and the caret returns to 0, where they were
    // made.
    EXPECT_TRUE(edit.undo());
    EXPECT_EQ(edit.text(), "abcd");
    EXPECT_EQ(edit.caret(), 0u);
    // The two backspaces are undone together, restoring "ef" with the caret at 6.
    EXPECT_TRUE(edit.undo());
    EXPECT_EQ(edit.text(), "abcdef");
    EXPECT_EQ(edit.caret(), 6u);

    // Moving the caret ends a run of typing; a paste is a step of its own; a new edit drops the redo.
    edit.set_text("");
    edit.type("ab");
    edit.move(Motion::Left, Extend::No);
    // Moving the caret before typing "x" makes "x" a separate step from "ab", which is why two
    // undos are needed below.
    edit.type("x");
    edit.paste("PASTE");
    EXPECT_EQ(edit.text(), "axPASTEb");
    edit.undo();
    EXPECT_EQ(edit.text(), "axb");
    edit.undo();
    EXPECT_EQ(edit.text(), "ab");
    edit.type("y");
    EXPECT_FALSE(edit.redo());

    // Replacing the whole value starts a fresh history.
    edit.set_text("draft");
    EXPECT_FALSE(edit.can_undo());
    EXPECT_FALSE(edit.undo());
}

TEST(TextEdit, UndoRestoresTheSelectionATypedReplacementTook) {
    TextEdit edit;
    edit.set_text("keep this");
    edit.move_to(5, Extend::No);
    edit.move(Motion::TextEnd, Extend::Yes);
    // Typing "t" over the selected "this" is recorded as a step of its own, apart from the "hat"
    // that follows.
    edit.type("t");
    edit.type("hat");
    EXPECT_EQ(edit.text(), "keep that");
    // The first undo takes back only "hat".
    edit.undo();
    EXPECT_EQ(edit.text(), "keep t");
    edit.undo();
    // The second undo restores the replaced word and selects it again.
    EXPECT_EQ(edit.text(), "keep this");
    EXPECT_EQ(edit.selected_text(), "this");
}

TEST(TextEdit, CompositionIsShownAtTheCaretUntilCommitted) {
    TextEdit edit;
    edit.set_text("ab");
    edit.move_to(1, Extend::No);
    // The second argument is the caret's byte offset inside the composition. The pre-edit text
    // appears only in display_text, so text() is unchanged and display_caret is 1 + 2 = 3.
    edit.set_composition("ni", 2);
    EXPECT_TRUE(edit.composing());
    EXPECT_EQ(edit.text(), "ab");
    EXPECT_EQ(edit.display_text(), "anib");
    EXPECT_EQ(edit.display_caret(), 3u);
    edit.set_composition("nihao", 5);
    // Offset 1 falls inside the 3-byte 你, so the composition caret snaps back to 0.
    edit.set_composition("你hao", 1); // a caret inside a character falls back to its start
    EXPECT_EQ(edit.composition_caret(), 0u);
    // Committing inserts the final text where the pre-edit stood: 1 + 6 bytes puts the caret at 7.
    EXPECT_TRUE(edit.commit_composition("你好"));
    EXPECT_FALSE(edit.composing());
    EXPECT_EQ(edit.text(), "a你好b");
    EXPECT_EQ(edit.caret(), 7u);
    // The whole composition undoes as one step.
    EXPECT_TRUE(edit.undo());
    EXPECT_EQ(edit.text(), "ab");
}

TEST(TextEdit, CompositionReplacesTheSelectionAndCanBeAbandoned) {
    TextEdit edit;
    edit.set_text("hello world");
    // Offset 8 falls inside "world", which spans 6 to 11.
    edit.select_word_at(8);
    EXPECT_EQ(edit.selected_text(), "world");
    edit.set_composition("shi", 3);
    EXPECT_EQ(edit.display_text(), "hello shi");
    // An empty composition ends composing. The selected word is already gone, so only "hello " is
    // left.
    edit.set_composition("", 0);
    EXPECT_FALSE(edit.composing());
    EXPECT_EQ(edit.text(), "hello ");

    // A key that ends the composition keeps the pre-edit text as typed.
    edit.set_composition("zhong", 5);
    // Commits the pre-edit text unchanged. Once nothing is being composed it returns false.
    EXPECT_TRUE(edit.finish_composition());
    EXPECT_EQ(edit.text(), "hello zhong");
    EXPECT_FALSE(edit.finish_composition());
}

TEST(TextEdit, WordSelectionTakesWordsSpacesAndIdeographRuns) {
    TextEdit edit;
    // The bytes are "say" 0 to 3, a space at 3, the two ideographs 4 to 10, a space at 10, "now"
    // 11 to 14, two spaces 14 to 16, and "ok" 16 to 18.
    edit.set_text("say 你好 now  ok");
    edit.select_word_at(1);
    EXPECT_EQ(edit.selected_text(), "say");
    // At offset 3 the space after "say" is picked, not the word that ends there.
    edit.select_word_at(3);
    EXPECT_EQ(edit.selected_text(), " ");
    // The two adjacent spaces, 14 to 16, are selected as one run.
    edit.select_word_at(14); // between two spaces
    EXPECT_EQ(edit.selected_text(), "  ");
    // At the very end of the text the word before it is selected.
    edit.select_word_at(edit.text().size());
    EXPECT_EQ(edit.selected_text(), "ok");
}

} // namespace
} // namespace widgets
