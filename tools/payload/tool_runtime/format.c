/* Formatted output as the C run-time's _vsnprintf writes it, for the conversions the tool uses. */

#include <stdint.h>
#include <string.h>

#include "tool_runtime.h"

/* The text as written so far. `length` decides both where the next character goes and what
   krt_vsnprintf returns at the end. */
typedef struct {
    char* buffer;
    size_t size;
    size_t length; /* of the whole text, also past the buffer's end */
} Output;

static void put(Output* out, char c) {
    /* Characters past the end are dropped but still counted below, which is how krt_vsnprintf
       learns that the text did not fit. With a size of 0 the buffer is never touched. */
    if (out->length < out->size) out->buffer[out->length] = c;
    ++out->length;
}

static void putRepeated(Output* out, char c, int count) {
    while (count-- > 0) put(out, c);
}

static void putText(Output* out, const char* text, size_t length) {
    for (size_t at = 0; at < length; ++at) put(out, text[at]);
}

/* How one conversion lays out its field: the flags, the width and the precision. */
typedef struct {
    int left;      /* - */
    int zero;      /* 0 */
    int plus;      /* + */
    int blank;     /* ' ' */
    int alternate; /* # */
    int width;
    int precision; /* -1: none given */
} Field;

/* A field: sign or prefix, then zeros, then the digits, padded to the width. */
static void putField(Output* out, const Field* field, const char* prefix, int zeros, const char* body,
                     size_t bodyLength) {
    const int prefixLength = (int)strlen(prefix);
    /* Everything but the padding counts towards the width. For -42, "%06d" has length 3 and
       padding 3, put after the sign as zeros: "-00042". "%6.4d" has two precision zeros, length 5
       and one blank in front: " -0042". */
    const int length = prefixLength + zeros + (int)bodyLength;
    const int padding = field->width > length ? field->width - length : 0;
    if (!field->left && !field->zero) putRepeated(out, ' ', padding);
    putText(out, prefix, (size_t)prefixLength);
    if (!field->left && field->zero) putRepeated(out, '0', padding);
    putRepeated(out, '0', zeros);
    putText(out, body, bodyLength);
    if (field->left) putRepeated(out, ' ', padding);
}

static void putInteger(Output* out, Field field, uint64_t magnitude, int negative, unsigned base, int upper,
                       int isSigned, char conversion) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[24];
    int length = 0;
    /* Digits fill the array from its end, lowest first, so they need no reversing. 64 bits take at
       most 22 octal digits, which fit in the 24. The value 0 yields no digits here; the steps
       below decide whether a 0 appears. */
    for (uint64_t value = magnitude; value != 0; value /= base) text[sizeof text - 1 - length++] = digits[value % base];
    char prefix[3] = "";
    if (negative) {
        strcpy(prefix, "-");
    } else if (isSigned && field.plus) {
        strcpy(prefix, "+");
    } else if (isSigned && field.blank) {
        strcpy(prefix, " ");
    }
    if (field.alternate && magnitude != 0 && base == 16) strcpy(prefix, conversion == 'X' ? "0X" : "0x");
    int zeros = 0;
    if (field.precision >= 0) {
        /* The precision is a least number of digits: 42 with "%.5d" gets three zeros. A precision
           of 0 adds none, so the value 0 then prints no digit. */
        if (field.precision > length) zeros = field.precision - length;
    } else if (length == 0) {
        zeros = 1; /* zero itself */
    }
    /* In octal the # flag only ensures a leading 0: 8 prints as "010". A zero already added above
       counts, so none is doubled. */
    if (field.alternate && base == 8 && zeros == 0 && (length == 0 || text[sizeof text - length] != '0')) zeros = 1;
    if (field.left) field.zero = 0;
    putField(out, &field, prefix, zeros, text + sizeof text - length, (size_t)length);
}

/* A fraction of a double's binary value: the integer `limbs` (32 bits each, the lowest first)
 * over 2^bits. A double's smallest fraction has 1074 bits below the point. */
typedef struct {
    uint32_t limbs[36];
    int bits;
} Fraction;

static int fractionBit(const Fraction* fraction, int bit) { return (fraction->limbs[bit / 32] >> (bit % 32)) & 1; }

