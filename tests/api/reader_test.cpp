/*
 * Tests the api reader: typed reads of people, sessions, logins and messages, which accept an
 * object with named keys or an array in field order. It also covers strict checking of strings,
 * numbers and unknown members, error_member, and generic read_json with its depth and memory
 * limits and its merging of repeated keys. The last test covers the scanners that find where a
 * plain run of string bytes ends. Parameterised suites pair a body with the value it must give, or
 * with nullopt when the read must fail.
 */
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/reader.hpp"
#include "api/scan.hpp"

namespace {

using api::Login;
using api::Message;
using api::Person;
using api::read;
using api::Session;
using People = std::vector<Person>;

// nullopt means the whole read must fail: a bad element anywhere gives an error, never a shorter
// list.
struct PeopleCase {
    std::string body;
    std::optional<People> expected; // nothing: the body must fail
};

// gtest picks up this overload to name a parameter in failure output; only the body is printed.
void PrintTo(const PeopleCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.body);
}

class PeopleReading : public testing::TestWithParam<PeopleCase> {};

TEST_P(PeopleReading, ReadsOrFailsAsAWhole) {
    const auto& c = GetParam();
    auto result = read<People>(c.body);
    if (c.expected) {
        // On an unexpected failure, the error's offset into the body is printed.
        ASSERT_TRUE(result.has_value()) << "failed at " << result.error().offset;
        EXPECT_EQ(*result, *c.expected);
    } else {
        EXPECT_FALSE(result.has_value());
    }
}

const Person ann{"1", "Ann"};

INSTANTIATE_TEST_SUITE_P(
    Bodies, PeopleReading,
    testing::Values(
        // Both forms, mixed, in the answer's order with repeats.
        PeopleCase{R"([{"id":"1","name":"Ann"}])", People{ann}},
        PeopleCase{R"([{"name":"Ann","id":"1"}])", People{ann}},
        PeopleCase{R"([["1","Ann"],{"id":"2","name":"Bo"},["1","Ann"]])", People{ann, {"2", "Bo"}, ann}},
        PeopleCase{" \t\r\n[ ] \n", People{}}, PeopleCase{R"([{"id":"","name":""}])", People{{"", ""}}},
        // Unknown keys are validated and dropped, any number of times, at any depth.
        PeopleCase{R"([{"x":{"a":[1,[2,{"b":null}]],"c":true},"id":"1","x":[],"name":"Ann","y":-0.5e+3}])",
                   People{ann}},
        PeopleCase{R"([{"x":[1,,2],"id":"1","name":"Ann"}])", std::nullopt},
        PeopleCase{R"([{"x":[1,2,],"id":"1","name":"Ann"}])", std::nullopt},
        PeopleCase{R"([{"x":{"a"},"id":"1","name":"Ann"}])", std::nullopt},
        PeopleCase{R"([{"x":01,"id":"1","name":"Ann"}])", std::nullopt},
        PeopleCase{R"([{"x":1.,"id":"1","name":"Ann"}])", std::nullopt},
        PeopleCase{R"([{"x":+1,"id":"1","name":"Ann"}])", std::nullopt},
        PeopleCase{R"([{"x":nul,"id":"1","name":"Ann"}])", std::nullopt},
        PeopleCase{R"([{"x":'a',"id":"1","name":"Ann"}])", std::nullopt},
        PeopleCase{"[{\"x\":\"\xff\",\"id\":\"1\",\"name\":\"Ann\"}]", std::nullopt},
        // Repeated, missing, case-differing and escaped keys.
        PeopleCase{R"([{"id":"1","id":"1","name":"Ann"}])", std::nullopt},
        PeopleCase{R"([{"ID":"1","name":"Ann"}])", std::nullopt},
        PeopleCase{R"([{"\u0069d":"1","name":"Ann"}])", People{ann}},
        PeopleCase{R"([{"id":"1","\u0069\u0064":"1","name":"Ann"}])", std::nullopt},
        PeopleCase{R"([{"id":"1"}])", std::nullopt}, PeopleCase{R"([{}])", std::nullopt},
        // Field types.
        PeopleCase{R"([{"id":"1","name":null}])", std::nullopt},
        PeopleCase{R"([{"id":1,"name":"Ann"}])", std::nullopt},
        PeopleCase{R"([{"id":"1","name":["Ann"]}])", std::nullopt},
        // Array form: exactly as many elements as fields.
        PeopleCase{R"([["1"]])", std::nullopt}, PeopleCase{R"([["1","Ann","x"]])", std::nullopt},
        PeopleCase{R"([[]])", std::nullopt}, PeopleCase{R"([["1",null]])", std::nullopt},
        // The list itself.
        PeopleCase{"null", std::nullopt}, PeopleCase{R"({"id":"1","name":"Ann"})", std::nullopt},
        PeopleCase{R"([{"id":"1","name":"Ann"},{"id":"2"}])", std::nullopt},
        PeopleCase{R"([{"id":"1","name":"Ann"},])", std::nullopt},
        PeopleCase{R"([{"id":"1","name":"Ann",}])", std::nullopt}, PeopleCase{"", std::nullopt},
        PeopleCase{"  ", std::nullopt}, PeopleCase{"[]\n", People{}}, PeopleCase{"[] []", std::nullopt},
        PeopleCase{"[]x", std::nullopt}, PeopleCase{"\xef\xbb\xbf[]", std::nullopt},
        PeopleCase{"[]\f", std::nullopt}, PeopleCase{"[/* c */]", std::nullopt}));

