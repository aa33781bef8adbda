#pragma once

// The visual lines of a text field's text: wrapped at a width with Pango, kept up to date
// incrementally (after an edit only the lines from the one before the edit up to where the old
// breaks resume are shaped again), and shaped line by line for painting, carets and hit tests, so
// that a keystroke into a long text costs about as much as one into a short one.

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cairo.h>

#include "ui/elements/color.hpp"

typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoLayoutLine PangoLayoutLine;
typedef struct _PangoFontDescription PangoFontDescription;

namespace widgets {

struct TextFont {
    std::string family; // a fontconfig family list
    float size = 16;    // px
    int weight = 400;
    bool operator==(const TextFont&) const = default;
};

class TextLines {
public:
    struct Line {
        std::size_t start; // byte offset of the line's first character
        std::size_t end;   // after its last (before the line feed that ends a paragraph)
    };

    TextLines();
    ~TextLines();
    TextLines(const TextLines&) = delete;
    TextLines& operator=(const TextLines&) = delete;

    // Changing the font or the width lays everything out again; width < 0 means no wrapping.
    void set_font(const TextFont& font);
    void set_width(float width);
    float width() const { return width_; }
    // Brings the lines in line with text, shaping again only around what changed since the last call.
    void update(std::string_view text);

    const std::string& text() const { return text_; }
    std::size_t line_count() const { return lines_.size(); }
    const Line& line(std::size_t index) const { return lines_[index]; }
    // The line holding the caret at offset (at a soft wrap, the line that starts there).
    std::size_t line_of(std::size_t offset) const;
    // Every line has this height; line i's top is at i * line_height().
    float line_height() const { return line_height_; }

    // Horizontal caret position at offset, within its line.
    float x_of(std::size_t offset) const;
    // The caret offset nearest x on a line.
    std::size_t offset_at(std::size_t line, float x) const;
    // The widest line, for unwrapped text.
    float line_width(std::size_t line) const;

    // Paints line at origin (the line's top left) in colour.
    void paint_line(cairo_t* cr, std::size_t line, float x, float y, ui::Color color) const;

    // Lines shaped in total since construction; tests use it to check that edits stay local.
    std::size_t shaped_lines() const { return shaped_lines_; }

private:
    // A shaped line: one line of a layout, which may hold more lines (those shaped while wrapping).
    struct Cached {
        std::string text;
        PangoLayout* layout; // one reference per entry
        int line;
        // The line drawn once as a coverage mask at a scale, then painted from it in any colour.
        cairo_surface_t* raster = nullptr;
        double raster_scale = 0;
        double raster_left = 0, raster_top = 0; // of the mask, from the line's origin and baseline
    };
    static void release(Cached& c);
    struct Shaped {
        PangoLayout* layout;
        PangoLayoutLine* line;
    };

    void relayout_all();
    // Wraps text_ from offset start (a line start) into out, stopping at the first line start at or
    // after resume_from that equals an old line start shifted by delta; returns the index in old of
    // that line, or old.size() when the text's end was reached.
    std::size_t wrap_from(std::size_t start, std::size_t resume_from, const std::vector<Line>& old,
                          std::ptrdiff_t delta, std::vector<Line>& out);
    // The shaped line, from the cache or shaped now.
    Shaped shape(std::size_t line) const;
    Cached& cached(std::size_t line) const;
    void remember(std::string_view text, PangoLayout* layout, int line) const;
    // A new layout to wrap with, once the cache holds lines of the current one.
    void fresh_wrapper();
    // The offset past the character after the line's first break opportunity (its end when it has none).
    std::size_t second_break(std::size_t line) const;
    void apply_font(PangoLayout* layout) const;

    PangoContext* context_;
    PangoFontDescription* font_desc_ = nullptr;
    PangoLayout* wrapper_; // shapes chunks to find the breaks
    TextFont font_;
    float width_ = -1;
    float line_height_ = 0;
    float ascent_ = 0;
    std::string text_;
    std::vector<Line> lines_;
    mutable std::list<Cached> cache_; // most recently used first
    mutable std::size_t shaped_lines_ = 0;
};

} // namespace widgets
