/* Number parsing as the C run-time's strtoll and strtol do it. */

#include <limits.h>
#include <stdint.h>

#include "tool_runtime.h"

/* Covers the space and the range from tab to carriage return, so line feed, vertical tab and form
   feed are skipped too. */
static int isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* Letters of either case count on from 10. The 99 lies above the largest base, 36, so any other
   character, the closing NUL included, ends the digit loop in parse(). */
static int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

/* The magnitude, saturated at `limit`, and where the digits end. */
static uint64_t parse(const char* text, char** end, int base, uint64_t positiveLimit, int* negative) {
    const char* at = text;
    while (isBlank(*at)) ++at;
    *negative = 0;
    if (*at == '+' || *at == '-') *negative = *at++ == '-';
    /* A 0x prefix is taken whole even when no digit follows: then nothing is converted. */
    if ((base == 0 || base == 16) && at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
        at += 2;
        base = 16;
    } else if (base == 0) {
        base = at[0] == '0' ? 8 : 10;
    }
    if (base < 2 || base > 36) {
        if (end) *end = (char*)text;
        return 0;
    }
    /* The negative range reaches one further than the positive one. */
    const uint64_t limit = *negative ? positiveLimit + 1 : positiveLimit;
    uint64_t value = 0;
    int overflow = 0;
    const char* first = at;
    for (int digit; (digit = digitValue(*at)) < base; ++at) {
        /* Tested before multiplying, so value never passes limit. With limit 9223372036854775807
           and value 922337203685477580, a 7 still fits and an 8 does not. The loop runs on after
           an overflow so that `end` lands behind the last digit. */
        if (value > (limit - (uint64_t)digit) / (uint64_t)base) {
            overflow = 1;
        } else {
            value = value * (uint64_t)base + (uint64_t)digit;
        }
    }
    if (end) *end = (char*)(at == first ? text : at);
    return overflow ? limit : value;
}

long long krt_strtoll(const char* text, char** end, int base) {
    int negative = 0;
    const uint64_t magnitude = parse(text, end, base, (uint64_t)LLONG_MAX, &negative);
    /* Negated while unsigned, since a magnitude of 2^63 has no positive long long. */
    return negative ? (long long)(0 - magnitude) : (long long)magnitude;
}

long krt_strtol(const char* text, char** end, int base) {
    int negative = 0;
    const uint64_t magnitude = parse(text, end, base, (uint64_t)LONG_MAX, &negative);
    return negative ? (long)(0 - magnitude) : (long)magnitude;
}