struct TextCase {
    // Includes its quotes. It is placed as the name of an array-form person: "\"a\"" becomes
    // [["id","a"]].
    std::string json; // a JSON string literal
    std::optional<std::string> expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.json);
}

class TextReading : public testing::TestWithParam<TextCase> {};

TEST_P(TextReading, DecodesEscapesAndChecksUnicode) {
    const auto& c = GetParam();
    // The id is always "id", so only the name exercises the string decoder.
    auto result = read<People>("[[\"id\"," + c.json + "]]");
    if (c.expected) {
        ASSERT_TRUE(result.has_value()) << c.json;
        EXPECT_EQ(result->at(0).name, *c.expected);
    } else {
        EXPECT_FALSE(result.has_value()) << c.json;
    }
}

// Escapes decode to their bytes, and a surrogate pair becomes one four-byte UTF-8 character. Lone
// or mismatched surrogates fail, as do raw tab and newline inside a string, although raw DEL
// passes. Raw bytes must be well-formed UTF-8. The last case ends in a backslash after sixteen
// plain bytes and must fail rather than run past the end.
INSTANTIATE_TEST_SUITE_P(
    Strings, TextReading,
    testing::Values(TextCase{R"("a\"b\\c\/d\b\f\n\r\t")", std::string("a\"b\\c/d\b\f\n\r\t")},
                    TextCase{R"("\u00e9\u4E2D\ud83d\ude00")", std::string("é中😀")},
                    TextCase{"\"é中😀 long enough to pass the eight-byte scan\"",
                             std::string("é中😀 long enough to pass the eight-byte scan")},
                    TextCase{R"("\u0000")", std::string(1, '\0')},
                    TextCase{R"("\ud83d")", std::nullopt},        // lone high surrogate
                    TextCase{R"("\ud83dx\ude00")", std::nullopt}, // high surrogate not followed by a low one
                    TextCase{R"("\ude00")", std::nullopt},        // lone low surrogate
                    TextCase{R"("\ud83d\u0041")", std::nullopt}, TextCase{R"("\u12")", std::nullopt},
                    TextCase{R"("\x41")", std::nullopt}, TextCase{R"("\U0041")", std::nullopt},
                    TextCase{"\"a\tb\"", std::nullopt}, TextCase{"\"a\nb\"", std::nullopt},
                    TextCase{"\"\x7f\"", std::string("\x7f")},
                    TextCase{"\"\xc3\"", std::nullopt},             // cut short
                    TextCase{"\"\xc0\xaf\"", std::nullopt},         // overlong
                    TextCase{"\"\xe0\x80\xaf\"", std::nullopt},     // overlong
                    TextCase{"\"\xed\xa0\x80\"", std::nullopt},     // encoded surrogate
                    TextCase{"\"\xf4\x90\x80\x80\"", std::nullopt}, // past U+10FFFF
                    TextCase{"\"\xf8\x88\x80\x80\x80\"", std::nullopt}, TextCase{"\"\x80\"", std::nullopt},
                    TextCase{"\"unterminated", std::nullopt},
                    TextCase{"\"0123456789abcdef\\", std::nullopt}));

