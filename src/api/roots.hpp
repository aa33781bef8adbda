#pragma once

// The public root certificate authorities that https connections are verified against, embedded at
// build time; the operating system's store is never consulted.

#include <cstddef>
#include <string>

namespace api {

// All roots as one PEM text.
const std::string& root_certificates();
std::size_t root_certificate_count();

} // namespace api
