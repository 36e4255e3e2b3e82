// Reading the leading decimal integer of a text as the settings file and the scene file
// store numbers: optional blanks, an optional sign, then digits; 0 when there are none.
//
//   ParseLeadingInteger("  42abc") == 42;  ParseLeadingInteger("yes") == 0;
//   ParseLeadingInteger("99999999999999999999") == INT64_MAX   // saturates, never overflows
//
// Unlike atoi, a value beyond the 64-bit range saturates instead of being undefined.
#pragma once

#include <cstdint>

std::int64_t ParseLeadingInteger(const char* text);

// The value clamped into the range of int, for settings kept as int.
int ClampToInt(std::int64_t value);
