/*
 * Fuzzes reading a body as a list of messages against the record rules' checks.
 */
#include <cstddef>
#include <cstdint>

#include "api/reader.hpp"
#include "model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::check_read<std::vector<api::Message>>(fuzz::body_of(data, size));
    return 0;
}
