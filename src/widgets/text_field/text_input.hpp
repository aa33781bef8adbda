#pragma once

// The behaviour of a text field's keys, free of windows and entities: bound actions applied to the
// editing model, answered with the events they cause. The text-input state wraps it for a window.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "widgets/text_field/input_event.hpp"
#include "widgets/text_field/key_bindings.hpp"
#include "widgets/text_field/text_edit.hpp"

namespace widgets {

// Reading and writing the system clipboard's text.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::optional<std::string> read_text() = 0;
    virtual void write_text(std::string_view text) = 0;
};

enum class SubmitOnEnter { No, Yes };

class TextInput {
public:
    TextEdit edit;
    Lines lines = Lines::Single;
    SubmitOnEnter submit = SubmitOnEnter::No;
    // Growth of a multi-line field, in lines: shown at min_lines at least, growing up to max_lines.
    int min_lines = 1;
    int max_lines = 1;

    TextInput() : edit(Lines::Single) {}

    void set_lines(Lines next) {
        lines = next;
        edit.set_lines(next);
    }

    // Applies a bound action; clipboard is needed for copy, cut and paste (without one they do
    // nothing). layout, when given, serves the motions across wrapped lines.
    std::vector<InputEvent> apply(InputAction action, Clipboard* clipboard = nullptr,
                                  const LineLayout* layout = nullptr);
    // Text that was typed (committed input, also the input method's commit).
    std::vector<InputEvent> type(std::string_view text);
    // The input method's pre-edit text; empty ends the composition without inserting.
    void compose(std::string_view text, std::size_t caret) { edit.set_composition(text, caret); }

    // The lines to show for a text that lays out in laid_out_lines lines.
    int visible_lines(int laid_out_lines) const;
};

} // namespace widgets
