#pragma once

// The answer the reading benchmarks share: a list of messages of exactly MESSAGE_LIST_SIZE bytes.

#include <cstdint>
#include <iterator>
#include <string>

namespace bench {

inline constexpr std::size_t MESSAGE_LIST_SIZE = 10'485'760;

// A list of messages of exactly MESSAGE_LIST_SIZE bytes: ASCII and Chinese texts, some escapes, both record
// forms.
inline std::string message_list() {
    static const char* words[] = {"hello",    "你好", "message", "消息",           "the",
                                  "稍后再说", "ok",   "\\n",     "\\\"quoted\\\"", "emoji 😀",
                                  "round",    "同步", "talk",    "\\u00e9t\\u00e9"};
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::string out = "[";
    for (int i = 0;; ++i) {
        std::string body;
        const int count = 5 + static_cast<int>(next() % 40);
        for (int w = 0; w < count; ++w) {
            body += (w ? " " : "");
            body += words[next() % std::size(words)];
        }
        std::string record = (i ? "," : "");
        if (i % 10 == 9) {
            record +=
                "[\"m" + std::to_string(i) + "\",\"u" + std::to_string(next() % 50) + "\",\"" + body + "\"]";
        } else {
            record += "{\"id\":\"m" + std::to_string(i) + "\",\"sender_id\":\"u" +
                      std::to_string(next() % 50) + "\",\"body\":\"" + body + "\"}";
        }
        // Stop while the last record can still be padded to the exact size.
        if (out.size() + record.size() + 300 > MESSAGE_LIST_SIZE) {
            std::string last = ",{\"id\":\"last\",\"sender_id\":\"u0\",\"body\":\"\"}]";
            out += last.substr(0, last.size() - 3) +
                   std::string(MESSAGE_LIST_SIZE - out.size() - last.size(), 'x') + "\"}]";
            return out;
        }
        out += record;
    }
}

} // namespace bench
