#pragma once

#include <cstdint>

// Mersenne Twister MT19937 with the reference seeding routines.  One
// generator per cell, seeded from the system's random-byte device (or the
// clock when that is unavailable) when it is constructed.
struct MTRand {
    using uint32 = std::uint32_t;
    static constexpr int N = 624; // state words
    static constexpr int M = 397; // middle distance of the recurrence

    uint32 words[N];
    int cursor = 0;    // index of the next unread word
    int wordsLeft = 0; // unread words, 0 ... N

    MTRand() { seed(); }

    // 624 words from "/dev/urandom" as an array key; clock hash otherwise.
    void seed();
    // As seed(), reading the key from the given device (nullptr: none).
    void seedFromDevice(const char* path);
    // Folds a calendar time and a process-clock value into one seed; a
    // process-wide counter added in makes every call's result distinct.
    static uint32 hash(long t, long c);
    void seedFromWord(uint32 s);
    // length < 1 adds no key material (as the one-word key {0}).
    void seedFromArray(const uint32* key, int length);
    // Next block of N words; cursor to 0.
    void regenerate();
    // The block regenerate() makes from the block `from`, written to `to`
    // (which may be `from`).
    static void nextBlock(const uint32* from, uint32* to);

    uint32 nextWord() { return temper(nextRawWord()); }

    // Uniform on the closed interval [0, 1]: word 0 gives 0, 0xFFFFFFFF gives 1.
    double uniformClosed() { return toUniformClosed(nextWord()); }

    // The next state word before tempering: nextWord() is temper(nextRawWord()).
    uint32 nextRawWord()
    {
        if (wordsLeft == 0) regenerate();
        --wordsLeft;
        return words[cursor++];
    }
    // n raw words at once, as n calls of nextRawWord() would give them.
    void takeRawWords(uint32* out, int n);

    static uint32 temper(uint32 y)
    {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        return y ^ (y >> 18);
    }
    static double toUniformClosed(uint32 word) { return word * (1.0 / 4294967295.0); }
};
