/*
 * Restates the reader's record rules over the second parser's event list, so the typed fuzz
 * targets have a reference to compare with. check_read parses the body once, runs api::validate
 * and api::read<T> on it, and hands only well-formed event lists to a Model. The Model walks those
 * events with a single cursor and fills an expected result the way the rules allow, choosing by T
 * through model_read. Both results are then flattened by texts into their strings in field order,
 * and compared as those lists.
 */
#pragma once

// The record rules restated over the second parser's events, as the typed targets' reference: a record
// is an object with each of its keys once (others of any value are dropped) or an array of its field
// values in order; every field is a string except a session's user, which is a person.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/reader.hpp"
#include "api/records.hpp"
#include "check.hpp"

namespace fuzz {

// Reads records off the events with a cursor that only moves forward; every method reads from the
// current event.
class Model {
public:
    // The events are held by reference, so the vector must outlive the Model.
    explicit Model(const std::vector<Event>& events) : events_(events) {}

    // Once a read succeeds, this tells whether the whole body was taken by that single value.
    bool at_end() const { return i_ == events_.size(); }

    // The cursor moves only on a match, so a failed take leaves it where it was.
    bool take(Event::Kind kind) {
        if (i_ < events_.size() && events_[i_].kind == kind) {
            ++i_;
            return true;
        }
        return false;
    }

    // Only a string event fills a field: a number, null, object or array in its place fails the
    // record.
    bool text(std::string& out) {
        if (i_ < events_.size() && events_[i_].kind == Event::string) {
            out = events_[i_++].text;
            return true;
        }
        return false;
    }

    // One value of any kind, however deep.
    void skip() {
        // Expects the cursor at the start of a value. For [1,[2]] depth goes 1, 1, 2, 2, 1, 0, and
        // the loop stops after the last close; a scalar leaves depth at 0 after one event.
        std::size_t depth = 0;
        do {
            const auto kind = events_[i_++].kind;
            depth += kind == Event::open_object || kind == Event::open_array;
            depth -= kind == Event::close_object || kind == Event::close_array;
        } while (depth != 0);
    }

    // The index is the field's position in the keys order below, which is also its place in the
    // array form.
    bool field(api::Person& p, std::size_t i) { return text(i == 0 ? p.id : p.name); }
    bool field(api::Message& m, std::size_t i) { return text(i == 0 ? m.id : i == 1 ? m.sender_id : m.body); }
    bool field(api::Login& l, std::size_t i) { return text(i == 0 ? l.state : i == 1 ? l.ticket : l.url); }
    // The user is a nested record, so it may itself be written as an object or an array.
    bool field(api::Session& s, std::size_t i) { return i == 0 ? text(s.token) : record(s.user); }

    static constexpr std::array<std::string_view, 2> keys(const api::Person&) { return {"id", "name"}; }
    static constexpr std::array<std::string_view, 3> keys(const api::Message&) {
        return {"id", "sender_id", "body"};
    }
    static constexpr std::array<std::string_view, 3> keys(const api::Login&) {
        return {"state", "ticket", "url"};
    }
    static constexpr std::array<std::string_view, 2> keys(const api::Session&) { return {"token", "user"}; }

    template <typename R>
    bool record(R& out) {
        // The array form needs exactly one value per key, in key order: a short array fails on a
        // field, and a long one fails on take(close_array).
        const auto names = keys(out);
        if (take(Event::open_array)) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (!field(out, i)) {
                    return false;
                }
            }
            return take(Event::close_array);
        }
        if (!take(Event::open_object)) {
            return false;
        }
        // One flag per key, used to reject repeats and to require every key.
        std::array<bool, std::tuple_size_v<decltype(names)>> seen{};
        while (!take(Event::close_object)) {
            // In a well-formed object, each event before its close is a key, so its text is the
            // member name.
            const std::string_view name = events_[i_++].text;
            std::size_t i = 0;
            while (i < names.size() && names[i] != name) {
                ++i;
            }
            if (i == names.size()) {
                // An unknown member is skipped whatever its value, even an object or an array.
                skip();
                continue;
            }
            // A known key seen twice fails the record, even when both values are the same.
            if (seen[i] || !field(out, i)) {
                return false;
            }
            seen[i] = true;
        }
        // A record that lacks any of its keys fails.
        for (bool s : seen) {
            if (!s) {
                return false;
            }
        }
        return true;
    }

    template <typename R>
    bool list(std::vector<R>& out) {
        if (!take(Event::open_array)) {
            return false;
        }
        while (!take(Event::close_array)) {
            // The element is appended before it is read, so a failed list is left with a partly
            // filled last record; check_read discards it.
            if (!record(out.emplace_back())) {
                return false;
            }
        }
        return true;
    }

