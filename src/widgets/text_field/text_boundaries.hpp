#pragma once

// Caret stops and word edges in UTF-8 text, by the Unicode rules Pango implements (grapheme clusters,
// word boundaries, CJK included). Every offset is a byte offset; work is limited to the paragraph (the
// run between line feeds) that holds the offset, so long texts stay cheap.

#include <cstddef>
#include <string>
#include <string_view>

namespace widgets {

// The next caret stop after offset (a line feed is one stop); text.size() at the end.
std::size_t next_grapheme(std::string_view text, std::size_t offset);
// The caret stop before offset; 0 at the start.
std::size_t prev_grapheme(std::string_view text, std::size_t offset);
// The nearest caret stop at or before offset (for offsets from outside, such as a hit test).
std::size_t snap_to_grapheme(std::string_view text, std::size_t offset);
// The end of the word after offset, or the paragraph's end when no word follows; past a line feed when
// offset sits on one.
std::size_t next_word_end(std::string_view text, std::size_t offset);
// The start of the word before offset, or the paragraph's start; before a line feed when offset follows one.
std::size_t prev_word_start(std::string_view text, std::size_t offset);
// The word (or the run of non-word characters) around offset, as [start, end).
std::pair<std::size_t, std::size_t> word_around(std::string_view text, std::size_t offset);

// The paragraph holding offset: [start, end), end at its line feed or the text's end.
std::pair<std::size_t, std::size_t> paragraph_at(std::string_view text, std::size_t offset);

// Valid UTF-8 with each invalid sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view text);

} // namespace widgets
