/*
 * Decodes and checks UTF-8 one sequence at a time: utf8_length sorts the lead byte, next_utf8
 * takes the bytes that may follow it, and is_utf8 steps through a range until a sequence fails.
 */
#include "base/utf8.h"

namespace orvidane {

int utf8_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    // 0x80-0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and 0xF5
    // up would pass U+10FFFF.
    if (lead < 0xC2 || lead > 0xF4) {
        return 0;
    }
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

Utf8Step next_utf8(const unsigned char* in, const unsigned char* end) {
    const unsigned char lead = *in;
    const int length = utf8_length(lead);
    if (length == 1) {
        return {lead, 1, true};
    }
    if (length == 0) {
        return {};
    }
    char32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    // The second byte's range; later ones are always 0x80-0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead == 0xE0) {
        low = 0xA0;  // no overlong forms
    } else if (lead == 0xED) {
        high = 0x9F;  // no surrogates
    } else if (lead == 0xF0) {
        low = 0x90;
    } else if (lead == 0xF4) {
        high = 0x8F;  // nothing above U+10FFFF
    }
    int taken = 1;
    // Stops before the first misfit without taking it: 0xE2 0x82 0x41 gives length 2, and 0x41 can
    // be read next.
    while (taken < length && in + taken < end && in[taken] >= low && in[taken] <= high) {
        code = (code << 6) | (in[taken] & 0x3F);
        ++taken;
        low = 0x80;
        high = 0xBF;
    }
    return {code, taken, taken == length};
}

bool is_utf8(const unsigned char* begin, const unsigned char* end) {
    for (const unsigned char* at = begin; at < end;) {
        const Utf8Step step = next_utf8(at, end);
        if (!step.valid) {
            return false;
        }
        at += step.length;
    }
    return true;
}

}  // namespace orvidane
