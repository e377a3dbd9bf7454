#pragma once

namespace platform {

// One character of UTF-8 at `at` (which is before `end`), and how many bytes
// it takes; a byte that starts no valid sequence counts as one character, as
// QString::fromUtf8 makes it one replacement character. For the SQL
// functions and tokenizers that work on a store's UTF-8 in place.
inline char32_t decodeUtf8(const unsigned char* at, const unsigned char* end, int* length)
{
    const unsigned char lead = *at;
    if (lead < 0x80) {
        *length = 1;
        return lead;
    }
    const int size = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (size == 0 || end - at < size) {
        *length = 1;
        return 0xFFFD;
    }
    char32_t c = lead & (0x7F >> size);
    for (int i = 1; i < size; ++i) {
        if ((at[i] & 0xC0) != 0x80) {
            *length = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (at[i] & 0x3F);
    }
    *length = size;
    return c;
}

} // namespace platform
