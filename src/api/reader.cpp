#include "api/reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

#include <simdjson.h>

#include "api/scan.hpp"

namespace api {
namespace {

// Generic values nest at most this deep: far deeper than any answer of the back end, and shallow
// enough for the recursive parts of nlohmann (copies, comparison, writing) on any thread's stack.
constexpr std::size_t MAX_DEPTH = 1000;

// A generic value takes many times the bytes of its text: about six for lists of records, sixteen
// for a list of digits. A body whose value would take more than this many times its size, beyond a
// fixed allowance, is refused rather than built.
constexpr std::size_t MEMORY_FACTOR = 8;
constexpr std::size_t MEMORY_ALLOWANCE = 1 << 20;

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char* put_utf8(char* to, std::uint32_t cp) {
    if (cp < 0x80) {
        *to++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *to++ = static_cast<char>(0xC0 | (cp >> 6));
        *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *to++ = static_cast<char>(0xE0 | (cp >> 12));
        *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *to++ = static_cast<char>(0xF0 | (cp >> 18));
        *to++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return to;
}

// A pull reader over the bytes of one body. Every method returns false at the first breach and
// leaves the cursor where it stopped.
class Reader {
public:
    explicit Reader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(begin_ + text.size()) {}

    ReadFailure failure() const { return {static_cast<std::size_t>(p_ - begin_)}; }

    void skip_space() {
        while (p_ != end_ && is_space(*p_)) {
            ++p_;
        }
    }

    // Skips whitespace, then takes c when it is next.
    bool take(char c) {
        skip_space();
        if (p_ != end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    bool next_is(char c) {
        skip_space();
        return p_ != end_ && *p_ == c;
    }

    bool at_end() {
        skip_space();
        return p_ == end_;
    }

    // A JSON string into out, its escapes decoded.
    bool text(std::string& out) {
        Raw raw;
        if (!next_is('"') || !string(raw)) {
            return false;
        }
        if (raw.escape) {
            decode(raw, out);
        } else {
            out.assign(raw.start, raw.stop);
        }
        return true;
    }

    // An object key and the colon after it; the decoded key stays valid until the next key.
    bool key(std::string_view& out) {
        Raw raw;
        if (!next_is('"') || !string(raw)) {
            return false;
        }
        if (raw.escape) {
            decode(raw, key_);
            out = key_;
        } else {
            out = std::string_view(raw.start, static_cast<std::size_t>(raw.stop - raw.start));
        }
        return take(':');
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    // Any JSON value, fully checked and dropped. Nesting is tracked on a heap stack, so depth is
    // bounded only by the body's size.
    bool skip_value() {
        stack_.clear();
        for (;;) {
            skip_space();
            if (p_ == end_) {
                return false;
            }
            switch (*p_) {
            case '{':
                ++p_;
                if (take('}')) {
                    break;
                }
                if (!skip_key()) {
                    return false;
                }
                stack_.push_back('}');
                continue;
            case '[':
                ++p_;
                if (take(']')) {
                    break;
                }
                stack_.push_back(']');
                continue;
            case '"':
                if (!skip_string()) {
                    return false;
                }
                break;
            case 't':
                if (!literal("true")) {
                    return false;
                }
                break;
            case 'f':
                if (!literal("false")) {
                    return false;
                }
                break;
            case 'n':
                if (!literal("null")) {
                    return false;
                }
                break;
            default:
                if (!number()) {
                    return false;
                }
                break;
            }
            // A value ended: close what it ends, or go on to the next element or member.
            for (;;) {
                if (stack_.empty()) {
                    return true;
                }
                skip_space();
                if (p_ == end_) {
                    return false;
                }
                const char close = stack_.back();
                if (*p_ == ',') {
                    ++p_;
                    if (close == '}' && !skip_key()) {
                        return false;
                    }
                    break;
                }
                if (*p_ != close) {
                    return false;
                }
                ++p_;
                stack_.pop_back();
            }
        }
    }

    // Checks a whole value as skip_value does and counts the elements or members of each non-empty
    // container, in the order they open, so that build can reserve each exactly. Fails as well when
    // the value nests deeper than MAX_DEPTH or its generic form would take more than `budget` bytes.
    bool measure(std::vector<std::uint32_t>& counts, std::size_t budget) {
        struct Open {
            std::size_t count; // its place in counts
            bool object;
        };
        std::vector<Open> open;
        std::size_t cost = VALUE_COST;
        auto charge = [&](std::size_t bytes) {
            cost += bytes;
            return cost <= budget;
        };
        // The start of the next element or member of the innermost container.
        auto next_item = [&] {
            const Open& top = open.back();
            ++counts[top.count];
            if (!top.object) {
                return charge(VALUE_COST);
            }
            const char* start = p_;
            if (!skip_key()) {
                return false;
            }
            return charge(MEMBER_COST + heap_cost(static_cast<std::size_t>(p_ - start)));
        };
        for (;;) {
            skip_space();
            if (p_ == end_) {
                return false;
            }
            switch (*p_) {
            case '{':
            case '[': {
                const bool object = *p_ == '{';
                ++p_;
                if (open.size() == MAX_DEPTH || !charge(CONTAINER_COST)) {
                    return false;
                }
                if (take(object ? '}' : ']')) {
                    break;
                }
                open.push_back({counts.size(), object});
                counts.push_back(0);
                if (!next_item()) {
                    return false;
                }
                continue;
            }
            case '"': {
                const char* start = p_;
                if (!skip_string() ||
                    !charge(STRING_COST + heap_cost(static_cast<std::size_t>(p_ - start)))) {
                    return false;
                }
                break;
            }
            default:
                if (!scalar()) {
                    return false;
                }
                break;
            }
            for (;;) {
                if (open.empty()) {
                    return true;
                }
                skip_space();
                if (p_ == end_) {
                    return false;
                }
                if (*p_ == ',') {
                    ++p_;
                    if (!next_item()) {
                        return false;
                    }
                    break;
                }
                if (*p_ != (open.back().object ? '}' : ']')) {
                    return false;
                }
                ++p_;
                open.pop_back();
            }
        }
    }

    // Builds, from the same bytes, the generic value that measure checked and counted. Objects keep
    // their keys in document order and the last value of a repeated key in the place of its first.
    // Containers are reserved to their counts, so no value is ever moved or copied once placed, and
    // nothing recurses.
    bool build(nlohmann::ordered_json& root, const std::vector<std::uint32_t>& counts) {
        using Json = nlohmann::ordered_json;
        std::vector<Json*> open; // containers being filled, innermost last
        std::size_t next_count = 0;
        Json* slot = &root; // where the next value goes
        auto next_member = [&](Json& object) -> Json* {
            std::string_view name;
            if (!key(name)) {
                return nullptr;
            }
            // Repeated keys are merged when the object closes.
            return &object.get_ref<Json::object_t&>().emplace_back(std::string(name), nullptr).second;
        };
        for (;;) {
            skip_space();
            if (p_ == end_) {
                return false;
            }
            switch (*p_) {
            case '{':
                ++p_;
                *slot = Json::object();
                if (take('}')) {
                    break;
                }
                if (next_count == counts.size()) {
                    return false;
                }
                slot->get_ref<Json::object_t&>().reserve(counts[next_count++]);
                open.push_back(slot);
                slot = next_member(*slot);
                if (!slot) {
                    return false;
                }
                continue;
            case '[':
                ++p_;
                *slot = Json::array();
                if (take(']')) {
                    break;
                }
                if (next_count == counts.size()) {
                    return false;
                }
                slot->get_ref<Json::array_t&>().reserve(counts[next_count++]);
                open.push_back(slot);
                slot = &slot->get_ref<Json::array_t&>().emplace_back();
                continue;
            case '"': {
                std::string text;
                if (!this->text(text)) {
                    return false;
                }
                *slot = std::move(text);
                break;
            }
            case 't':
                if (!literal("true")) {
                    return false;
                }
                *slot = true;
                break;
            case 'f':
                if (!literal("false")) {
                    return false;
                }
                *slot = false;
                break;
            case 'n':
                if (!literal("null")) {
                    return false;
                }
                *slot = nullptr;
                break;
            default: {
                const char* start = p_;
                if (!number()) {
                    return false;
                }
                *slot = number_value(std::string_view(start, static_cast<std::size_t>(p_ - start)));
                break;
            }
            }
            for (;;) {
                if (open.empty()) {
                    return true;
                }
                skip_space();
                if (p_ == end_) {
                    return false;
                }
                Json& container = *open.back();
                if (*p_ == ',') {
                    ++p_;
                    slot = container.is_object() ? next_member(container)
                                                 : &container.get_ref<Json::array_t&>().emplace_back();
                    if (!slot) {
                        return false;
                    }
                    break;
                }
                if (*p_ != (container.is_object() ? '}' : ']')) {
                    return false;
                }
                ++p_;
                if (container.is_object()) {
                    merge_repeated_keys(container.get_ref<Json::object_t&>());
                }
                open.pop_back();
            }
        }
    }

private:
    // About what a generic value takes, for measure: a slot of sixteen bytes (within a member of 48
    // with its key), as much again in the work list of nlohmann's non-recursive destructor, a heap
    // block for each container and string, and another for a text too long to be stored inline.
    static constexpr std::size_t VALUE_COST = 32;
    static constexpr std::size_t MEMBER_COST = 64;
    static constexpr std::size_t CONTAINER_COST = 48;
    static constexpr std::size_t STRING_COST = 48;
    static constexpr std::size_t heap_cost(std::size_t raw_length) {
        return raw_length > 15 ? raw_length + 24 : 0;
    }

    // Keeps the first place and the last value of each key that an object just built repeats. The
    // members are sorted by key rather than hashed: the keys are the peer's to choose, and a sort
    // stays n log n whatever they are.
    void merge_repeated_keys(nlohmann::ordered_json::object_t& members) {
        const std::size_t n = members.size();
        if (n < 2) {
            return;
        }
        auto member = [&](std::uint32_t i) -> auto& {
            return *(members.begin() + static_cast<std::ptrdiff_t>(i));
        };
        order_.resize(n);
        std::iota(order_.begin(), order_.end(), 0u);
        // Equal keys stay in document order.
        std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
            const int c = member(a).first.compare(member(b).first);
            return c < 0 || (c == 0 && a < b);
        });
        std::vector<bool> dropped;
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            while (j < n && member(order_[j]).first == member(order_[i]).first) {
                ++j;
            }
            if (j - i > 1) {
                dropped.resize(n);
                member(order_[i]).second = std::move(member(order_[j - 1]).second);
                for (std::size_t k = i + 1; k < j; ++k) {
                    dropped[order_[k]] = true;
                }
            }
            i = j;
        }
        if (dropped.empty()) {
            return;
        }
        nlohmann::ordered_json::object_t kept;
        kept.reserve(n - static_cast<std::size_t>(std::count(dropped.begin(), dropped.end(), true)));
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!dropped[i]) {
                kept.emplace_back(member(i).first, std::move(member(i).second));
            }
        }
        members.swap(kept);
    }