private:
    const std::vector<Event>& events_;
    std::size_t i_ = 0;
};

// The number of elements of a body whose events open with an array.
inline std::size_t top_level_elements(const std::vector<Event>& events) {
    // For [{"id":"1"},[2]] this counts the open_object and the open_array, giving 2; events inside
    // an element are at depth 2 or more when tested, and the final close_array is excluded.
    std::size_t count = 0;
    std::size_t depth = 0;
    for (const auto& e : events) {
        if (depth == 1 && e.kind != Event::close_array) {
            ++count;
        }
        depth += e.kind == Event::open_object || e.kind == Event::open_array;
        depth -= e.kind == Event::close_object || e.kind == Event::close_array;
    }
    return count;
}

// Every text of a reading result, in order; two results of one type are equal when these are.
inline void add_texts(const api::Person& p, std::vector<std::string_view>& out) {
    out.insert(out.end(), {p.id, p.name});
}
inline void add_texts(const api::Message& m, std::vector<std::string_view>& out) {
    out.insert(out.end(), {m.id, m.sender_id, m.body});
}
inline void add_texts(const api::Login& l, std::vector<std::string_view>& out) {
    out.insert(out.end(), {l.state, l.ticket, l.url});
}
inline void add_texts(const api::Session& s, std::vector<std::string_view>& out) {
    // A session's texts are its token followed by its user's id and name.
    out.push_back(s.token);
    add_texts(s.user, out);
}
template <typename R>
void add_texts(const std::vector<R>& list, std::vector<std::string_view>& out) {
    for (const auto& r : list) {
        add_texts(r, out);
    }
}
// An empty optional gives no texts at all, so check_read compares has_value separately.
inline void add_texts(const std::optional<api::Session>& s, std::vector<std::string_view>& out) {
    if (s) {
        add_texts(*s, out);
    }
}
// The views point into value, so value must outlive the returned list.
template <typename T>
std::vector<std::string_view> texts(const T& value) {
    std::vector<std::string_view> out;
    add_texts(value, out);
    return out;
}

template <typename R>
bool model_read(Model& model, std::vector<R>& out) {
    return model.list(out);
}
inline bool model_read(Model& model, std::optional<api::Session>& out) {
    // null is taken as no session; otherwise the optional is engaged first and filled as a record.
    return model.take(Event::null) || model.record(out.emplace());
}
inline bool model_read(Model& model, api::Login& out) {
    return model.record(out);
}

// These flags let check_read make its size and null checks only for the result types they apply
// to.
template <typename T>
constexpr bool is_list = false;
template <typename R>
constexpr bool is_list<std::vector<R>> = true;

template <typename T>
constexpr bool is_optional = false;
template <typename R>
constexpr bool is_optional<std::optional<R>> = true;

// The typed targets' checks of one body read as T.
template <typename T>
void check_read(std::string_view body) {
    // These checks are made on every body, whatever the second parser's verdict.
    const Parse parsed = parse(body);
    const auto validated = api::validate(body);
    const auto result = api::read<T>(body);
    if (parsed.verdict != Verdict::out_of_range) {
        check(validated.has_value() == (parsed.verdict == Verdict::well_formed),
              "validate accepts exactly the well-formed bodies");
    }
    // Texts are checked only when read succeeds.
    if (result) {
        check(validated.has_value(), "a body that reads as records validates");
        for (std::string_view text : texts(*result)) {
            check(is_utf8(text), "every decoded text is valid UTF-8");
        }
    }
    // Malformed and out-of-range bodies both stop here, before the Model, which needs a
    // well-formed event list.
    if (parsed.verdict != Verdict::well_formed) {
        return;
    }
    Model model(parsed.events);
    T expected{};
    // at_end is checked only after a successful read; a value followed by further events is not
    // allowed.
    const bool allowed = model_read(model, expected) && model.at_end();
    check(result.has_value() == allowed, "read accepts exactly the bodies the record rules allow");
    if (!allowed) {
        return;
    }
    if constexpr (is_list<T>) {
        // Every array element must give a record, so none may be dropped or merged.
        check(result->size() == top_level_elements(parsed.events), "a list has a record per array element");
    }
    if constexpr (is_optional<T>) {
        // A body reads as no session only when the model took a null.
        check(result->has_value() == expected.has_value(), "only null reads as no session");
    }
    // Comparing the flattened texts compares every field of every record in order.
    check(texts(*result) == texts(expected), "read gives the texts the body holds");
}

} // namespace fuzz
