/*
 * Turns the command line into Options, checking each value and returning a message for the first
 * bad argument. Each option is written "--name=value" or "--name value", and a later occurrence
 * replaces an earlier one; "--help" or "-h" takes no value and only sets help. Numbers go through
 * parse_number, sign-in approval through parse_approval, and names through parse_users, which
 * checks each one with nlohmann::json.
 */
#include "options.hpp"

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

namespace backend {

const std::string_view USAGE = R"(usage: talkmere-backend [options]

A stand-in chat back end for trying the talkmere client locally and for testing it. It answers the
client's six calls, keeps everything in memory and approves sign-ins without a real Google account.

  --host=ADDR        address to listen on (default 127.0.0.1)
  --port=N           port to listen on (default 8787); 0 picks a free one
  --approve=POLICY   when a started sign-in is approved:
                       now       at its first poll (default)
                       after:N   after N polls answered as pending
                       never     never: its first poll is denied with 403
  --users=A,B,...    display names given to successive sign-ins, in turn, starting again at the first
                     when the list runs out (default 李雷,韩梅梅); the same name is the same user,
                     whose id is "u/" followed by the name
  --help             show this text and exit

A started sign-in is forgotten 10 minutes later if it is not finished; while 1024 are pending, new
ones are refused with 503.

Each room keeps only its newest messages: the oldest are dropped so that the room's answer stays
within the client's answer limit of 10 MiB (10,485,760 bytes).

The first line on standard output is the port it listens on. Standard error gets one line per
request: method, path and status.
)";

namespace {

template <typename T>
std::optional<T> parse_number(std::string_view text, T max) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<Approval> parse_approval(std::string_view text) {
    if (text == "now") {
        return Approval{Approval::Kind::now, 0};
    }
    if (text == "never") {
        return Approval{Approval::Kind::never, 0};
    }
    constexpr std::string_view after = "after:";
    if (text.starts_with(after)) {
        // The poll count is capped at 1,000,000; "after:" with nothing or anything but digits is
        // refused.
        if (auto polls = parse_number<std::uint32_t>(text.substr(after.size()), 1'000'000)) {
            return Approval{Approval::Kind::after, *polls};
        }
    }
    return std::nullopt;
}

bool valid_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

std::expected<std::vector<std::string>, std::string> parse_users(std::string_view text) {
    std::vector<std::string> names;
    while (true) {
        auto comma = text.find(',');
        std::string name(text.substr(0, comma));
        // Empty pieces are refused, so "a,,b", a trailing comma as in "a," and an empty list all
        // fail.
        if (name.empty() || !valid_utf8(name)) {
            return std::unexpected("--users needs non-empty UTF-8 names separated by commas");
        }
        names.push_back(std::move(name));
        if (comma == std::string_view::npos) {
            return names;
        }
        text.remove_prefix(comma + 1);
    }
}

} // namespace

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            return std::unexpected("unexpected argument: " + std::string(arg));
        }
        auto equals = arg.find('=');
        auto name = arg.substr(0, equals);
        std::string_view value;
        if (equals != std::string_view::npos) {
            // After "=", the value may be empty, as in "--port=", which each check below then
            // refuses.
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // Without "=", the next argument is taken as the value whatever it looks like, and
            // skipped by the loop.
            value = args[++i];
        } else {
            return std::unexpected(std::string(name) + " needs a value");
        }

        if (name == "--host") {
            if (value.empty()) {
                return std::unexpected("--host needs an address");
            }
            options.config.host = value;
        } else if (name == "--port") {
            // Parsed as uint32 so values above 65535 are caught by the max check rather than
            // failing as out of range.
            auto port = parse_number<std::uint32_t>(value, std::numeric_limits<std::uint16_t>::max());
            if (!port) {
                return std::unexpected("--port needs a number from 0 to 65535");
            }
            options.config.port = static_cast<int>(*port);
        } else if (name == "--approve") {
            auto approval = parse_approval(value);
            if (!approval) {
                return std::unexpected("--approve needs now, after:N or never");
            }
            options.config.approval = *approval;
        } else if (name == "--users") {
            auto users = parse_users(value);
            if (!users) {
                return std::unexpected(users.error());
            }
            options.config.users = std::move(*users);
        } else {
            return std::unexpected("unknown option: " + std::string(name));
        }
    }
    return options;
}

} // namespace backend