    // true, false, null or a number.
    bool scalar() {
        switch (*p_) {
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool skip_key() {
        if (!next_is('"') || !skip_string()) {
            return false;
        }
        return take(':');
    }

    // The value of a number that number() has passed: an integer when it is one and fits, else the
    // nearest double. Beyond the double range it becomes an infinity, or zero when it is that small.
    static nlohmann::ordered_json number_value(std::string_view text) {
        const char* first = text.data();
        const char* last = first + text.size();
        if (text.find_first_of(".eE") == std::string_view::npos) {
            if (text.front() == '-') {
                std::int64_t value;
                if (std::from_chars(first, last, value).ec == std::errc{}) {
                    return value;
                }
            } else {
                std::uint64_t value;
                if (std::from_chars(first, last, value).ec == std::errc{}) {
                    return value;
                }
            }
        }
        double value;
        if (std::from_chars(first, last, value).ec == std::errc{}) {
            return value;
        }
        const bool negative = text.front() == '-';
        return negative ? -out_of_range(text.substr(1)) : out_of_range(text);
    }

    // A positive number too large or too small for a double: its decimal magnitude decides which.
    static double out_of_range(std::string_view text) {
        const auto e = text.find_first_of("eE");
        const std::string_view mantissa = text.substr(0, e);
        long long exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view digits = text.substr(e + 1);
            const bool down = !digits.empty() && digits.front() == '-';
            if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
                digits.remove_prefix(1);
            }
            for (char c : digits) {
                exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
            }
            exponent = down ? -exponent : exponent;
        }
        const auto point = mantissa.find('.');
        const std::string_view whole = mantissa.substr(0, point);
        long long magnitude;
        if (whole != "0") {
            magnitude = static_cast<long long>(whole.size()) - 1 + exponent;
        } else {
            const std::string_view fraction =
                point == std::string_view::npos ? "" : mantissa.substr(point + 1);
            magnitude = -static_cast<long long>(fraction.find_first_not_of('0')) - 1 + exponent;
        }
        return magnitude < 0 ? 0.0 : std::numeric_limits<double>::infinity();
    }

