#pragma once

// The text-input state: an entity that holds a text field's text, caret, selection, composition and
// settings, handles its keys, mouse and input method, and emits InputEvent to its subscribers. The
// TextArea element draws it.
//
//   cx.new_entity<widgets::InputState>([&](auto& cx) {
//       return widgets::InputState(window, cx).multi_line().auto_grow(2, 5).submit_on_enter(true)
//           .placeholder("输入消息…");
//   });

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/elements/element.hpp"
#include "ui/runtime/app.hpp"
#include "widgets/text_field/input_event.hpp"
#include "widgets/text_field/text_input.hpp"
#include "widgets/text_field/text_lines.hpp"

namespace widgets {

class InputState;

namespace detail {

// What the element's measure and paint functions share with the state; they run without the
// application at hand, so they reach it through this. Paint only reads it; event handling and the
// layout (measure, and the element's bounds as events find them) write it.
struct InputCore {
    TextInput input;
    std::string placeholder;
    ui::FocusHandle focus;
    TextLines lines;             // of the shown text (the composition spliced in)
    TextLines placeholder_lines; // of the placeholder
    bool focused = false;
    bool caret_on = true; // the blink's phase
    float scroll_y = 0;
    ui::Bounds bounds; // where the field was last laid out, in window coordinates
    bool dragging = false;

    // Brings the lines in line with the shown text.
    void sync();
    void set_font(const ui::TextStyle& style);
    // The caret offset under a point in window coordinates.
    std::size_t hit(ui::Point p);
    float line_height() const { return lines.line_height(); }
    // The height the field shows its lines in: as many as its growth allows.
    float shown_height() const;
    // Scrolls as little as needed to show the caret's line, then keeps the offset within the text.
    void reveal_caret();
    void clamp_scroll();
    // The caret in window coordinates, at the field's last layout.
    ui::Bounds caret_rect() const;
};

// The core of the state behind a handle (read on the UI thread).
std::shared_ptr<InputCore> input_core(const ui::Entity<InputState>& state, const ui::App& app);

} // namespace detail

class InputState {
public:
    using Event = InputEvent;

    InputState(ui::Window& window, ui::Context<InputState>& cx);
    InputState(InputState&& other) noexcept = default;
    InputState& operator=(InputState&& other) noexcept = default;
    ~InputState();

    // Settings, chained on a new state. A new state is single-line.
    [[nodiscard]] InputState multi_line() &&;
    // Growth of a multi-line field: at least min_lines high, growing with its text up to max_lines,
    // then scrolling inside.
    [[nodiscard]] InputState auto_grow(int min_lines, int max_lines) &&;
    // Enter (and the platform modifier with Enter) submits and inserts nothing; Shift+Enter breaks the line.
    [[nodiscard]] InputState submit_on_enter(bool on) &&;
    [[nodiscard]] InputState placeholder(std::string text) &&;

    // The whole text.
    const std::string& value() const { return core_->input.edit.text(); }
    // Replaces the whole text; the caret goes to its end and the undo history starts afresh.
    void set_value(std::string_view text, ui::Window& window, ui::Context<InputState>& cx);

    void focus(ui::Window& window, ui::Context<InputState>& cx);
    // Takes note of focus moved elsewhere (or here) by the window: emits Blur or Focus.
    void sync_focus(ui::Window& window, ui::Context<InputState>& cx);
    bool is_focused() const { return core_->focused; }
    const ui::FocusHandle& focus_handle() const { return core_->focus; }
    const TextEdit& edit() const { return core_->input.edit; }
    // The caret in window coordinates, where the field was last laid out (where the input method shows
    // its candidates).
    ui::Bounds caret_bounds() const { return core_->caret_rect(); }
    // How far the text is scrolled inside the field, in px.
    float scroll_offset() const { return core_->scroll_y; }

    // Input, as the TextArea element forwards it.
    void key_down(const ui::KeyDownEvent& event, ui::Window& window, ui::Context<InputState>& cx);
    void text_input(const ui::TextInputEvent& event, ui::Window& window, ui::Context<InputState>& cx);
    void composition(const ui::ImeCompositionEvent& event, ui::Window& window, ui::Context<InputState>& cx);
    void mouse_down(const ui::MouseDownEvent& event, ui::Window& window, ui::Context<InputState>& cx);
    void mouse_move(const ui::MouseMoveEvent& event, ui::Window& window, ui::Context<InputState>& cx);
    void mouse_up(const ui::MouseUpEvent& event, ui::Window& window, ui::Context<InputState>& cx);
    void scroll_wheel(const ui::ScrollWheelEvent& event, ui::Window& window, ui::Context<InputState>& cx);

private:
    friend std::shared_ptr<detail::InputCore> detail::input_core(const ui::Entity<InputState>&,
                                                                 const ui::App&);
    void emit(const std::vector<InputEvent>& events, ui::Context<InputState>& cx);
    // After an edit or a caret motion: show the caret at once, keep it in view, redraw.
    void touched(ui::Window& window, ui::Context<InputState>& cx);
    void set_focused(bool focused, ui::Window& window, ui::Context<InputState>& cx);
    void start_blink(ui::Window& window, ui::Context<InputState>& cx);
    // Takes the field's bounds from the window's last layout.
    void locate(ui::Window& window);

    ui::EntityId id_ = 0;
    std::shared_ptr<detail::InputCore> core_;
    std::optional<ui::Task<void>> blink_;
    ui::Subscription focus_watch_; // while focused: hears of the window moving focus away
};

// Replaces the whole text of the state behind a handle: the caret goes to its end and the undo
// history starts afresh. Call it outside any update of that state.
void set_value(const ui::Entity<InputState>& input, std::string_view text, ui::Window& window, ui::App& cx);

} // namespace widgets
