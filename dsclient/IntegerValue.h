#pragma once

#include <climits>
#include <cstdlib>

// The integer a text starts with, as the C library reads it, held within int; 0 for null.
inline int IntegerValue(const char* text) {
    if (!text) return 0;
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}
