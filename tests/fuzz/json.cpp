/*
 * Fuzzes the reader's generic functions against a second reading of the same body. The body first
 * goes through api::valid_utf8, which must agree with the independent UTF-8 check, then through
 * fuzz::parse, api::validate and api::read_json, whose acceptance must match one another. Only
 * bodies the second parser calls well formed have their value, and the error member drawn from it,
 * compared with the reader's. Each fuzz::check aborts on a mismatch.
 */
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/reader.hpp"
#include "check.hpp"

namespace {

using nlohmann::ordered_json;

// Every key and string in the value, visited without recursion: the value may be as deep as the body
// is long.
void check_texts(const ordered_json& root) {
    // An explicit stack of pointers into root: they stay valid because nothing in the value
    // changes during the walk.
    std::vector<const ordered_json*> pending{&root};
    while (!pending.empty()) {
        const ordered_json& value = *pending.back();
        pending.pop_back();
        if (value.is_string()) {
            fuzz::check(fuzz::is_utf8(value.get_ref<const std::string&>()),
                        "every decoded text is valid UTF-8");
        } else if (value.is_object()) {
            // Keys are checked here because they are not pushed as values of their own.
            for (const auto& [key, member] : value.items()) {
                fuzz::check(fuzz::is_utf8(key), "every decoded key is valid UTF-8");
                pending.push_back(&member);
            }
        } else if (value.is_array()) {
            for (const auto& element : value) {
                pending.push_back(&element);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = fuzz::body_of(data, size);
    // Runs on every input, including bodies that are not JSON at all.
    fuzz::check(api::valid_utf8(body) == fuzz::is_utf8(body), "valid_utf8 agrees with a second check");

    const fuzz::Parse parsed = fuzz::parse(body);
    const auto validated = api::validate(body);
    const auto value = api::read_json(body);
    // Both reader entry points must accept and refuse the same bodies, whatever the second parser
    // says.
    fuzz::check(validated.has_value() == value.has_value(), "validate and read_json accept the same bodies");
    // Out-of-range bodies are left out: the second parser refuses them while the reader may accept
    // them.
    if (parsed.verdict != fuzz::Verdict::out_of_range) {
        fuzz::check(validated.has_value() == (parsed.verdict == fuzz::Verdict::well_formed),
                    "validate accepts exactly the well-formed bodies");
    }
    if (value) {
        check_texts(*value);
    }
    // Nothing past here holds for such a body, so the error member is not compared either.
    if (parsed.verdict == fuzz::Verdict::out_of_range) {
        return 0;
    }

    std::optional<std::string> error;
    if (parsed.verdict == fuzz::Verdict::well_formed) {
        // Parsed as ordered_json, the same type the reader's value is compared with.
        const auto expected = ordered_json::parse(body);
        // Deeper values are skipped because the equality compares them recursively.
        if (parsed.depth <= fuzz::COMPARABLE_DEPTH) {
            fuzz::check(*value == expected, "read_json gives the value the body holds");
        }
        // error stays empty unless the body is a top-level object whose error member is a string,
        // so error_member must give nothing for a malformed body, an array or a non-string error.
        if (expected.is_object() && expected.contains("error") && expected["error"].is_string()) {
            error = expected["error"].get<std::string>();
        }
    }
    fuzz::check(api::error_member(body) == error, "error_member gives the last top-level error text");
    return 0;
}
