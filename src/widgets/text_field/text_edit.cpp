/*
 * Keeps the field's text with a caret and an anchor, both byte offsets, and turns motions, edits
 * and input-method pre-edit text into changes of that state. Every edit goes through
 * replace_selection or remove. These build a Step holding the removed and inserted text, with the
 * caret and anchor before and after, and hand it to record, which either merges it into the last
 * step or pushes it onto the undo stack. undo and redo move Steps between done_ and undone_,
 * replaying them backward or forward. Most motions and edits call finish_composition first, so
 * pre-edit text is committed at the old caret before the caret or the text changes.
 */
#include "widgets/text_field/text_edit.hpp"

#include <algorithm>
#include <tuple>

#include "widgets/text_field/text_boundaries.hpp"

namespace widgets {
namespace {

// Undo steps kept; older ones are forgotten.
constexpr std::size_t history_limit = 1000;

// Only ASCII space, tab and line feed count; record uses this to split typed text into undo steps
// where a new word starts.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Lines as the runs between line feeds, x counted in caret stops: the motions' fallback when no
// layout is at hand.
class LogicalLines final : public LineLayout {
public:
    // Holds a view of the text, not a copy, so move builds one per call; it must not be kept past
    // a change to the text.
    explicit LogicalLines(std::string_view text) : text_(text) {}

    std::pair<std::size_t, std::size_t> line_bounds(std::size_t offset) const override {
        return paragraph_at(text_, offset);
    }

    // Counts caret stops from the paragraph's start up to offset. In "héllo", where é is two
    // bytes, offset 3 gives 2: one stop at 1, one at 3.
    float x_of(std::size_t offset) const override {
        const auto start = paragraph_at(text_, offset).first;
        float stops = 0;
        for (std::size_t at = start; at < offset; at = next_grapheme(text_, at)) {
            ++stops;
        }
        return stops;
    }

    // Walks delta paragraphs up or down, giving nothing past the first or last, then steps up to x
    // caret stops into the target paragraph, stopping at its end. For "abc\nde" with offset 3 and
    // x 3, delta 1 lands on [4, 6) and returns 6, the end of the shorter line.
    std::optional<std::size_t> offset_on_line(std::size_t offset, int delta, float x) const override {
        auto [start, end] = paragraph_at(text_, offset);
        for (; delta < 0; ++delta) {
            if (start == 0) {
                return std::nullopt;
            }
            // start - 1 is the line feed ending the previous paragraph, and paragraph_at on a line
            // feed yields the paragraph before it.
            std::tie(start, end) = paragraph_at(text_, start - 1);
        }
        for (; delta > 0; --delta) {
            if (end == text_.size()) {
                return std::nullopt;
            }
            // end is below text_.size() here, so text_[end] is a line feed and end + 1 begins the
            // next paragraph.
            std::tie(start, end) = paragraph_at(text_, end + 1);
        }
        std::size_t at = start;
        for (float stops = 0; stops < x && at < end; ++stops) {
            at = next_grapheme(text_, at);
        }
        return at;
    }

private:
    std::string_view text_;
};

} // namespace

// Orders caret and anchor, since the caret may sit on either side of the selection.
std::pair<std::size_t, std::size_t> TextEdit::selection() const {
    return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
}

// A view into text_, so any edit invalidates it.
std::string_view TextEdit::selected_text() const {
    const auto [start, end] = selection();
    return std::string_view(text_).substr(start, end - start);
}

// Turns CR LF pairs and lone CRs into one line feed, then, in single-line mode, line feeds into
// spaces: "a\r\nb\rc" gives "a\nb\nc", or "a b c" for a single line. The byte-wise scan runs on
// valid UTF-8 with NULs dropped, where these ASCII bytes never occur inside a multi-byte
// character.
std::string TextEdit::normalise(std::string_view text) const {
    const std::string valid = make_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        char c = valid[i];
        if (c == '\r') {
            if (i + 1 < valid.size() && valid[i + 1] == '\n') {
                ++i;
            }
            c = '\n';
        }
        if (c == '\n' && lines_ == Lines::Single) {
            c = ' ';
        }
        out.push_back(c);
    }
    return out;
}

