// The total amount of a POS request (AMOUNT + TAX + SERVICE and the like) and its digit form in a
// telegram or device input. Sums run in 64 bits: three 9-digit fields can pass what a 32-bit
// signed number holds, and a "%d" of that would write a negative amount.
#pragma once

#include <cstdint>
#include <initializer_list>

// The sum of the request's fields at `offsets`, each `width` characters (1..18) taken digit by
// digit by their low four bits (a blank counts 0); a field the request does not fully reach counts 0.
std::int64_t SumRequestAmounts(const char* request, int requestLength, std::initializer_list<int> offsets,
                               int width);

// Writes value as `width` digits, filled with "0" on the left (no terminator). A negative value is
// written as 0; a value with more digits than width keeps its lowest digits.
void PutAmountDigits(char* out, std::int64_t value, int width);
