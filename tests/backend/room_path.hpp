#pragma once

// How the client names a room in a path, for the back end's tests and load run: every byte but the
// unreserved ones percent-encoded, so that any room id is one path segment.

#include <cctype>
#include <string>
#include <string_view>

namespace backend {

inline std::string encode_room(std::string_view id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : id) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace backend
