#pragma once

// What laying out a timeline's texts costs Pango alone: one reused layout in the bubbles' font with
// the text system's settings, each body at one width.
// The reference the timeline benchmarks compare against.

#include <chrono>

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include "ui/elements/text.hpp"

namespace bench {

// list: anything whose elements have a `body` string; width in px. Returns milliseconds.
template <class List>
double pango_floor(const List& list, float width) {
    // The text system's own context and layout set-up, so that only the shaping is compared.
    PangoContext* context = ui::new_text_context();
    PangoLayout* layout = ui::new_text_layout(context);
    PangoFontDescription* desc = pango_font_description_from_string(ui::font_family(0).c_str());
    pango_font_description_set_absolute_size(desc, 16 * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    const auto start = std::chrono::steady_clock::now();
    long total = 0;
    for (const auto& m : list) {
        pango_layout_set_text(layout, m.body.data(), static_cast<int>(m.body.size()));
        int w = 0, h = 0;
        pango_layout_get_size(layout, &w, &h);
        total += h;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(total);
    pango_font_description_free(desc);
    g_object_unref(layout);
    g_object_unref(context);
    return ms;
}

} // namespace bench