    bool number() {
        if (p_ != end_ && *p_ == '-') {
            ++p_;
        }
        if (p_ == end_) {
            return false;
        }
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && is_digit(*p_)) {
                ++p_;
            }
        } else {
            return false;
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!digits()) {
                return false;
            }
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    bool digits() {
        const char* start = p_;
        while (p_ != end_ && is_digit(*p_)) {
            ++p_;
        }
        return p_ != start;
    }

    // The cursor is on the opening quotation mark; it ends up after the closing one. The whole string
    // is checked before anything is copied, so an unescaped one is copied with a single allocation.
    // Its UTF-8 was checked with the rest of the body before reading began.
    bool skip_string() {
        Raw raw;
        return string(raw);
    }

    struct Raw {
        const char* start = nullptr; // the string's bytes between its quotation marks
        const char* stop = nullptr;
        const char* escape = nullptr; // its first backslash, if any
    };

    bool string(Raw& raw) {
        const char* start = ++p_;
        const char* p = p_; // a local cursor stays in a register
        const char* escape = nullptr;
        for (;;) {
            p = scan::skip_plain(p, end_);
            if (p == end_) {
                p_ = p;
                return false;
            }
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                break;
            }
            if (c == '\\') {
                escape = escape ? escape : p;
                p_ = p;
                if (!check_escape()) {
                    return false;
                }
                p = p_;
            } else {
                p_ = p;
                return false; // a control character
            }
        }
        p_ = p + 1;
        raw = {start, p, escape};
        return true;
    }

    // The cursor is on the backslash of an escape; it ends up after the escape.
    bool check_escape() {
        ++p_;
        if (p_ == end_) {
            return false;
        }
        switch (*p_++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u': {
            std::uint32_t unit;
            if (!hex4(unit) || (unit >= 0xDC00 && unit <= 0xDFFF)) {
                return false; // a low surrogate with no high one before it
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                std::uint32_t low;
                return literal("\\u") && hex4(low) && low >= 0xDC00 && low <= 0xDFFF;
            }
            return true;
        }
        default:
            return false;
        }
    }

    // Decodes the escapes of a string that check_escape has already passed. No escape decodes to more
    // bytes than it takes, so the raw length bounds the result.
    static void decode(const Raw& raw, std::string& out) {
        out.resize_and_overwrite(static_cast<std::size_t>(raw.stop - raw.start),
                                 [&](char* begin, std::size_t) {
                                     return static_cast<std::size_t>(decode_into(raw, begin) - begin);
                                 });
    }

    static char* decode_into(const Raw& raw, char* to) {
        const char* p = raw.start;
        const char* stop = raw.stop;
        const char* slash = raw.escape; // the scan already found the first one
        while (p != stop) {
            if (!slash) {
                slash = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(stop - p)));
            }
            const char* plain_end = slash ? slash : stop;
            std::memcpy(to, p, static_cast<std::size_t>(plain_end - p));
            to += plain_end - p;
            if (!slash) {
                break;
            }
            p = slash + 2;
            const char kind = slash[1];
            slash = nullptr;
            switch (kind) {
            case 'b':
                *to++ = '\b';
                break;
            case 'f':
                *to++ = '\f';
                break;
            case 'n':
                *to++ = '\n';
                break;
            case 'r':
                *to++ = '\r';
                break;
            case 't':
                *to++ = '\t';
                break;
            case 'u': {
                std::uint32_t cp = hex_value(p);
                p += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (hex_value(p + 2) - 0xDC00);
                    p += 6;
                }
                to = put_utf8(to, cp);
                break;
            }
            default: // quotation mark, backslash, solidus
                *to++ = kind;
                break;
            }
        }
        return to;
    }

    static std::uint32_t hex_value(const char* p) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = p[i];
            value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return value;
    }

    bool hex4(std::uint32_t& value) {
        if (end_ - p_ < 4) {
            return false;
        }
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            unsigned digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
            value = value * 16 + digit;
        }
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    std::string key_;
    std::string stack_;
    std::vector<std::uint32_t> order_;
};

