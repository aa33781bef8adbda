#pragma once

#include <string_view>

namespace view {

// Whether nothing is left of the text once the characters of the Unicode White_Space property are
// stripped from both ends. Only a test: the text is never changed (a send posts it as typed).
bool is_blank(std::string_view text);

} // namespace view
