#pragma once

// What every fuzz target checks its input against: a second reading of the body by nlohmann's parser,
// kept as a flat list of events so that repeated keys survive, and a UTF-8 check written apart from
// the reader's own. A failed check aborts, which the fuzzer records as a crash.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

inline std::string_view body_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
inline bool is_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        const unsigned lead = *p++;
        if (lead < 0x80) {
            continue;
        }
        // The continuation bytes that follow and the least code point that needs them.
        int more;
        std::uint32_t least;
        if ((lead & 0xE0) == 0xC0) {
            more = 1;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3;
            least = 0x10000;
        } else {
            return false;
        }
        std::uint32_t cp = lead & (0x3Fu >> more);
        if (end - p < more) {
            return false;
        }
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) {
                return false;
            }
            cp = cp << 6 | (*p & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
    }
    return true;
}

enum class Verdict {
    well_formed,
    malformed,
    // A number beyond the range of a double: the second parser refuses it, the reader takes it as an
    // infinity, so such a body says nothing about agreement.
    out_of_range,
};

struct Event {
    enum Kind { open_object, close_object, open_array, close_array, key, string, null, scalar } kind;
    std::string text; // decoded, for keys and strings
};

struct Parse {
    Verdict verdict = Verdict::malformed;
    std::vector<Event> events;
    std::size_t depth = 0; // the deepest nesting seen
};

class Recorder {
public:
    explicit Recorder(Parse& out) : out_(out) {}

    bool null() { return add(Event::null); }
    bool boolean(bool) { return add(Event::scalar); }
    bool number_integer(std::int64_t) { return add(Event::scalar); }
    bool number_unsigned(std::uint64_t) { return add(Event::scalar); }
    bool number_float(double, const std::string&) { return add(Event::scalar); }
    bool string(std::string& text) { return add(Event::string, std::move(text)); }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool key(std::string& text) { return add(Event::key, std::move(text)); }
    bool start_object(std::size_t) { return open(Event::open_object); }
    bool end_object() { return close(Event::close_object); }
    bool start_array(std::size_t) { return open(Event::open_array); }
    bool end_array() { return close(Event::close_array); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        out_.verdict = error.id == 406 ? Verdict::out_of_range : Verdict::malformed;
        return false;
    }

private:
    bool add(Event::Kind kind, std::string text = {}) {
        out_.events.push_back({kind, std::move(text)});
        return true;
    }
    bool open(Event::Kind kind) {
        out_.depth = std::max(out_.depth, ++depth_);
        return add(kind);
    }
    bool close(Event::Kind kind) {
        --depth_;
        return add(kind);
    }

    Parse& out_;
    std::size_t depth_ = 0;
};

inline Parse parse(std::string_view body) {
    Parse out;
    // No JSON text holds a raw NUL byte, but nlohmann's parser takes one for the end of the input; and
    // it skips a byte order mark, which the reader refuses.
    if (body.find('\0') != std::string_view::npos || body.starts_with("\xEF\xBB\xBF")) {
        return out;
    }
    Recorder recorder(out);
    if (nlohmann::json::sax_parse(body, &recorder)) {
        out.verdict = Verdict::well_formed;
    }
    return out;
}

// Nesting beyond which the targets do not compare whole values: the comparison recurses.
inline constexpr std::size_t COMPARABLE_DEPTH = 2000;

} // namespace fuzz
