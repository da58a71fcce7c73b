// Numbers as a command line writes them, for the library's settings by name and the program's own
// options alike, so both accept and refuse the same texts.
#pragma once

#include <cstdint>

// Decimal integer with nothing after the number, within the signed 32-bit range.
bool parseInt32(const char* text, int32_t* out);
// A plain decimal number: leading blanks, an optional sign, digits with at most one point, an
// optional decimal exponent. Hexadecimal, inf and nan are not numbers here.
bool parseDecimal(const char* text, double* out);
