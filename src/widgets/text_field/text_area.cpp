#include "widgets/text_field/text_area.hpp"

#include <cmath>

#include <cairo.h>

#include "ui/window/window.hpp"
#include "widgets/theme.hpp"

namespace widgets {
namespace {

// The width a text area asks for when nothing constrains it.
constexpr float preferred_width = 240;
constexpr float caret_width = 1.5f;

template <class E>
ui::Listener<E> forward(ui::WeakEntity<InputState> state,
                        void (InputState::*handler)(const E&, ui::Window&, ui::Context<InputState>&)) {
    return [state = std::move(state), handler](const E& event, ui::Window& window, ui::App& app) {
        state.update(app,
                     [&](InputState& s, ui::Context<InputState>& cx) { (s.*handler)(event, window, cx); });
    };
}

void fill(cairo_t* cr, float x, float y, float w, float h, ui::Color c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// Paints the parts of [from, to) that lie on the lines first..last as boxes of the given height at
// the bottom of each line (the full line height for a selection, a thin line for the pre-edit).
void paint_range(cairo_t* cr, const TextLines& lines, std::size_t from, std::size_t to, std::size_t first,
                 std::size_t last, float origin_x, float origin_y, float box_h, ui::Color color) {
    const float lh = lines.line_height();
    for (std::size_t i = first; i <= last; ++i) {
        const auto& line = lines.line(i);
        if (to < line.start || from > line.end || (from == to)) {
            continue;
        }
        const std::size_t a = std::max(from, line.start), b = std::min(to, line.end);
        float x0 = lines.x_of(a), x1 = b == a ? x0 : lines.x_of(b);
        if (b == line.end && to > line.end && a <= b) {
            x1 += lh / 4; // the selection goes on past the line's end
        }
        if (x1 > x0) {
            fill(cr, origin_x + x0, origin_y + static_cast<float>(i) * lh + lh - box_h, x1 - x0, box_h,
                 color);
        }
    }
}

ui::Size measure(detail::InputCore& core, float available, const ui::TextStyle& style) {
    core.set_font(style);
    const float lh = core.line_height();
    const TextInput& input = core.input;
    const int least = input.lines == Lines::Multi ? input.min_lines : 1;
    if (available <= 0 || available >= 1e8f) {
        // A width question (minimum or preferred content): answered without laying the text out.
        return {available <= 0 ? 0 : preferred_width, static_cast<float>(least) * lh};
    }
    core.lines.set_width(input.lines == Lines::Multi ? available : -1);
    core.sync();
    core.clamp_scroll(); // a new width may leave fewer lines to scroll through
    return {available, core.shown_height()};
}

// The theme's colours a text area paints with, taken when its element is built.
struct Look {
    ui::Color selection, placeholder, composition_underline, caret;
};

// Draws the state as the last event and layout left it; changes nothing.
void paint(const detail::InputCore& core, const Look& look, const ui::PaintContext& pc) {
    cairo_t* cr = pc.cr;
    const ui::Bounds& b = pc.bounds;
    const TextLines& lines = core.lines;
    const TextEdit& edit = core.input.edit;
    const float lh = std::max(1.0f, lines.line_height());
    const float content_h = static_cast<float>(lines.line_count()) * lh;
    const std::size_t caret = edit.display_caret();
    const std::size_t caret_line = lines.line_of(caret);
    const float scroll_y = std::clamp(core.scroll_y, 0.0f, std::max(0.0f, content_h - b.size.height));
    const float origin_x = b.left(), origin_y = b.top() - scroll_y;

    cairo_save(cr);
    {
        // Clipped to whole device pixels: a clip on fractional edges makes Cairo mask every draw.
        double x0 = b.left(), y0 = b.top(), x1 = b.right(), y1 = b.bottom();
        cairo_user_to_device(cr, &x0, &y0);
        cairo_user_to_device(cr, &x1, &y1);
        x0 = std::floor(x0), y0 = std::floor(y0), x1 = std::ceil(x1), y1 = std::ceil(y1);
        cairo_device_to_user(cr, &x0, &y0);
        cairo_device_to_user(cr, &x1, &y1);
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        cairo_clip(cr);
    }

    const auto first = static_cast<std::size_t>(scroll_y / lh);
    const std::size_t last =
        std::min(lines.line_count() - 1, static_cast<std::size_t>((scroll_y + b.size.height) / lh));
    if (edit.has_selection() && !edit.composing()) {
        const auto [from, to] = edit.selection();
        paint_range(cr, lines, from, to, first, last, origin_x, origin_y, lh, look.selection);
    }
    if (lines.text().empty() && !core.placeholder.empty()) {
        const TextLines& hint = core.placeholder_lines;
        for (std::size_t i = 0; i < hint.line_count() && static_cast<float>(i) * lh < b.size.height; ++i) {
            hint.paint_line(cr, i, origin_x, origin_y + static_cast<float>(i) * lh, look.placeholder);
        }
    } else {
        for (std::size_t i = first; i <= last; ++i) {
            lines.paint_line(cr, i, origin_x, origin_y + static_cast<float>(i) * lh, pc.text_style.color);
        }
    }
    if (edit.composing()) {
        // The pre-edit text is underlined where it stands.
        const std::size_t from = edit.caret(), to = edit.caret() + edit.composition().size();
        paint_range(cr, lines, from, to, first, last, origin_x, origin_y, 1, look.composition_underline);
    }
    const float caret_x = origin_x + lines.x_of(caret);
    const float caret_y = origin_y + static_cast<float>(caret_line) * lh;
    if (core.focused && core.caret_on) {
        fill(cr, std::round(caret_x), caret_y, caret_width, lh, look.caret);
    }
    cairo_restore(cr);
}

} // namespace

ui::Element TextArea::into_element() && {
    // A text area is drawn by a window: its state and theme are that window's application's.
    ui::Window* window = ui::building_window();
    if (!window || window->app().shutting_down()) {
        return ui::div().into_element();
    }
    const Theme& theme = Theme::global(window->app());
    const Look look{theme.colors.selection_background, theme.derived.placeholder,
                    theme.derived.composition_underline, theme.colors.caret};
    std::shared_ptr<detail::InputCore> core = detail::input_core(state_, window->app());
    const auto weak = state_.downgrade();
    if (id_.empty()) {
        id_ = "input-" + std::to_string(state_.id()); // drags and the pressed look need an id
    }
    auto field = ui::custom([core](float available,
                                   const ui::TextStyle& style) { return measure(*core, available, style); },
                            [core, look](const ui::PaintContext& pc) { paint(*core, look, pc); })
                     .id(id_)
                     .w_full()
                     .track_focus(core->focus)
                     .accessibility_label(label_)
                     .on_mouse_down(forward(weak, &InputState::mouse_down))
                     .on_mouse_move(forward(weak, &InputState::mouse_move))
                     .on_mouse_up(forward(weak, &InputState::mouse_up))
                     .on_scroll_wheel(forward(weak, &InputState::scroll_wheel))
                     .on_key_down(forward(weak, &InputState::key_down))
                     .on_text_input(forward(weak, &InputState::text_input))
                     .on_ime_composition(forward(weak, &InputState::composition));
    if (appearance_ == Appearance::Borderless) {
        return std::move(field).id(std::move(id_)).into_element();
    }
    return ui::div()
        .id(id_ + "-frame")
        .w_full()
        .px(12)
        .py(8)
        .border(1)
        .border_color(core->focused ? theme.colors.ring : theme.colors.input)
        .rounded(theme.radius)
        .bg(theme.colors.background)
        .child(std::move(field))
        .into_element();
}

} // namespace widgets