// The comparison is made after normalising, so text that differs from the current one only in CR
// LF versus LF reports no change. The composition is dropped, not committed. The history is
// cleared because its Steps hold offsets into the old text.
bool TextEdit::set_text(std::string_view text) {
    std::string next = normalise(text);
    const bool changed = next != text_;
    text_ = std::move(next);
    caret_ = anchor_ = text_.size();
    composition_.clear();
    composition_caret_ = 0;
    done_.clear();
    undone_.clear();
    group_open_ = false;
    goal_x_.reset();
    return changed;
}

// Commits any pre-edit text at the old caret before moving. goal_x_ is dropped for every motion
// but Up and Down, so a run of vertical moves keeps aiming at the column it began at, even across
// shorter lines. start and end are taken before the caret moves; only Left and Right use them to
// collapse a selection, while the other motions move from the caret.
void TextEdit::move(Motion motion, Extend extend, const LineLayout* layout) {
    finish_composition();
    const LogicalLines logical(text_);
    const LineLayout& lines = layout ? *layout : logical;
    const auto [start, end] = selection();
    const bool collapse = extend == Extend::No && has_selection();
    if (motion != Motion::Up && motion != Motion::Down) {
        goal_x_.reset();
    }
    switch (motion) {
    case Motion::Left:
        caret_ = collapse ? start : prev_grapheme(text_, caret_);
        break;
    case Motion::Right:
        caret_ = collapse ? end : next_grapheme(text_, caret_);
        break;
    case Motion::WordLeft:
        caret_ = prev_word_start(text_, caret_);
        break;
    case Motion::WordRight:
        caret_ = next_word_end(text_, caret_);
        break;
    case Motion::Up:
    case Motion::Down: {
        const int delta = motion == Motion::Up ? -1 : 1;
        if (!goal_x_) {
            // x is taken once, at the first of a run of vertical moves.
            goal_x_ = lines.x_of(caret_);
        }
        // A layout may return an offset inside a grapheme cluster, so the target is snapped back
        // to a caret stop.
        const auto target = lines.offset_on_line(caret_, delta, *goal_x_);
        // Past the first or last line the caret goes to the text's start or end.
        caret_ = target ? snap_to_grapheme(text_, *target) : (delta < 0 ? 0 : text_.size());
        break;
    }
    case Motion::LineStart:
        caret_ = lines.line_bounds(caret_).first;
        break;
    case Motion::LineEnd:
        caret_ = lines.line_bounds(caret_).second;
        break;
    case Motion::TextStart:
        caret_ = 0;
        break;
    case Motion::TextEnd:
        caret_ = text_.size();
        break;
    }
    if (extend == Extend::No) {
        anchor_ = caret_;
    }
    // Moving closes the undo group, so typing afterwards starts a new step even at the same place.
    break_group();
}

// Clamps offset to the text, then snaps it back to a caret stop, so the caret never lands inside a
// character or cluster.
void TextEdit::move_to(std::size_t offset, Extend extend) {
    finish_composition();
    caret_ = snap_to_grapheme(text_, std::min(offset, text_.size()));
    if (extend == Extend::No) {
        anchor_ = caret_;
    }
    goal_x_.reset();
    break_group();
}

void TextEdit::select_all() {
    finish_composition();
    anchor_ = 0;
    caret_ = text_.size();
    goal_x_.reset();
    break_group();
}

// The anchor goes to the word's start and the caret to its end, so a following extend motion moves
// the end.
void TextEdit::select_word_at(std::size_t offset) {
    finish_composition();
    const auto [start, end] = word_around(text_, std::min(offset, text_.size()));
    anchor_ = start;
    caret_ = end;
    goal_x_.reset();
    break_group();
}

// Returns false and records nothing when there is no selection and nothing is left to insert after
// normalising. The Step keeps the replaced text and the caret and anchor before the edit; its
// after positions are filled once the caret lands just past the inserted text.
bool TextEdit::replace_selection(std::string_view text, Kind kind) {
    std::string inserted = normalise(text);
    const auto [start, end] = selection();
    if (start == end && inserted.empty()) {
        return false;
    }
    Step step{start, text_.substr(start, end - start), std::move(inserted), caret_, anchor_, 0, 0, kind};
    text_.replace(start, end - start, step.inserted);
    caret_ = anchor_ = start + step.inserted.size();
    step.caret_after = step.anchor_after = caret_;
    record(std::move(step));
    goal_x_.reset();
    return true;
}

