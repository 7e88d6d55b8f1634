// The processor architecture of this build as pages and update feeds spell it
// ("x86_64", "aarch64", ...). A compile-time constant; any thread.
#pragma once

namespace shell {

constexpr const char* arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

}  // namespace shell