// The JSON keys of each record, in declaration order, and how each field is read.
template <typename R>
struct Shape;

bool read_record(Reader& reader, Person& out);

template <>
struct Shape<Person> {
    static constexpr std::array<std::string_view, 2> keys{"id", "name"};
    static bool field(Reader& r, Person& p, std::size_t i) { return r.text(i == 0 ? p.id : p.name); }
};

template <>
struct Shape<Session> {
    static constexpr std::array<std::string_view, 2> keys{"token", "user"};
    static bool field(Reader& r, Session& s, std::size_t i) {
        return i == 0 ? r.text(s.token) : read_record(r, s.user);
    }
};

template <>
struct Shape<Login> {
    static constexpr std::array<std::string_view, 3> keys{"state", "ticket", "url"};
    static bool field(Reader& r, Login& l, std::size_t i) {
        return r.text(i == 0 ? l.state : i == 1 ? l.ticket : l.url);
    }
};

template <>
struct Shape<Message> {
    static constexpr std::array<std::string_view, 3> keys{"id", "sender_id", "body"};
    static bool field(Reader& r, Message& m, std::size_t i) {
        return r.text(i == 0 ? m.id : i == 1 ? m.sender_id : m.body);
    }
};

// A record in its object form (members by key, in any order) or its array form (field values in
// declaration order).
template <typename R>
bool read_record(Reader& reader, R& out) {
    constexpr auto& keys = Shape<R>::keys;
    if (reader.take('[')) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if ((i > 0 && !reader.take(',')) || !Shape<R>::field(reader, out, i)) {
                return false;
            }
        }
        return reader.take(']');
    }
    if (!reader.take('{')) {
        return false;
    }
    constexpr unsigned all = (1u << keys.size()) - 1;
    unsigned seen = 0;
    if (reader.take('}')) {
        return false; // every record has fields
    }
    do {
        std::string_view key;
        if (!reader.key(key)) {
            return false;
        }
        std::size_t i = 0;
        while (i < keys.size() && keys[i] != key) {
            ++i;
        }
        if (i == keys.size()) {
            if (!reader.skip_value()) {
                return false;
            }
            continue;
        }
        if (seen & (1u << i)) {
            return false; // the key was already given
        }
        seen |= 1u << i;
        if (!Shape<R>::field(reader, out, i)) {
            return false;
        }
    } while (reader.take(','));
    return reader.take('}') && seen == all;
}

