#include "random/MTRand.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr MTRand::uint32 upperMask = 0x80000000u;
constexpr MTRand::uint32 lowerMask = 0x7FFFFFFFu;
constexpr MTRand::uint32 twistMatrix = 0x9908B0DFu;

inline MTRand::uint32 twist(MTRand::uint32 m, MTRand::uint32 u, MTRand::uint32 v) {
    const MTRand::uint32 y = (u & upperMask) | (v & lowerMask);
    return m ^ (y >> 1) ^ ((y & 1u) ? twistMatrix : 0u);
}

// Linear-congruential fill of the state from one word, without regeneration.
void fillFromWord(MTRand::uint32* w, MTRand::uint32 s) {
    w[0] = s;
    for (int i = 1; i < MTRand::N; ++i)
        w[i] = 1812433253u * (w[i - 1] ^ (w[i - 1] >> 30)) + static_cast<MTRand::uint32>(i);
}

} // namespace

void MTRand::seed() { seedFromDevice("/dev/urandom"); }

void MTRand::seedFromDevice(const char* path) {
    std::FILE* device = path ? std::fopen(path, "rb") : nullptr;
    if (device) {
        uint32 key[N];
        int count = 0;
        while (count < N && std::fread(&key[count], sizeof(uint32), 1, device) == 1)
            ++count;
        std::fclose(device);
        if (count == N) {
            seedFromArray(key, N);
            return;
        }
    }
    // No device, or it ran dry: a short key is discarded in favour of the clock.
    seedFromWord(hash(static_cast<long>(std::time(nullptr)), static_cast<long>(std::clock())));
}

MTRand::uint32 MTRand::hash(long t, long c) {
    static uint32 differ = 0; // shared by all generators of the process
    const uint32 tBits = static_cast<uint32>(t);
    const uint32 cBits = static_cast<uint32>(c);
    uint32 h1 = 0;
    uint32 h2 = 0;
    for (int b = 0; b < 4; ++b) {
        h1 = h1 * 257u + ((tBits >> (8 * b)) & 0xFFu);
        h2 = h2 * 257u + ((cBits >> (8 * b)) & 0xFFu);
    }
    const uint32 result = (h1 + differ) ^ h2;
    ++differ;
    return result;
}

void MTRand::seedFromWord(uint32 s) {
    fillFromWord(words, s);
    regenerate();
}

void MTRand::seedFromArray(const uint32* key, int length) {
    fillFromWord(words, 19650218u);
    int i = 1;
    int j = 0;
    for (int k = std::max(N, length); k > 0; --k) {
        const uint32 material = length > 0 ? key[j] + static_cast<uint32>(j) : 0u;
        words[i] = (words[i] ^ ((words[i - 1] ^ (words[i - 1] >> 30)) * 1664525u)) + material;
        ++i;
        ++j;
        if (i >= N) {
            words[0] = words[N - 1];
            i = 1;
        }
        if (j >= length) j = 0;
    }
    for (int k = N - 1; k > 0; --k) {
        words[i] = (words[i] ^ ((words[i - 1] ^ (words[i - 1] >> 30)) * 1566083941u))
                   - static_cast<uint32>(i);
        ++i;
        if (i >= N) {
            words[0] = words[N - 1];
            i = 1;
        }
    }
    words[0] = 0x80000000u; // guarantees a nonzero state
    regenerate();
}

void MTRand::regenerate() {
    nextBlock(words, words);
    cursor = 0;
    wordsLeft = N;
}

void MTRand::nextBlock(const uint32* from, uint32* to)
{
    // In increasing index: words 0 ... N-M-1 combine with old words M ...
    // N-1, the later ones with words of the new block.  Every old word is
    // read before its place is written, so `to` may be `from` (in place).
    int i = 0;
    for (; i < N - M; ++i) to[i] = twist(from[i + M], from[i], from[i + 1]);
    for (; i < N - 1; ++i) to[i] = twist(to[i + M - N], from[i], from[i + 1]);
    to[N - 1] = twist(to[M - 1], from[N - 1], to[0]);
}

void MTRand::takeRawWords(uint32* out, int n)
{
    while (n > 0) {
        if (wordsLeft == 0) regenerate();
        const int k = n < wordsLeft ? n : wordsLeft;
        std::memcpy(out, words + cursor, static_cast<std::size_t>(k) * sizeof(uint32));
        cursor += k;
        wordsLeft -= k;
        out += k;
        n -= k;
    }
}
