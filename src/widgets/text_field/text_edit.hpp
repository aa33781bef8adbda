#pragma once

// The editing model of a text field, free of any drawing: a UTF-8 buffer with a caret and a selection
// (byte offsets, always on caret stops), movement by character, word and line, editing with undo and
// redo, and the input method's composition (pre-edit text shown at the caret until it is committed).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace widgets {

// Where lines start and end once the text is laid out (wrapping included), for the motions that
// depend on it. Without one, lines are the runs between line feeds and x counts caret stops.
class LineLayout {
public:
    virtual ~LineLayout() = default;
    // [start, end) of the visual line holding offset; end is before the line's line feed, if any.
    virtual std::pair<std::size_t, std::size_t> line_bounds(std::size_t offset) const = 0;
    // Horizontal position of a caret at offset.
    virtual float x_of(std::size_t offset) const = 0;
    // The offset nearest x on the visual line delta lines away from the one holding offset; nothing
    // when there is no such line.
    virtual std::optional<std::size_t> offset_on_line(std::size_t offset, int delta, float x) const = 0;
};

enum class Motion {
    Left,
    Right,
    WordLeft,
    WordRight,
    Up,
    Down,
    LineStart,
    LineEnd,
    TextStart,
    TextEnd,
};

enum class Extend { No, Yes };
enum class Lines { Single, Multi };

class TextEdit {
public:
    explicit TextEdit(Lines lines = Lines::Multi) : lines_(lines) {}

    const std::string& text() const { return text_; }
    std::size_t caret() const { return caret_; }
    std::size_t anchor() const { return anchor_; }
    // The selection as [start, end); empty when start == end.
    std::pair<std::size_t, std::size_t> selection() const;
    bool has_selection() const { return caret_ != anchor_; }
    std::string_view selected_text() const;

    void set_lines(Lines lines) { lines_ = lines; }

    // Replaces the whole text (the caret goes to its end) and forgets the undo history; ends a
    // composition. Returns whether the text changed.
    bool set_text(std::string_view text);

    // Caret movement; with Extend::Yes the anchor stays and the selection grows or shrinks. Without
    // it, Left and Right over a selection collapse it to its start or end.
    void move(Motion motion, Extend extend, const LineLayout* layout = nullptr);
    // Places the caret at offset (snapped to a caret stop), e.g. from a mouse hit.
    void move_to(std::size_t offset, Extend extend);
    void select_all();
    // Selects the word, or run of spaces, at offset (a double click).
    void select_word_at(std::size_t offset);

    // Typing: replaces the selection with text. Successive typed characters form one undo step, split
    // where a new word begins. Line feeds become spaces in single-line mode. Returns whether the text
    // changed.
    bool type(std::string_view text);
    // Like type, but always an undo step of its own (paste, drop).
    bool paste(std::string_view text);
    bool backspace();
    bool delete_forward();
    bool delete_word_backward();
    bool delete_word_forward();
    // Removes the selection and returns it; nothing when there is none.
    std::optional<std::string> cut();

    bool undo();
    bool redo();
    bool can_undo() const { return !done_.empty(); }
    bool can_redo() const { return !undone_.empty(); }

    // The input method's composition. set_composition shows text at the caret (replacing the
    // selection when one begins) with its own caret at composition_caret bytes into it; an empty text
    // ends it without inserting anything. commit inserts text as typed and ends the composition.
    void set_composition(std::string_view text, std::size_t composition_caret);
    bool commit_composition(std::string_view text);
    // Commits the pre-edit text as it stands (a key the input method took ends it so).
    bool finish_composition();
    bool composing() const { return !composition_.empty(); }
    const std::string& composition() const { return composition_; }
    std::size_t composition_caret() const { return composition_caret_; }

    // What is shown: the text with the composition spliced in at the caret.
    std::string display_text() const;
    // The caret within display_text.
    std::size_t display_caret() const { return caret_ + composition_caret_; }

private:
    enum class Kind { Typing, Backspace, Delete, Other };
    struct Step {
        std::size_t at;
        std::string removed;
        std::string inserted;
        std::size_t caret_before, anchor_before;
        std::size_t caret_after, anchor_after;
        Kind kind;
    };

    bool replace_selection(std::string_view text, Kind kind);
    bool remove(std::size_t from, std::size_t to, Kind kind);
    void record(Step step);
    void break_group() { group_open_ = false; }
    std::string normalise(std::string_view text) const;

    std::string text_;
    std::size_t caret_ = 0;
    std::size_t anchor_ = 0;
    Lines lines_;
    std::string composition_;
    std::size_t composition_caret_ = 0;
    std::vector<Step> done_;
    std::vector<Step> undone_;
    bool group_open_ = false;
    std::optional<float> goal_x_; // kept across successive Up and Down
};

} // namespace widgets