// For an optional session, null with surrounding whitespace is an empty optional, an object or
// array is a Session, and anything else fails.
TEST(SessionReading, NullIsPendingAndEverythingElseIsARecord) {
    EXPECT_EQ(read<std::optional<Session>>(" \n null \r\n").value(), std::nullopt);

    auto object = read<std::optional<Session>>(R"({"token":"t","user":["1","Ann"]})");
    ASSERT_TRUE(object.has_value());
    ASSERT_TRUE(object->has_value());
    EXPECT_EQ((*object)->token, "t");
    EXPECT_EQ((*object)->user, ann);

    // The outer array form holds its user in object form; each level picks its form independently.
    auto array = read<std::optional<Session>>(R"(["t",{"name":"Ann","id":"1"}])");
    ASSERT_TRUE(array.has_value() && array->has_value());
    EXPECT_EQ((*array)->user, ann);

    // Empty text, empty containers, an empty string, a null or short user, a missing field and a
    // repeated key all fail.
    for (const char* body : {"", "{}", "[]", "\"\"", "nul", "null null", R"({"token":"t","user":null})",
                             R"({"token":"t"})", R"({"user":["1","Ann"]})", R"({"token":"t","user":["1"]})",
                             R"({"token":"t","user":["1","Ann"],"token":"t"})"}) {
        EXPECT_FALSE(read<std::optional<Session>>(body).has_value()) << body;
    }
}

TEST(LoginReading, ThreeFieldsInEitherForm) {
    // An unknown key is skipped here too, however complex its value.
    auto object = read<Login>(R"({"url":"https://x","state":"s","ticket":"k","extra":[{}]})");
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->state, "s");
    EXPECT_EQ(object->ticket, "k");
    EXPECT_EQ(object->url, "https://x");
    // In array form the fields come as state, ticket, url; two elements are too few.
    auto array = read<Login>(R"(["s","k","https://x"])");
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(array->url, "https://x");
    EXPECT_FALSE(read<Login>(R"(["s","k"])").has_value());
    EXPECT_FALSE(read<Login>("null").has_value());
    EXPECT_FALSE(read<Login>(R"({"state":"s","ticket":"k"})").has_value());
}

// Equality compares every field, and list equality also needs the same order and length.
TEST(MessageReading, ReadsListsAndComparesFieldByField) {
    auto list = read<std::vector<Message>>(R"([{"id":"m1","sender_id":"1","body":"你好"},["m2","2","hi"]])");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, (std::vector<Message>{{"m1", "1", "你好"}, {"m2", "2", "hi"}}));
    EXPECT_NE((Message{"m1", "1", "a"}), (Message{"m1", "1", "b"}));
    EXPECT_NE((Person{"1", "Ann"}), (Person{"1", "Bo"}));
    EXPECT_NE((People{ann, {"2", "Bo"}}), (People{{"2", "Bo"}, ann}));
    EXPECT_NE((People{ann}), (People{ann, ann}));
}

TEST(DeepNesting, IsSkippedUnderAnUnknownKeyWithoutRecursion) {
    const std::size_t depth = 100'000;
    // 100000 opening brackets followed by as many closing ones, far past the 1000-level limit
    // read_json keeps.
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    auto result = read<People>(R"([{"x":)" + deep + R"(,"id":"1","name":"Ann"}])");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, People{ann});
    // One opening bracket fewer leaves the brackets unbalanced, so the read must fail even though
    // the value is only skipped.
    EXPECT_FALSE(read<People>(R"([{"x":)" + deep.substr(1) + R"(,"id":"1","name":"Ann"}])").has_value());
    // validate accepts this depth, while read_json refuses anything past 1000 levels.
    EXPECT_TRUE(api::validate(deep).has_value());
}