// An empty or reversed range changes nothing and records nothing, as with backspace at offset 0,
// where prev_grapheme gives 0. Caret and anchor both go to from, which the Step also keeps as its
// after positions.
bool TextEdit::remove(std::size_t from, std::size_t to, Kind kind) {
    if (from >= to) {
        return false;
    }
    Step step{from, text_.substr(from, to - from), {}, caret_, anchor_, from, from, kind};
    text_.erase(from, to - from);
    caret_ = anchor_ = from;
    record(std::move(step));
    goal_x_.reset();
    return true;
}

// Any new edit empties the redo stack. A step merges into the last one only while the group is
// open and both are of the same kind. Other never merges and closes the group, so the next edit
// always starts a step of its own.
void TextEdit::record(Step step) {
    undone_.clear();
    if (group_open_ && !done_.empty() && done_.back().kind == step.kind) {
        Step& last = done_.back();
        switch (step.kind) {
        case Kind::Typing:
            // A new word after a space starts a new step, so that undo takes back a word at a time.
            if (step.removed.empty() && step.at == last.at + last.inserted.size() && !last.inserted.empty() &&
                !(is_space(last.inserted.back()) && !is_space(step.inserted.front()))) {
                // Typing "a", "b", " ", "c" gives one step "ab " and a new one "c", since 'c'
                // follows a space. inserted is non-empty here, because replace_selection returns
                // early when it would neither remove nor insert.
                last.inserted += step.inserted;
                last.caret_after = step.caret_after;
                last.anchor_after = step.anchor_after;
                return;
            }
            break;
        case Kind::Backspace:
            // Each Backspace removes just before the last removal, so the new text is prepended
            // and at moves back. In "abc" with the caret at 3, removing 'c' at 2 and then 'b' at 1
            // gives one step removing "bc" at 1.
            if (step.at + step.removed.size() == last.at) {
                last.removed.insert(0, step.removed);
                last.at = step.at;
                last.caret_after = step.caret_after;
                last.anchor_after = step.anchor_after;
                return;
            }
            break;
        case Kind::Delete:
            // Forward deletes all start at the same offset because the caret stays put, so the
            // removed text is appended and the after positions need no update.
            if (step.at == last.at) {
                last.removed += step.removed;
                return;
            }
            break;
        case Kind::Other:
            break;
        }
    }
    group_open_ = step.kind != Kind::Other;
    done_.push_back(std::move(step));
    // Drops the oldest step, so undo reaches back at most history_limit steps.
    if (done_.size() > history_limit) {
        done_.erase(done_.begin());
    }
}

// While composing, typed text is the input method's commit and replaces the pre-edit text. Typing
// over a selection is recorded as Other, so it neither merges with earlier typing nor takes later
// typing into it.
bool TextEdit::type(std::string_view text) {
    if (composing()) {
        return commit_composition(text);
    }
    // Typing over a selection is a step of its own.
    if (has_selection()) {
        break_group();
    }
    return replace_selection(text, has_selection() ? Kind::Other : Kind::Typing);
}

bool TextEdit::paste(std::string_view text) {
    finish_composition();
    // Closing the group on both sides keeps a paste one undo step, apart from the typing before
    // and after it.
    break_group();
    const bool changed = replace_selection(text, Kind::Other);
    break_group();
    return changed;
}

bool TextEdit::backspace() {
    finish_composition();
    // With a selection, the selection is removed as a step of its own. Otherwise the grapheme
    // before the caret goes, as a Backspace step that can merge with the previous one.
    if (has_selection()) {
        break_group();
        const auto [start, end] = selection();
        return remove(start, end, Kind::Other);
    }
    return remove(prev_grapheme(text_, caret_), caret_, Kind::Backspace);
}