/* Multiplies by ten and returns what passes the point: the next decimal digit. */
static int nextDigit(Fraction* fraction) {
    uint64_t carry = 0;
    /* The value is below 2^bits, so ten times it is below 2^(bits+4): the digit lies in the four
       bits from `bits` up. With 1074 bits that reaches limb 33, within the 36. */
    const int used = (fraction->bits + 3) / 32 + 1; /* up to the digit's highest bit */
    for (int at = 0; at < used; ++at) {
        carry += (uint64_t)fraction->limbs[at] * 10;
        fraction->limbs[at] = (uint32_t)carry;
        carry >>= 32;
    }
    int digit = 0;
    for (int bit = fraction->bits + 3; bit >= fraction->bits; --bit) {
        digit = digit * 2 + fractionBit(fraction, bit);
        /* Taking the digit out leaves the remainder below 2^bits again, which the next call and
           the rounding test in putFixed rely on. */
        fraction->limbs[bit / 32] &= ~(1u << (bit % 32));
    }
    return digit;
}

/* The decimal digits of a finite double with `precision` places, rounded from its exact binary
 * value as the C run-time rounds it: a remainder of one half or more rounds up (an exact half
 * away from zero), a smaller one down. Exact for every value below 2^64. */
static void putFixed(Output* out, Field field, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    /* The sign comes from its bit, not from a comparison with zero, so -0.0 keeps its minus. */
    const int negative = (int)(bits >> 63);
    const int biased = (int)((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((1ull << 52) - 1);
    if (biased == 0x7FF) {
        putField(out, &field, negative ? "-" : "", 0, mantissa ? "nan" : "inf", 3);
        return;
    }
    const int exponent = biased == 0 ? -1074 : biased - 1075; /* value = mantissa * 2^exponent */
    if (biased != 0) mantissa |= 1ull << 52;
    if (field.precision < 0) field.precision = 6;

    uint64_t whole = 0;
    Fraction fraction;
    memset(&fraction, 0, sizeof fraction);
    if (exponent >= 0) {
        /* A 53-bit mantissa shifted by up to 11 needs at most 64 bits. Larger values print as
           18446744073709551615. */
        whole = exponent <= 11 ? mantissa << exponent : UINT64_MAX; /* from 2^64 on: not exact */
    } else {
        fraction.bits = -exponent;
        /* A shift by 64 or more is undefined in C, and from there on the mantissa's 53 bits all
           lie below the point. */
        const uint64_t below = fraction.bits < 64 ? mantissa & ((1ull << fraction.bits) - 1) : mantissa;
        whole = fraction.bits < 64 ? mantissa >> fraction.bits : 0;
        fraction.limbs[0] = (uint32_t)below;
        fraction.limbs[1] = (uint32_t)(below >> 32);
    }

    char places[64]; /* more places than a double has digits: the rest would be zeros */
    if (field.precision > (int)sizeof places) field.precision = (int)sizeof places;
    const int count = field.precision;
    for (int at = 0; at < count; ++at) places[at] = (char)('0' + (fraction.bits ? nextDigit(&fraction) : 0));
    /* The highest bit left is worth one half. 0.125 with two places yields 1 and 2 and leaves
       exactly one half, so it prints as 0.13. */
    if (fraction.bits != 0 && fractionBit(&fraction, fraction.bits - 1)) {
        int at = count - 1;
        while (at >= 0 && places[at] == '9') places[at--] = '0';
        if (at >= 0) {
            ++places[at];
        } else {
            /* Every place was 9, or there were none: 9.96 with one place becomes 10.0, and 2.5
               with none becomes 3. A value with a fraction is below 2^53, so this cannot overflow. */
            ++whole;
        }
    }

    char text[24 + 1 + sizeof places];
    int length = 0;
    char reversed[24];
    int wholeLength = 0;
    /* The test comes last so that a whole part of 0 still gives one digit: "0.5", not ".5". */
    do {
        reversed[wholeLength++] = (char)('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    while (wholeLength > 0) text[length++] = reversed[--wholeLength];
    if (count > 0 || field.alternate) text[length++] = '.';
    memcpy(text + length, places, (size_t)count);
    length += count;
    const char* prefix = negative ? "-" : field.plus ? "+" : field.blank ? " " : "";
    if (field.left) field.zero = 0;
    putField(out, &field, prefix, 0, text, (size_t)length);
}

int krt_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments) {
    Output out = {buffer, size, 0};
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            put(&out, *at);
            continue;
        }
        ++at;
        Field field = {0, 0, 0, 0, 0, 0, -1};
        for (;; ++at) {
            if (*at == '-')
                field.left = 1;
            else if (*at == '0')
                field.zero = 1;
            else if (*at == '+')
                field.plus = 1;
            else if (*at == ' ')
                field.blank = 1;
            else if (*at == '#')
                field.alternate = 1;
            else
                break;
        }
        if (*at == '*') {
            field.width = va_arg(arguments, int);
            if (field.width < 0) {
                /* A negative width argument means left alignment: -5 for the * acts like "%-5d". */
                field.left = 1;
                field.width = -field.width;
            }
            ++at;
        } else {
            while (*at >= '0' && *at <= '9') field.width = field.width * 10 + (*at++ - '0');
        }
        if (*at == '.') {
            ++at;
            field.precision = 0;
            if (*at == '*') {
                field.precision = va_arg(arguments, int);
                if (field.precision < 0) field.precision = -1;
                ++at;
            } else {
                while (*at >= '0' && *at <= '9') field.precision = field.precision * 10 + (*at++ - '0');
            }
        }
        int wide = 0;   /* the argument is 64 bits */
        int narrow = 0; /* h or hh: the C run-time reads a short for both */
        if (at[0] == 'I' && at[1] == '6' && at[2] == '4') {
            wide = 1;
            at += 3;
        } else if (at[0] == 'I' && at[1] == '3' && at[2] == '2') {
            at += 3;
        } else if (at[0] == 'l' && at[1] == 'l') {
            wide = 1;
            at += 2;
        } else if (at[0] == 'h') {
            narrow = 1;
            at += at[1] == 'h' ? 2 : 1;
        } else if (*at == 'j') {
            wide = 1;
            ++at;
        } else if (*at == 'l' || *at == 'z' || *at == 't' || *at == 'I' || *at == 'L') {
            ++at;
        }
        const char conversion = *at;
        switch (conversion) {
            case 'd':
            case 'i': {
                long long value = wide ? va_arg(arguments, long long) : va_arg(arguments, int);
                /* A short reaches a variadic function promoted to int, so it is read as an int and
                   then cut: 65537 with "%hd" prints 1. */
                if (narrow) value = (short)value;
                /* Negating in unsigned arithmetic also works for the lowest 64-bit value, whose
                   positive counterpart no long long can hold. */
                const uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
                putInteger(&out, field, magnitude, value < 0, 10, 0, 1, conversion);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                uint64_t value = wide ? va_arg(arguments, unsigned long long) : va_arg(arguments, unsigned);
                if (narrow) value = (unsigned short)value;
                const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
                putInteger(&out, field, value, 0, base, conversion == 'X', 0, conversion);
                break;
            }
            case 'p': {
                /* Eight upper-case hexadecimal digits, as the C run-time writes a 32-bit pointer. */
                Field pointer = field;
                /* The precision supplies the leading zeros, so a null pointer prints as 00000000.
                   Dropping the # flag keeps a 0X prefix out. */
                pointer.precision = 8;
                pointer.alternate = 0;
                putInteger(&out, pointer, (uintptr_t)va_arg(arguments, void*), 0, 16, 1, 0, 'X');
                break;
            }
            case 'c': {
                const char c = (char)va_arg(arguments, int);
                field.zero = field.zero && !field.left;
                putField(&out, &field, "", 0, &c, 1);
                break;
            }
            case 's': {
                const char* text = va_arg(arguments, const char*);
                if (text == NULL) text = "(null)";
                size_t length = 0;
                while (text[length] != '\0' && (field.precision < 0 || length < (size_t)field.precision)) ++length;
                field.zero = field.zero && !field.left;
                putField(&out, &field, "", 0, text, length);
                break;
            }
            case 'f':
            case 'F': putFixed(&out, field, va_arg(arguments, double)); break;
            case '%': put(&out, '%'); break;
            /* The format ended inside a conversion: stepping back lets the loop's own ++at land on
               the NUL and stop instead of running past it. */
            case '\0': --at; break;
            default: put(&out, conversion); break;
        }
    }
    /* With a size of 4, "abc" returns 3 and is terminated, "abcd" returns 4 without a NUL, and
       "abcde" returns -1. */
    if (out.length < size) {
        buffer[out.length] = '\0';
        return (int)out.length;
    }
    return out.length == size ? (int)out.length : -1;
}
