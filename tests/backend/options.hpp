#pragma once

// The command line of talkmere-backend.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "server.hpp"

namespace backend {

struct Options {
    Config config;
    bool help = false;
};

extern const std::string_view USAGE;

// `args` without the program name. Each option is "--name=value" or "--name value".
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args);

} // namespace backend
