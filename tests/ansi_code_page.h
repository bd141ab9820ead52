// Whether the system ANSI code page is UTF-8, as it is on the platform stand-in. Tests whose
// expectations spell out ANSI text as UTF-8 skip themselves where it is another code page
// (Windows, and Wine, in their usual settings).
#pragma once

#include <gtest/gtest.h>

#include "platform/platform.h"

inline bool AnsiCodePageIsUtf8() {
#if defined(_WIN32)
    return GetACP() == CP_UTF8;
#else
    return true;
#endif
}

#define ZQ_SKIP_UNLESS_UTF8_ANSI()                                                                 \
    if (!AnsiCodePageIsUtf8()) GTEST_SKIP() << "the ANSI code page is not UTF-8 here"
