#include "api/reader.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace api {
namespace {

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// True when any of the eight bytes needs a closer look inside a string: a quotation mark, a
// backslash, a control character or a byte of a multi-byte sequence.
inline bool has_special_byte(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below_space = (x - ones * 0x20) & ~x & highs;
    return (below_space | has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '\\')) | (x & highs)) != 0;
}

// Length of the well-formed UTF-8 sequence at p that starts with a byte of 0x80 or more, or 0.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
    const unsigned c = p[0];
    std::size_t n;
    unsigned low = 0x80, high = 0xBF; // bounds of the second byte
    if (c < 0xC2) {
        return 0;
    } else if (c < 0xE0) {
        n = 2;
    } else if (c < 0xF0) {
        n = 3;
        if (c == 0xE0) {
            low = 0xA0;
        } else if (c == 0xED) {
            high = 0x9F; // no encoded surrogates
        }
    } else if (c < 0xF5) {
        n = 4;
        if (c == 0xF0) {
            low = 0x90;
        } else if (c == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < n || p[1] < low || p[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return n;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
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
        if (!next_is('"')) {
            return false;
        }
        out.clear();
        return string(&out);
    }

    // An object key and the colon after it; the decoded key stays valid until the next key.
    bool key(std::string_view& out) {
        if (!text(key_)) {
            return false;
        }
        out = key_;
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
                if (!string(nullptr)) {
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

private:
    bool skip_key() {
        if (!next_is('"') || !string(nullptr)) {
            return false;
        }
        return take(':');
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

    // The cursor is on the opening quotation mark. With out null the string is only checked.
    bool string(std::string* out) {
        ++p_;
        const char* run = p_;
        for (;;) {
            while (end_ - p_ >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p_, sizeof word);
                if (has_special_byte(word)) {
                    break;
                }
                p_ += 8;
            }
            if (p_ == end_) {
                return false;
            }
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if (out) {
                    out->append(run, p_);
                }
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (out) {
                    out->append(run, p_);
                }
                if (!escape(out)) {
                    return false;
                }
                run = p_;
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                ++p_;
            } else {
                const std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                                    reinterpret_cast<const unsigned char*>(end_));
                if (n == 0) {
                    return false;
                }
                p_ += n;
            }
        }
    }

    // The cursor is on the backslash.
    bool escape(std::string* out) {
        ++p_;
        if (p_ == end_) {
            return false;
        }
        char plain;
        switch (*p_++) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            std::uint32_t cp;
            if (!hex4(cp)) {
                return false;
            }
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return false; // a low surrogate with no high one before it
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                std::uint32_t low;
                if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                    return false;
                }
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out) {
                append_utf8(*out, cp);
            }
            return true;
        }
        default:
            return false;
        }
        if (out) {
            out->push_back(plain);
        }
        return true;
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

std::expected<void, ReadFailure> validate(std::string_view body) {
    Reader reader(body);
    if (!reader.skip_value() || !reader.at_end()) {
        return std::unexpected(reader.failure());
    }
    return {};
}

bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = utf8_sequence(p, end);
        if (n == 0) {
            return false;
        }
        p += n;
    }
    return true;
}

std::optional<std::string> error_member(std::string_view body) {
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
