#pragma once

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.

namespace orvidane {

// One character's worth of bytes.
struct Utf8Step {
    char32_t code = 0;  // the code point, when valid
    int length = 1;     // the bytes of the sequence, or of the longest valid start of one (at least 1)
    bool valid = false;
};

// The bytes a sequence led by `lead` has: 1 for ASCII, 2 to 4, or 0 for a byte that leads none.
int utf8_length(unsigned char lead);

// The sequence at `in`, reading no further than `end` (in < end).
Utf8Step next_utf8(const unsigned char* in, const unsigned char* end);

// Whether [begin, end) is UTF-8 throughout.
bool is_utf8(const unsigned char* begin, const unsigned char* end);

}  // namespace orvidane
