/*
 * Maps each bound key action onto TextInput's TextEdit and reports what happened as a list of
 * InputEvents: a Change when the text changed, and an Enter event for the Enter actions. Motions
 * and selection changes return no events. While a composition is under way only the Enter actions
 * act, and they commit it. Copy, cut and paste act only when a clipboard is given, and
 * visible_lines turns a laid-out line count into the count to show.
 */
#include "widgets/text_field/text_input.hpp"

#include <algorithm>

namespace widgets {
namespace {

InputEvent changed() {
    return {InputEvent::Kind::Change};
}

// line_break is set only where a line feed was typed into a multi-line field; platform_modifier is
// set only for PlatformEnter.
InputEvent enter(bool platform_modifier, bool line_break) {
    return {InputEvent::Kind::Enter, platform_modifier, line_break};
}

// The actions that end a composition in apply.
bool is_enter(InputAction action) {
    return action == InputAction::Enter || action == InputAction::PlatformEnter ||
           action == InputAction::LineBreak;
}

} // namespace

std::vector<InputEvent> TextInput::apply(InputAction action, Clipboard* clipboard, const LineLayout* layout) {
    std::vector<InputEvent> events;
    // Adds a Change event only when the edit reports a change, so a backspace at offset 0, for
    // instance, reports nothing.
    const auto change_if = [&](bool did) {
        if (did) {
            events.push_back(changed());
        }
    };

    // While the input method composes, its keys are its own: Enter ends the composition with the
    // pre-edit text as it stands and submits nothing (only an Enter with no composition under way
    // submits); any other key is left to the input method, which edits the pre-edit text itself.
    if (edit.composing()) {
        if (is_enter(action)) {
            change_if(edit.finish_composition());
        }
        return events;
    }

    // Passes the layout on, so Up, Down and the line motions follow wrapped lines when a layout is
    // given.
    const auto go = [&](Motion motion, Extend extend) { edit.move(motion, extend, layout); };
    using A = InputAction;
    switch (action) {
    case A::MoveLeft:
        go(Motion::Left, Extend::No);
        break;
    case A::MoveRight:
        go(Motion::Right, Extend::No);
        break;
    case A::MoveUp:
        go(Motion::Up, Extend::No);
        break;
    case A::MoveDown:
        go(Motion::Down, Extend::No);
        break;
    case A::MoveWordLeft:
        go(Motion::WordLeft, Extend::No);
        break;
    case A::MoveWordRight:
        go(Motion::WordRight, Extend::No);
        break;
    case A::MoveLineStart:
        go(Motion::LineStart, Extend::No);
        break;
    case A::MoveLineEnd:
        go(Motion::LineEnd, Extend::No);
        break;
    case A::MoveTextStart:
        go(Motion::TextStart, Extend::No);
        break;
    case A::MoveTextEnd:
        go(Motion::TextEnd, Extend::No);
        break;
    case A::SelectLeft:
        go(Motion::Left, Extend::Yes);
        break;
    case A::SelectRight:
        go(Motion::Right, Extend::Yes);
        break;
    case A::SelectUp:
        go(Motion::Up, Extend::Yes);
        break;
    case A::SelectDown:
        go(Motion::Down, Extend::Yes);
        break;
    case A::SelectWordLeft:
        go(Motion::WordLeft, Extend::Yes);
        break;
    case A::SelectWordRight:
        go(Motion::WordRight, Extend::Yes);
        break;
    case A::SelectLineStart:
        go(Motion::LineStart, Extend::Yes);
        break;
    case A::SelectLineEnd:
        go(Motion::LineEnd, Extend::Yes);
        break;
    case A::SelectTextStart:
        go(Motion::TextStart, Extend::Yes);
        break;
    case A::SelectTextEnd:
        go(Motion::TextEnd, Extend::Yes);
        break;
    case A::SelectAll:
        edit.select_all();
        break;
    case A::Backspace:
        change_if(edit.backspace());
        break;
    case A::Delete:
        change_if(edit.delete_forward());
        break;
    case A::DeleteWordBackward:
        change_if(edit.delete_word_backward());
        break;
    case A::DeleteWordForward:
        change_if(edit.delete_word_forward());
        break;
    // In a multi-line field without submit-on-Enter, Enter types a line feed (with a Change when
    // it lands) and reports an Enter with line_break set. Otherwise the text is untouched and only
    // a plain Enter is reported.
    case A::Enter:
        if (lines == Lines::Multi && submit == SubmitOnEnter::No) {
            change_if(edit.type("\n"));
            events.push_back(enter(false, true));
        } else {
            events.push_back(enter(false, false));
        }
        break;
    case A::PlatformEnter:
        // Never edits the text, in any mode.
        events.push_back(enter(true, false));
        break;
    case A::LineBreak:
        // LineBreak inserts a line feed in any multi-line field, whatever submit is set to.
        if (lines == Lines::Multi) {
            change_if(edit.type("\n"));
            events.push_back(enter(false, true));
        } else {
            events.push_back(enter(false, false));
        }
        break;
    case A::Copy:
        if (clipboard && edit.has_selection()) {
            clipboard->write_text(edit.selected_text());
        }
        break;
    case A::Cut:
        if (clipboard && edit.has_selection()) {
            // The clipboard is written before cut, while selected_text still views the text that
            // cut will change.
            clipboard->write_text(edit.selected_text());
            change_if(edit.cut().has_value());
        }
        break;
    case A::Paste:
        if (clipboard) {
            // A missing or empty clipboard text changes nothing. Pasting an empty text over a
            // selection would otherwise delete the selection.
            if (auto text = clipboard->read_text(); text && !text->empty()) {
                change_if(edit.paste(*text));
            }
        }
        break;
    case A::Undo:
        change_if(edit.undo());
        break;
    case A::Redo:
        change_if(edit.redo());
        break;
    }
    return events;
}

std::vector<InputEvent> TextInput::type(std::string_view text) {
    // Text typed during a composition commits it, through TextEdit::type.
    if (edit.type(text)) {
        return {changed()};
    }
    return {};
}

int TextInput::visible_lines(int laid_out_lines) const {
    // The upper bound is raised to min_lines so clamp's low bound never exceeds its high one. With
    // min_lines 3 and max_lines 1, any count shows 3 lines; with 1 and 4, a count of 5 shows 4.
    return std::clamp(laid_out_lines, min_lines, std::max(min_lines, max_lines));
}

} // namespace widgets