// The body must be valid JSON as a whole. Only a top-level "error" member whose value is a string
// counts, and a repeated key takes its last value, so a later null gives nullopt.
TEST(ErrorMember, OnlyATopLevelStringCounts) {
    EXPECT_EQ(api::error_member(R"({"error":"bad"})"), "bad");
    EXPECT_EQ(api::error_member(R"({"a":[{"error":1}],"error":""})"), "");
    EXPECT_EQ(api::error_member(R"({"error":"a","error":"b"})"), "b");
    for (const char* body : {R"({"error":5})", R"({"x":{"error":"bad"}})", R"(["error"])", "",
                             "<html>error</html>", R"({"error":"bad"} x)", R"({"error":"bad",})",
                             "\xef\xbb\xbf{\"error\":\"bad\"}", R"({"error":"a","error":null})"}) {
        EXPECT_EQ(api::error_member(body), std::nullopt) << body;
    }
}

} // namespace

namespace {

TEST(JsonReading, BuildsGenericValuesInDocumentOrder) {
    using Json = nlohmann::ordered_json;
    // Parsed into an ordered_json, so members keep document order and dump() can be compared as
    // text.
    auto value =
        api::read_json(R"( {"z":[1,-2,3.5,"\u4e2d\n",true,false,null,{}],"a":{"k":"v"},"z2":[],"a":1} )");
    ASSERT_TRUE(value.has_value());
    Json expected = Json::object();
    expected["z"] = Json::array({1, -2, 3.5, "中\n", true, false, nullptr, Json::object()});
    // Repeated "a" stays before "z2", where it first appeared, but holds its last value.
    expected["a"] = 1; // the last value of a repeated key, in the place of its first
    expected["z2"] = Json::array();
    EXPECT_EQ(*value, expected);
    EXPECT_EQ(value->dump(), expected.dump());

    // The full unsigned and signed 64-bit ranges stay integers, and one past the unsigned maximum
    // becomes a double.
    EXPECT_EQ(api::read_json("18446744073709551615")->get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_EQ(api::read_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
    EXPECT_DOUBLE_EQ(api::read_json("18446744073709551616")->get<double>(), 18446744073709551616.0);
    // Valid JSON beyond the range of a double is still read.
    EXPECT_EQ(api::read_json("1e400")->get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(api::read_json("-1e400")->get<double>(), -std::numeric_limits<double>::infinity());
    // Exponents past a double's range give ±infinity or 0 rather than an error; 400 nines also
    // give infinity.
    EXPECT_EQ(api::read_json("1e-400")->get<double>(), 0.0);
    EXPECT_EQ(api::read_json("0.00001e-400")->get<double>(), 0.0);
    EXPECT_EQ(api::read_json(std::string(400, '9'))->get<double>(), std::numeric_limits<double>::infinity());

    for (const char* body :
         {"", "[1,]", "{\"a\"}", "{\"a\":1,}", "\xef\xbb\xbf{}", "nul", "[] []", "01", "\"\xff\""}) {
        EXPECT_FALSE(api::read_json(body).has_value()) << body;
    }
}

} // namespace

namespace {

using Json = nlohmann::ordered_json;

// Wraps 0 in depth levels: nested(2, true) is {"k":{"k":0}} and nested(2, false) is [[0]].
std::string nested(std::size_t depth, bool objects) {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) {
        out += objects ? "{\"k\":" : "[";
    }
    out += "0";
    return out + std::string(depth, objects ? '}' : ']');
}

TEST(JsonReading, NestsAtMostAThousandDeep) {
    for (bool objects : {false, true}) {
        // Each array or object counts as a level: 1000 pass and 1001 fail, whether objects or
        // arrays.
        EXPECT_TRUE(api::read_json(nested(1000, objects)).has_value()) << objects;
        EXPECT_FALSE(api::read_json(nested(1001, objects)).has_value()) << objects;
        // Unlike validate, read_json refuses deep nesting even under a key it would only keep as a
        // generic value.
        EXPECT_FALSE(api::read_json("{\"a\":" + nested(100'000, objects) + ",\"b\":1}").has_value());
    }
    // 999 arrays plus the inner {} make 1000 levels and pass; one more array makes 1001.
    EXPECT_TRUE(api::read_json(std::string(999, '[') + "{}" + std::string(999, ']')).has_value());
    EXPECT_FALSE(api::read_json(std::string(1000, '[') + "{}" + std::string(1000, ']')).has_value());
    // An error answer is read with the same limit; its own object is the first level.
    EXPECT_EQ(api::error_member("{\"error\":\"x\",\"a\":" + nested(999, true) + "}"), "x");
    EXPECT_EQ(api::error_member("{\"error\":\"x\",\"a\":" + nested(1000, true) + "}"), std::nullopt);
}

// Many members with repeated keys: each keeps the place of its first and the value of its last, as
// assigning them one by one in document order would.
TEST(JsonReading, MergesRepeatedKeysOfLargeObjects) {
    // The fixed seed makes the run repeatable. 5000 members drawn from at most 3000 keys force
    // many repeats, and every seventh value is an array, so a repeat can change a value's type.
    std::mt19937 random(7);
    std::string body = "{";
    Json expected = Json::object();
    for (int i = 0; i < 5000; ++i) {
        const std::string key = "k" + std::to_string(random() % 3000);
        body += (i ? "," : "") + ("\"" + key + "\":") +
                (i % 7 ? std::to_string(i) : "[" + std::to_string(i) + "]");
        // Assigning in document order keeps each key where it first appeared and gives it its last
        // value, which is what the reader must match.
        expected[key] = i % 7 ? Json(i) : Json::array({i});
    }
    body += "}";
    auto value = api::read_json(body);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->dump(), expected.dump());
}

TEST(JsonReading, RefusesBodiesWhoseValueWouldTakeFarMoreMemory) {
    auto list_of = [](std::size_t count, const std::string& element) {
        std::string out = "[";
        for (std::size_t i = 0; i < count; ++i) {
            out += (i ? "," : "") + element;
        }
        return out + "]";
    };
    // Messages take a few times their size, and read.
    auto messages =
        api::read_json(list_of(20'000, R"({"id":"m12345","sender_id":"u12","body":"你好, a message"})"));
    ASSERT_TRUE(messages.has_value());
    EXPECT_EQ(messages->size(), 20'000u);
    // Small values and empty containers would take 16 to 32 times theirs.
    EXPECT_TRUE(api::read_json(list_of(30'000, "0")).has_value()); // within the allowance
    // The limit follows the value's expected memory, not the body's length alone: 30000 zeros
    // read, while 500000 of these one- or two-byte elements fail.
    for (const char* element : {"0", "[]", "{}", "\"\""}) {
        EXPECT_FALSE(api::read_json(list_of(500'000, element)).has_value()) << element;
    }
}

// Every byte that ends a plain run, after a run of any byte that does not, at every place in a
// word: each scan finds exactly that place, also when it reads words in the other byte order.
TEST(StringScan, FindsTheFirstSpecialByteInEitherByteOrder) {
    // The byte order opposite to the native one, so words<other> runs the scan as it would on a
    // machine of the other order.
    constexpr std::endian other =
        std::endian::native == std::endian::little ? std::endian::big : std::endian::little;
    for (int filler = 0; filler < 256; ++filler) {
        // A filler must not end a run itself; every other byte value, high bytes included, is
        // tried as plain text.
        if (api::scan::ends_plain_run(static_cast<char>(filler))) {
            continue;
        }
        for (const char special : {'"', '\\', '\0', '\x1f', '\n'}) {
            for (std::size_t at = 0; at < 20; ++at) {
                // 24 bytes with at going up to 19 leaves room for the second special byte and
                // plain bytes after it.
                std::string text(24, static_cast<char>(filler));
                text[at] = special;
                text[at + 1] = special; // bytes after the first may be flagged too, but must not win
                const char* begin = text.data();
                const char* end = begin + text.size();
                // All four scanners must return a pointer to the first special byte, not to a
                // later one.
                EXPECT_EQ(api::scan::bytes(begin, end) - begin, static_cast<std::ptrdiff_t>(at));
                EXPECT_EQ(api::scan::words(begin, end) - begin, static_cast<std::ptrdiff_t>(at))
                    << filler << " " << int(special) << " " << at;
                EXPECT_EQ(api::scan::words<other>(begin, end) - begin, static_cast<std::ptrdiff_t>(at))
                    << filler << " " << int(special) << " " << at;
                EXPECT_EQ(api::scan::skip_plain(begin, end) - begin, static_cast<std::ptrdiff_t>(at));
            }
        }
        // With no special byte, the word scan must stop exactly at end.
        const std::string plain(24, static_cast<char>(filler));
        EXPECT_EQ(api::scan::words<other>(plain.data(), plain.data() + plain.size()),
                  plain.data() + plain.size());
    }
}

} // namespace
