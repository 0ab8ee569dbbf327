#pragma once

// How a fatal error ends the process, as a death test sees it, and what its report's line and
// column numbers look like to GoogleTest's regular expressions.

#include <gtest/gtest.h>

#ifdef _WIN32
// The fail-fast status 0xC0000409. Wine gives it to the parent as Windows does (only `wine`
// itself, a Linux process, is left with its low byte, 9).
#define OVU_FATAL_OUTCOME testing::ExitedWithCode(static_cast<int>(0xC0000409u))
// GoogleTest's own regular expressions on Windows have no bracket expressions.
#define OVU_NUMBER "\\d+"
#else
#include <csignal>
#define OVU_FATAL_OUTCOME testing::KilledBySignal(SIGABRT)
#define OVU_NUMBER "[0-9]+"
#endif
