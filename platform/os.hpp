#pragma once

// Process-level services of the operating system that the core needs before any window exists:
// POSIX in os_posix.cpp, Win32 in os_win32.cpp.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/wildcard.hpp"

namespace ovu::os {

// Fills `out` from the system's cryptographic random source; fails only if the source does.
Status random_bytes(std::span<std::uint8_t> out);

// Runs `body` on a new thread with the given stack size and name (cut to the system's limit),
// and waits for it to finish.
Status run_on_thread(std::string_view name, std::size_t stack_size,
                     const std::function<void()>& body);

// The label patterns' matcher needs nothing of the system; it lives in base/ and is named here
// too for the code that found it among the process services.
using ovu::wildcard_match;

std::string current_thread_name();
void set_current_thread_name(std::string_view name);

// The calling thread's stack size as the system set it up; none when it cannot tell.
std::optional<std::size_t> current_thread_stack_size();

// Reports the failure on stderr (thread name, source location, text) and ends the process at
// once: no destructors, no atexit handlers, no unwinding.
// The caller's place comes from compiler builtins: std::source_location is empty under clang
// with libstdc++ 12, and GCC 12 has no __builtin_COLUMN.
#if defined(__clang__)
#define OVU_CALLER_COLUMN __builtin_COLUMN()
#else
#define OVU_CALLER_COLUMN std::source_location::current().column()
#endif
[[noreturn]] void fatal(std::string_view text, const char* file = __builtin_FILE(),
                        unsigned line = __builtin_LINE(), unsigned column = OVU_CALLER_COLUMN);

// Keeps `reserve_bytes` aside for the calling thread, so that when that thread overflows its
// stack the failure is still reported as fatal() reports one (the thread's name at that moment,
// the place of this call, "stack overflow") and the process ends the same way. Any other fault
// keeps the system's default outcome. Meant for the main thread, once, before anything else.
Status report_stack_overflow(std::size_t reserve_bytes, const char* file = __builtin_FILE(),
                             unsigned line = __builtin_LINE(), unsigned column = OVU_CALLER_COLUMN);

}  // namespace ovu::os
