#pragma once

// How a room id enters a path: as exactly one segment, every byte of its UTF-8 form but RFC 3986's
// unreserved characters written as %XX in upper case. The back end's tests name rooms the same way.

#include <string>
#include <string_view>

namespace view {

inline std::string encode_room(std::string_view id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(id.size());
    for (unsigned char c : id) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The path of a room's messages, for fetching and for sending.
inline std::string room_path(std::string_view room) {
    return "/api/chats/" + encode_room(room);
}

} // namespace view
