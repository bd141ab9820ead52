// The type library table written as interface definition language, for the real platform's
// type library compiler: the table stays the one description of the library.
#pragma once

#include <string>

// The whole library as IDL text (UTF-8).
std::string ZqTypeLibIdl();
