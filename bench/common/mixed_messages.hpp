#pragma once

// The timeline benchmarks' messages: 10 to 200 characters of mixed Chinese and Latin text, some with
// line feeds, a third of them the user's own, the same for the same seed.

#include <string>
#include <string_view>
#include <vector>

namespace bench {

// make(id, body, own) builds one element of the list.
template <class Make>
auto mixed_messages(int count, unsigned seed, Make make) {
    static const char* hanzi[] = {"你", "好", "消", "息", "今", "天", "我", "们", "会", "议", "时", "间",
                                  "文", "件", "发", "送", "明", "白", "谢", "问", "题", "可", "以", "的"};
    static const char* words[] = {"hello", "build", "layout", "OK",   "release",
                                  "v2.1",  "test",  "CJK",    "merge"};
    std::vector<decltype(make(std::string(), std::string(), false))> out;
    out.reserve(static_cast<std::size_t>(count));
    unsigned state = seed;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int i = 0; i < count; ++i) {
        int chars = 10 + static_cast<int>(next() % 191);
        std::string body;
        int written = 0;
        while (written < chars) {
            unsigned pick = next() % 10;
            if (pick < 6) {
                body += hanzi[next() % 24];
                written += 1;
            } else if (pick < 9) {
                std::string_view w = words[next() % 9];
                if (!body.empty())
                    body.push_back(' ');
                body.append(w);
                body.push_back(' ');
                written += static_cast<int>(w.size()) + 2;
            } else if (next() % 4 == 0) {
                body += "\n";
                written += 1;
            } else {
                body += "，";
                written += 1;
            }
        }
        std::string id = std::to_string(seed) + "-" + std::to_string(i);
        const bool own = next() % 3 == 0;
        out.push_back(make(std::move(id), std::move(body), own));
    }
    return out;
}

} // namespace bench