bool read_record(Reader& reader, Person& out) {
    return read_record<Person>(reader, out);
}

template <typename R>
bool read_list(Reader& reader, std::vector<R>& out) {
    if (!reader.take('[')) {
        return false;
    }
    if (reader.take(']')) {
        return true;
    }
    do {
        if (!read_record(reader, out.emplace_back())) {
            return false;
        }
    } while (reader.take(','));
    return reader.take(']');
}

bool read_value(Reader& reader, std::vector<Person>& out) {
    return read_list(reader, out);
}
bool read_value(Reader& reader, std::vector<Message>& out) {
    return read_list(reader, out);
}
bool read_value(Reader& reader, Login& out) {
    return read_record(reader, out);
}

bool read_value(Reader& reader, std::optional<Session>& out) {
    if (reader.next_is('n')) {
        return reader.literal("null");
    }
    return read_record(reader, out.emplace());
}

} // namespace

template <typename T>
std::expected<T, ReadFailure> read(std::string_view body) {
    if (!valid_utf8(body)) {
        return std::unexpected(ReadFailure{});
    }
    Reader reader(body);
    T value{};
    if (!read_value(reader, value) || !reader.at_end()) {
        return std::unexpected(reader.failure());
    }
    return value;
}

template std::expected<std::vector<Person>, ReadFailure> read(std::string_view);
template std::expected<std::vector<Message>, ReadFailure> read(std::string_view);
template std::expected<std::optional<Session>, ReadFailure> read(std::string_view);
template std::expected<Login, ReadFailure> read(std::string_view);

