/*
 * Keeps a text field's editing state and turns window input into edits, caret moves, focus changes
 * and scrolling. InputState owns a shared InputCore, which the element's measure and paint
 * functions also hold. Most handlers first refresh the core's bounds with locate, then change the
 * TextInput, then call touched. touched relights the caret, lays out the lines again, scrolls the
 * caret into view and asks for a redraw. A blur can reach set_focused from three places: the blink
 * task, a focus-change subscription or sync_focus. WrappedLines lends the laid-out lines to the
 * editing model, so that keyboard motions follow visual lines.
 */
#include "widgets/text_field/input_state.hpp"

#include <chrono>
#include <cmath>

#include "ui/window/window.hpp"
#include "widgets/text_field/key_bindings.hpp"
#include "widgets/theme.hpp"
#include "widgets/widgets.hpp"

namespace widgets {
namespace detail {
std::shared_ptr<InputCore> input_core(const ui::Entity<InputState>& state, const ui::App& app) {
    return state.read(app).core_;
}

void InputCore::set_font(const ui::TextStyle& style) {
    const TextFont font{ui::font_family(style.family), style.size, style.weight};
    lines.set_font(font);
    placeholder_lines.set_font(font);
}

// While composing, the lines are laid out from display_text, so offsets from display_caret index
// into the same string the lines hold. The placeholder takes the same wrap width.
void InputCore::sync() {
    const TextEdit& edit = input.edit;
    if (edit.composing()) {
        lines.update(edit.display_text());
    } else {
        lines.update(edit.text());
    }
    placeholder_lines.set_width(lines.width());
    placeholder_lines.update(placeholder);
}

std::size_t InputCore::hit(ui::Point p) {
    sync();
    const float lh = std::max(1.0f, lines.line_height());
    const float y = p.y - bounds.top() + scroll_y;
    const auto line = static_cast<std::size_t>(
        std::clamp(std::floor(y / lh), 0.0f, static_cast<float>(lines.line_count() - 1)));
    return lines.offset_at(line, p.x - bounds.left());
}

// A single-line field always shows one line. A multi-line field takes its count from
// input.visible_lines, given the laid-out line count.
float InputCore::shown_height() const {
    const int laid_out = static_cast<int>(lines.line_count());
    const int shown = input.lines == Lines::Multi ? input.visible_lines(laid_out) : 1;
    return static_cast<float>(shown) * line_height();
}

void InputCore::reveal_caret() {
    const float lh = std::max(1.0f, line_height());
    const float top = static_cast<float>(lines.line_of(input.edit.display_caret())) * lh;
    scroll_y = std::min(scroll_y, top);
    scroll_y = std::max(scroll_y, top + lh - shown_height());
    clamp_scroll();
}

// Example: 8 lines of 20 px (160) in 60 px shown keeps scroll_y within [0, 100]. Text shorter than
// the field forces 0.
void InputCore::clamp_scroll() {
    const float content = static_cast<float>(lines.line_count()) * std::max(1.0f, line_height());
    scroll_y = std::clamp(scroll_y, 0.0f, std::max(0.0f, content - shown_height()));
}

// Uses the bounds and scroll of the last event or layout. The 1.5 px width matches the caret the
// element paints.
ui::Bounds InputCore::caret_rect() const {
    const std::size_t caret = input.edit.display_caret();
    const float lh = std::max(1.0f, line_height());
    return {{bounds.left() + lines.x_of(caret),
             bounds.top() - scroll_y + static_cast<float>(lines.line_of(caret)) * lh},
            {1.5f, lh}};
}

// The visual lines as the editing model's motions see them.
class WrappedLines final : public LineLayout {
public:
    explicit WrappedLines(const TextLines& lines) : lines_(lines) {}
    // Example: "ab cd" wrapped after "ab " gives lines [0,3) and [3,5). The first line's end
    // becomes 2, before the space, so offset 3 counts only as the start of the second line.
    std::pair<std::size_t, std::size_t> line_bounds(std::size_t offset) const override {
        const std::size_t index = lines_.line_of(offset);
        const auto& line = lines_.line(index);
        std::size_t end = line.end;
        // A line wrapped at a space ends before it: the offset after it starts the next line.
        const bool wrapped = index + 1 < lines_.line_count() && lines_.line(index + 1).start == line.end;
        if (wrapped && end > line.start &&
            (lines_.text()[end - 1] == ' ' || lines_.text()[end - 1] == '\t')) {
            --end;
        }
        return {line.start, end};
    }
    float x_of(std::size_t offset) const override { return lines_.x_of(offset); }
    // Returns nullopt when the motion would leave the first or last line, so the caller decides
    // what moving past the text does.
    std::optional<std::size_t> offset_on_line(std::size_t offset, int delta, float x) const override {
        const auto line = static_cast<std::ptrdiff_t>(lines_.line_of(offset)) + delta;
        if (line < 0 || line >= static_cast<std::ptrdiff_t>(lines_.line_count())) {
            return std::nullopt;
        }
        return lines_.offset_at(static_cast<std::size_t>(line), x);
    }

private:
    // Borrowed: a WrappedLines must not outlive the TextLines it reads. key_down keeps it local
    // for this reason.
    const TextLines& lines_;
};

} // namespace detail

namespace {

// The caret toggles at each interval, so one full on/off cycle takes one second.
constexpr auto blink_interval = std::chrono::milliseconds(500);

// The window's clipboard (the system's, or the process's without a display).
class WindowClipboard final : public Clipboard {
public:
    std::optional<std::string> read_text() override { return ui::read_clipboard(); }
    void write_text(std::string_view text) override { ui::write_clipboard(std::string(text)); }
};

// On macOS, Ctrl stays a separate flag; since no binding sets control, any Ctrl stroke matches
// nothing there. Elsewhere, Ctrl and the platform key both count as secondary, and control stays
// false.
Keystroke keystroke_of(const ui::KeyDownEvent& event) {
    Keystroke k{.key = event.key, .shift = event.modifiers.shift, .alt = event.modifiers.alt};
#ifdef __APPLE__
    k.secondary = event.modifiers.platform;
    k.control = event.modifiers.control;
#else
    k.secondary = event.modifiers.platform || event.modifiers.control;
#endif
    return k;
}

} // namespace

InputState::InputState(ui::Window&, ui::Context<InputState>& cx)
    : id_(cx.entity_id()), core_(std::make_shared<detail::InputCore>()) {}

InputState::~InputState() = default;

// Example: with min 1 and max 1 this gives min 2 and max 2. max is never left below min.
InputState InputState::multi_line() && {
    core_->input.set_lines(Lines::Multi);
    core_->input.min_lines = std::max(core_->input.min_lines, 2);
    core_->input.max_lines = std::max(core_->input.max_lines, core_->input.min_lines);
    return std::move(*this);
}

// Example: auto_grow(0, -3) gives 1 and 1, and auto_grow(3, 2) gives 3 and 3. It leaves the line
// mode as it is; shown_height reads these values only for multi-line fields.
InputState InputState::auto_grow(int min_lines, int max_lines) && {
    core_->input.min_lines = std::max(1, min_lines);
    core_->input.max_lines = std::max(core_->input.min_lines, max_lines);
    return std::move(*this);
}

InputState InputState::submit_on_enter(bool on) && {
    core_->input.submit = on ? SubmitOnEnter::Yes : SubmitOnEnter::No;
    return std::move(*this);
}

InputState InputState::placeholder(std::string text) && {
    core_->placeholder = std::move(text);
    return std::move(*this);
}

void set_value(const ui::Entity<InputState>& input, std::string_view text, ui::Window& window, ui::App& cx) {
    input.update(
        cx, [&](InputState& state, ui::Context<InputState>& icx) { state.set_value(text, window, icx); });
}

// scroll_y restarts at 0, and touched then scrolls just far enough to show the caret.
void InputState::set_value(std::string_view text, ui::Window& window, ui::Context<InputState>& cx) {
    core_->input.edit.set_text(text);
    core_->scroll_y = 0;
    touched(window, cx);
}

void InputState::emit(const std::vector<InputEvent>& events, ui::Context<InputState>& cx) {
    for (const InputEvent& event : events) {
        cx.emit(event);
    }
}

// sync must come before reveal_caret, which measures the new lines. Restarting the blink resets
// its timer, so the caret stays lit a full interval after each change.
void InputState::touched(ui::Window& window, ui::Context<InputState>& cx) {
    core_->caret_on = true;
    core_->sync();
    core_->reveal_caret();
    if (core_->focused) {
        start_blink(window, cx); // a new phase: the caret stays lit while typing
    }
    cx.notify();
}

// If the window has no bounds for the focus handle, the previous bounds are kept.
void InputState::locate(ui::Window& window) {
    if (auto bounds = window.bounds_of(core_->focus)) {
        core_->bounds = *bounds;
    }
}

// Assigning blink_ replaces any earlier blink task. The loop ends once update reports that the
// state is gone.
void InputState::start_blink(ui::Window& window, ui::Context<InputState>& cx) {
    blink_ =
        cx.spawn_in(window, [](ui::WeakEntity<InputState> self, ui::AsyncWindowContext cx) -> ui::Task<void> {
            for (;;) {
                co_await cx.timer(blink_interval);
                const bool alive =
                    self.update(cx, [](InputState& state, ui::Window& window, ui::Context<InputState>& cx) {
                        // Focus may have moved elsewhere without a word to this field.
                        if (!state.core_->focus.is_focused(window)) {
                            state.set_focused(false, window, cx);
                            return;
                        }
                        // Only the caret changed: the field is painted again, nothing is built.
                        state.core_->caret_on = !state.core_->caret_on;
                        // The field may have moved since the last event, so it repaints where it
                        // is now.
                        state.locate(window);
                        window.repaint(state.core_->bounds);
                    });
                if (!alive) {
                    co_return;
                }
            }
        });
}

void InputState::sync_focus(ui::Window& window, ui::Context<InputState>& cx) {
    set_focused(core_->focus.is_focused(window), window, cx);
}

// locate runs even when nothing changes, so the bounds stay current. Focus and Blur are emitted
// only on a real change.
void InputState::set_focused(bool focused, ui::Window& window, ui::Context<InputState>& cx) {
    locate(window);
    if (focused == core_->focused) {
        return;
    }
    core_->focused = focused;
    core_->caret_on = true;
    if (focused) {
        window.set_ime_rect(core_->caret_rect());
        start_blink(window, cx);
        // Focus moved elsewhere by the window (another field, a blur) reaches this state at once.
        focus_watch_ =
            window.on_focus_change([weak = cx.weak_entity(), focus = core_->focus](ui::Window& window) {
                if (!focus.is_focused(window)) {
                    weak.update(window.app(), [&](InputState& state, ui::Context<InputState>& cx) {
                        state.set_focused(false, window, cx);
                    });
                }
            });
    } else {
        // Clearing dragging stops a drag begun before the blur from extending the selection later.
        blink_.reset(); // no blinking, and no redraws, while unfocused
        focus_watch_ = {};
        core_->dragging = false;
    }
    cx.emit(InputEvent{focused ? InputEvent::Kind::Focus : InputEvent::Kind::Blur});
    cx.notify();
}

void InputState::focus(ui::Window& window, ui::Context<InputState>& cx) {
    window.focus(core_->focus);
    set_focused(true, window, cx);
}

// Unbound keys return before stop_propagation, so ancestors still receive them.
void InputState::key_down(const ui::KeyDownEvent& event, ui::Window& window, ui::Context<InputState>& cx) {
    locate(window);
    const auto action = find_binding(key_bindings(cx), keystroke_of(event));
    if (!action) {
        return;
    }
    core_->sync();
    const detail::WrappedLines layout(core_->lines);
    WindowClipboard clipboard;
    const bool composing = core_->input.edit.composing();
    // No layout is given while composing, because the lines then hold the pre-edit text and their
    // offsets would not match the edit's text.
    emit(core_->input.apply(*action, &clipboard, composing ? nullptr : &layout), cx);
    window.stop_propagation(); // handled here, not by the ancestors
    touched(window, cx);
}

void InputState::text_input(const ui::TextInputEvent& event, ui::Window& window,
                            ui::Context<InputState>& cx) {
    locate(window);
    // Typed text bypasses the bindings and goes straight to the input; each resulting event is
    // emitted.
    emit(core_->input.type(event.text), cx);
    window.stop_propagation();
    touched(window, cx);
}

void InputState::composition(const ui::ImeCompositionEvent& event, ui::Window& window,
                             ui::Context<InputState>& cx) {
    locate(window);
    const bool was = core_->input.edit.composing();
    // A negative cursor is treated as 0.
    core_->input.compose(event.text, static_cast<std::size_t>(std::max(0, event.cursor)));
    window.stop_propagation();
    // An event that neither ends nor continues a composition changes nothing, so it causes no
    // redraw.
    if (was || core_->input.edit.composing()) {
        // The candidates open at the caret as last drawn: where the composition starts.
        window.set_ime_rect(core_->caret_rect());
        touched(window, cx);
    }
}

void InputState::mouse_down(const ui::MouseDownEvent& event, ui::Window& window,
                            ui::Context<InputState>& cx) {
    locate(window);
    // Only left presses inside the field's last bounds act; others still reach ancestors.
    if (event.button != ui::MouseButton::Left || !core_->bounds.contains(event.position)) {
        return;
    }
    focus(window, cx);
    TextEdit& edit = core_->input.edit;
    // The pre-edit is committed before hit, which syncs the lines, so the hit offset refers to
    // plain text.
    edit.finish_composition();
    const std::size_t at = core_->hit(event.position);
    if (event.click_count == 2) {
        edit.select_word_at(at);
    } else if (event.click_count >= 3) {
        // A triple click moves to the hit, then selects from line start to line end, with no
        // layout passed.
        edit.move_to(at, Extend::No);
        edit.move(Motion::LineStart, Extend::No, nullptr);
        edit.move(Motion::LineEnd, Extend::Yes, nullptr);
    } else {
        // Shift extends the selection from the old caret. Only single clicks start a drag.
        edit.move_to(at, event.modifiers.shift ? Extend::Yes : Extend::No);
        core_->dragging = true;
    }
    touched(window, cx);
}

void InputState::mouse_move(const ui::MouseMoveEvent& event, ui::Window& window,
                            ui::Context<InputState>& cx) {
    locate(window);
    // A move without the left button ends any drag, even if no up event reached this field.
    if (!core_->dragging || !event.left_pressed) {
        core_->dragging = false;
        return;
    }
    core_->input.edit.move_to(core_->hit(event.position), Extend::Yes);
    touched(window, cx);
}

void InputState::mouse_up(const ui::MouseUpEvent&, ui::Window&, ui::Context<InputState>&) {
    core_->dragging = false;
}

void InputState::scroll_wheel(const ui::ScrollWheelEvent& event, ui::Window& window,
                              ui::Context<InputState>& cx) {
    locate(window);
    // Positive delta increases scroll_y and shows later lines. Only notify follows, so the caret
    // is not brought back into view.
    core_->scroll_y += event.delta.y;
    core_->clamp_scroll();
    cx.notify();
}

} // namespace widgets
