// Edge coverage for the fuzzer from g++'s own instrumentation (-fsanitize-coverage=trace-pc): each
// instrumented block reports here and is hashed into the fuzzer's shared map. The fuzzer's GCC plugin
// is bound to the exact compiler build it came with, so it cannot be relied on.

#include <cstdint>

extern "C" void __afl_trace(std::uint32_t location); // from the fuzzer's run time

extern "C" void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    __afl_trace(static_cast<std::uint32_t>((pc >> 4) ^ (pc << 8)) & 0xFFFFu);
}
