#pragma once

// Strict reading of answer bodies: exactly one JSON value with only whitespace around it, valid UTF-8
// (checked over the whole body first, with simdjson's vectorised validator), no byte order mark. Records are
// read in one pass, so a repeated key fails before its value is read; values under keys a record does not
// name are validated and dropped without recursion.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/records.hpp"

namespace api {

// Where the reading stopped; the position is for tests and debugging only.
struct ReadFailure {
    std::size_t offset = 0;
};

// T is std::vector<Person>, std::vector<Message>, std::optional<Session> or Login.
template <typename T>
std::expected<T, ReadFailure> read(std::string_view body);

// Any JSON value, as a generic value, nested at most 1,000 deep and taking at most about eight times
// the body's size in memory; a body beyond either limit fails.
std::expected<nlohmann::ordered_json, ReadFailure> read_json(std::string_view body);

// Checks that the body is exactly one well-formed JSON value.
std::expected<void, ReadFailure> validate(std::string_view body);

// True when the text is well-formed UTF-8.
bool valid_utf8(std::string_view text);

// The top-level "error" member of an object body when it is a string; nothing for any other body,
// including one that read_json would refuse.
std::optional<std::string> error_member(std::string_view body);

} // namespace api
