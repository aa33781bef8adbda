#include "widgets/text_field/text_boundaries.hpp"

#include <vector>

#include <pango/pango.h>

namespace widgets {
namespace {

// Log attributes of one paragraph together with the byte offset of each character.
struct Attrs {
    std::vector<PangoLogAttr> attrs;  // one per character, plus one for the end
    std::vector<std::size_t> offsets; // byte offset (within the text) of each character, plus the end
};

Attrs attrs_of(std::string_view text, std::size_t start, std::size_t end) {
    Attrs out;
    const char* base = text.data() + start;
    const auto length = static_cast<int>(end - start);
    for (const char* p = base; p < base + length; p = g_utf8_next_char(p)) {
        out.offsets.push_back(start + static_cast<std::size_t>(p - base));
    }
    out.offsets.push_back(end);
    out.attrs.resize(out.offsets.size());
    pango_get_log_attrs(base, length, -1, pango_language_from_string("zh-cn"), out.attrs.data(),
                        static_cast<int>(out.attrs.size()));
    return out;
}

// Index of the character starting at offset, or of the last one before it.
std::size_t index_at(const Attrs& a, std::size_t offset) {
    std::size_t i = 0;
    while (i + 1 < a.offsets.size() && a.offsets[i + 1] <= offset) {
        ++i;
    }
    return i;
}

// Caret stops depend only on the characters near them: a window this many bytes either side of the
// offset (within the paragraph) holds any grapheme cluster met in practice.
constexpr std::size_t cluster_window = 128;

std::size_t back_to_char(std::string_view text, std::size_t at) {
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
        --at;
    }
    return at;
}

// The part of the paragraph [start, end) around offset that caret stops are looked for in.
std::pair<std::size_t, std::size_t> window_around(std::string_view text, std::size_t start, std::size_t end,
                                                  std::size_t offset) {
    const std::size_t lo =
        offset > start + cluster_window ? back_to_char(text, offset - cluster_window) : start;
    const std::size_t hi = end > offset + cluster_window ? back_to_char(text, offset + cluster_window) : end;
    return {lo, hi};
}

} // namespace

std::pair<std::size_t, std::size_t> paragraph_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const auto before = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    const auto after = text.find('\n', offset);
    const std::size_t end = after == std::string_view::npos ? text.size() : after;
    return {start, end};
}

std::size_t next_grapheme(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return text.size();
    }
    if (text[offset] == '\n') {
        return offset + 1;
    }
    const auto [para_start, para_end] = paragraph_at(text, offset);
    const auto [start, end] = window_around(text, para_start, para_end, offset);
    const Attrs a = attrs_of(text, start, end);
    for (std::size_t i = index_at(a, offset) + 1; i < a.offsets.size(); ++i) {
        if (a.attrs[i].is_cursor_position) {
            return a.offsets[i];
        }
    }
    return end;
}

std::size_t prev_grapheme(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    if (offset == 0) {
        return 0;
    }
    if (text[offset - 1] == '\n') {
        return offset - 1;
    }
    const auto [para_start, para_end] = paragraph_at(text, offset - 1);
    const std::size_t start = window_around(text, para_start, para_end, offset).first;
    // A stop before offset depends only on the characters before it.
    const Attrs a = attrs_of(text, start, offset);
    std::size_t i = index_at(a, offset);
    if (a.offsets[i] >= offset && i > 0) {
        --i;
    }
    for (; i > 0; --i) {
        if (a.attrs[i].is_cursor_position && a.offsets[i] < offset) {
            return a.offsets[i];
        }
    }
    return start;
}

std::size_t snap_to_grapheme(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return text.size();
    }
    const auto [para_start, para_end] = paragraph_at(text, offset);
    if (offset == para_start || offset == para_end) {
        return offset;
    }
    const auto [start, end] = window_around(text, para_start, para_end, offset);
    const Attrs a = attrs_of(text, start, end);
    for (std::size_t i = index_at(a, offset);; --i) {
        if (a.attrs[i].is_cursor_position || i == 0) {
            return a.offsets[i];
        }
    }
}

std::size_t next_word_end(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return text.size();
    }
    if (text[offset] == '\n') {
        return offset + 1;
    }
    const auto [start, end] = paragraph_at(text, offset);
    const Attrs a = attrs_of(text, start, end);
    for (std::size_t i = index_at(a, offset) + 1; i < a.offsets.size(); ++i) {
        if (a.attrs[i].is_word_end && a.offsets[i] > offset) {
            return a.offsets[i];
        }
    }
    return end;
}

std::size_t prev_word_start(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    if (offset == 0) {
        return 0;
    }
    if (text[offset - 1] == '\n') {
        return offset - 1;
    }
    const auto [start, end] = paragraph_at(text, offset - 1);
    const Attrs a = attrs_of(text, start, end);
    for (std::size_t i = index_at(a, offset);; --i) {
        if (a.offsets[i] < offset && a.attrs[i].is_word_start) {
            return a.offsets[i];
        }
        if (i == 0) {
            return start;
        }
    }
}

std::pair<std::size_t, std::size_t> word_around(std::string_view text, std::size_t offset) {
    const auto [start, end] = paragraph_at(text, offset);
    if (start == end) {
        return {start, end};
    }
    const Attrs a = attrs_of(text, start, end);
    std::size_t i = index_at(a, std::min(offset, end));
    if (i + 1 == a.offsets.size()) {
        --i; // at the paragraph's end: the character before it
    }
    // The segment between the word boundaries around the character: a word, a run of spaces or a mark.
    std::size_t lo = i, hi = i + 1;
    while (lo > 0 && !a.attrs[lo].is_word_boundary) {
        --lo;
    }
    while (hi + 1 < a.offsets.size() && !a.attrs[hi].is_word_boundary) {
        ++hi;
    }
    return {a.offsets[lo], a.offsets[hi]};
}

std::string make_valid_utf8(std::string_view text) {
    std::string clean;
    if (text.find('\0') != std::string_view::npos) {
        // NUL has no place in a text field, and the checks below stop at it.
        clean.reserve(text.size());
        for (char c : text) {
            if (c != '\0') {
                clean.push_back(c);
            }
        }
        text = clean;
    }
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::string(text);
    }
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

} // namespace widgets