bool TextEdit::delete_forward() {
    finish_composition();
    if (has_selection()) {
        break_group();
        const auto [start, end] = selection();
        return remove(start, end, Kind::Other);
    }
    return remove(caret_, next_grapheme(text_, caret_), Kind::Delete);
}

bool TextEdit::delete_word_backward() {
    finish_composition();
    // Word deletions are Other steps, so each one is undone by itself.
    break_group();
    if (has_selection()) {
        const auto [start, end] = selection();
        return remove(start, end, Kind::Other);
    }
    return remove(prev_word_start(text_, caret_), caret_, Kind::Other);
}

bool TextEdit::delete_word_forward() {
    finish_composition();
    break_group();
    if (has_selection()) {
        const auto [start, end] = selection();
        return remove(start, end, Kind::Other);
    }
    return remove(caret_, next_word_end(text_, caret_), Kind::Other);
}

std::optional<std::string> TextEdit::cut() {
    finish_composition();
    if (!has_selection()) {
        return std::nullopt;
    }
    // The text is copied first because selected_text is a view into text_, which remove changes.
    std::string removed(selected_text());
    break_group();
    const auto [start, end] = selection();
    remove(start, end, Kind::Other);
    return removed;
}

bool TextEdit::undo() {
    if (composing() || done_.empty()) {
        return false;
    }
    Step step = std::move(done_.back());
    done_.pop_back();
    // Swaps the step's inserted text back for its removed text at the same offset. Closing the
    // group keeps the next typing from merging into the step now on top of done_.
    text_.replace(step.at, step.inserted.size(), step.removed);
    caret_ = step.caret_before;
    anchor_ = step.anchor_before;
    undone_.push_back(std::move(step));
    group_open_ = false;
    goal_x_.reset();
    return true;
}

bool TextEdit::redo() {
    if (composing() || undone_.empty()) {
        return false;
    }
    Step step = std::move(undone_.back());
    undone_.pop_back();
    // Replays the step forward: the removed text comes out, the inserted text goes in, and caret
    // and anchor take their after positions.
    text_.replace(step.at, step.removed.size(), step.inserted);
    caret_ = step.caret_after;
    anchor_ = step.anchor_after;
    done_.push_back(std::move(step));
    group_open_ = false;
    goal_x_.reset();
    return true;
}

void TextEdit::set_composition(std::string_view text, std::size_t composition_caret) {
    // An empty text ends the composition without touching text_. Only the first non-empty call
    // with a selection removes it, as its own Other step.
    if (text.empty()) {
        composition_.clear();
        composition_caret_ = 0;
        return;
    }
    if (!composing() && has_selection()) {
        // The composition takes the place of the selection.
        break_group();
        const auto [start, end] = selection();
        remove(start, end, Kind::Other);
    }
    composition_ = make_valid_utf8(text);
    std::size_t at = std::min(composition_caret, composition_.size());
    // Moves the clamped composition caret back off continuation bytes to a character start. For
    // "中" (three bytes) a caret of 2 becomes 0, while 3, the end, stays.
    while (at > 0 && at < composition_.size() &&
           (static_cast<unsigned char>(composition_[at]) & 0xC0) == 0x80) {
        --at;
    }
    composition_caret_ = at;
    goal_x_.reset();
}

bool TextEdit::commit_composition(std::string_view text) {
    // The pre-edit text is cleared before inserting. The commit is an Other step closed on both
    // sides, so each commit is undone by itself.
    composition_.clear();
    composition_caret_ = 0;
    break_group();
    const bool changed = replace_selection(text, Kind::Other);
    break_group();
    return changed;
}

bool TextEdit::finish_composition() {
    if (!composing()) {
        return false;
    }
    // A copy is passed because commit_composition clears composition_ before it inserts its
    // argument.
    const std::string text = composition_;
    return commit_composition(text);
}

std::string TextEdit::display_text() const {
    if (composition_.empty()) {
        return text_;
    }
    std::string out;
    out.reserve(text_.size() + composition_.size());
    // The composition is spliced in at caret_; display_caret adds composition_caret_ to caret_ to
    // place the caret inside it.
    out.append(text_, 0, caret_).append(composition_).append(text_, caret_);
    return out;
}

} // namespace widgets
