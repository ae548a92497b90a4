#include "pnm/plain_tokens.h"

#include "pnm/header.h"

namespace ktpnm {
namespace {

// The first byte at or after `p` that is neither whitespace nor inside a comment, or null when the
// buffered bytes end first. A comment left open at `end` is not entered: null, with `*resume`
// at its "#", so that the number reader skips it across the refill.
const uint8_t *SkipSeparators(const uint8_t *p, const uint8_t *end, const uint8_t **resume) {
    while (p < end) {
        if (IsPnmWhitespace(*p)) {
            ++p;
        } else if (*p == kCommentStart) {
            const uint8_t *q = p + 1;
            while (q < end && !IsLineEnd(*q)) ++q;
            if (q == end) break;
            p = q + 1;
        } else {
            return p;
        }
    }
    *resume = p;
    return nullptr;
}

}  // namespace

uint32_t TakeBufferedNumbers(LocalFile *local, uint32_t *values, uint32_t wanted) {
    const uint32_t buffered = LocalFileBuffered(local);
    if (buffered == 0) return 0;
    const uint8_t *const start = LocalFilePeek(local);
    const uint8_t *const end = start + buffered;
    const uint8_t *taken = start;
    uint32_t count = 0;
    while (count < wanted) {
        const uint8_t *token = SkipSeparators(taken, end, &taken);
        if (token == nullptr) break;
        // Whitespace and comments before the token are taken even when the token is not.
        taken = token;
        uint32_t value = static_cast<uint32_t>(*token) - 48u;
        const uint8_t *p = token + 1;
        while (p < end && !IsPnmWhitespace(*p)) value = value * 10u + (static_cast<uint32_t>(*p++) - 48u);
        if (p == end) break;
        values[count++] = value;
        taken = p + 1;
    }
    LocalFileSkip(local, static_cast<uint32_t>(taken - start));
    return count;
}

uint32_t TakeBufferedCharacters(LocalFile *local, uint8_t *characters, uint32_t wanted) {
    const uint32_t buffered = LocalFileBuffered(local);
    if (buffered == 0) return 0;
    const uint8_t *const start = LocalFilePeek(local);
    const uint8_t *const end = start + buffered;
    const uint8_t *taken = start;
    uint32_t count = 0;
    while (count < wanted) {
        const uint8_t *token = SkipSeparators(taken, end, &taken);
        if (token == nullptr) break;
        characters[count++] = *token;
        taken = token + 1;
    }
    LocalFileSkip(local, static_cast<uint32_t>(taken - start));
    return count;
}

}  // namespace ktpnm