namespace {

// Checks a body as a generic value, with its limits, and counts its containers for building it.
std::expected<std::vector<std::uint32_t>, ReadFailure> measure(std::string_view body) {
    if (!valid_utf8(body)) {
        return std::unexpected(ReadFailure{});
    }
    Reader reader(body);
    std::vector<std::uint32_t> counts;
    if (!reader.measure(counts, MEMORY_FACTOR * body.size() + MEMORY_ALLOWANCE) || !reader.at_end()) {
        return std::unexpected(reader.failure());
    }
    return counts;
}

} // namespace

std::expected<nlohmann::ordered_json, ReadFailure> read_json(std::string_view body) {
    auto counts = measure(body);
    if (!counts) {
        return std::unexpected(counts.error());
    }
    Reader reader(body);
    nlohmann::ordered_json value;
    if (!reader.build(value, *counts) || !reader.at_end()) {
        return std::unexpected(reader.failure());
    }
    return value;
}

std::expected<void, ReadFailure> validate(std::string_view body) {
    if (!valid_utf8(body)) {
        return std::unexpected(ReadFailure{});
    }
    Reader reader(body);
    if (!reader.skip_value() || !reader.at_end()) {
        return std::unexpected(reader.failure());
    }
    return {};
}

bool valid_utf8(std::string_view text) {
    return simdjson::validate_utf8(text.data(), text.size());
}

std::optional<std::string> error_member(std::string_view body) {
    // Read as a generic value would be, with the same limits.
    if (!measure(body)) {
        return std::nullopt;
    }
    Reader reader(body);
    if (!reader.next_is('{')) {
        return std::nullopt;
    }
    reader.take('{');
    // A generic object keeps the last value of a repeated key, so the last "error" decides.
    std::optional<std::string> error;
    if (!reader.take('}')) {
        do {
            std::string_view key;
            if (!reader.key(key)) {
                return std::nullopt;
            }
            if (key == "error" && reader.next_is('"')) {
                if (!reader.text(error.emplace())) {
                    return std::nullopt;
                }
                continue;
            }
            if (key == "error") {
                error.reset();
            }
            if (!reader.skip_value()) {
                return std::nullopt;
            }
        } while (reader.take(','));
        if (!reader.take('}')) {
            return std::nullopt;
        }
    }
    if (!reader.at_end()) {
        return std::nullopt;
    }
    return error;
}

} // namespace api
