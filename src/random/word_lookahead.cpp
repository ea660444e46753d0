/*
 * Keeps one flat buffer: the generator's unread words, then blocks each computed from the one
 * before. form starts it, extend lengthens it, and advance copies the block reached back into the
 * generator. The generator must stay unchanged from form until advance, which formedFrom can
 * check.
 */
#include "random/word_lookahead.h"

#include <algorithm>
#include <cstring>

void WordLookahead::form(const MTRand& g, std::size_t atLeast)
{
    std::memcpy(from_, g.words, sizeof from_);
    fromCursor_ = g.cursor;
    rest_ = static_cast<std::size_t>(g.wordsLeft);
    blocks_ = 0;
    size_ = 0;
    reserve(rest_);
    if (rest_ > 0) std::memcpy(words_.data(), g.words + g.cursor, rest_ * sizeof(uint32));
    size_ = rest_;
    extend(g, atLeast);
}

bool WordLookahead::formedFrom(const MTRand& g) const
{
    return fromCursor_ == g.cursor && static_cast<std::size_t>(g.wordsLeft) == rest_ &&
           std::memcmp(from_, g.words, sizeof from_) == 0;
}

void WordLookahead::extend(const MTRand& g, std::size_t atLeast)
{
    while (size_ < atLeast) {
        reserve(size_ + MTRand::N);
        // Looked up after reserve, which may move the buffer. The first block needs all of
        // g.words, including words already read.
        const uint32* previous = blocks_ == 0 ? g.words : words_.data() + rest_ + (blocks_ - 1) * MTRand::N;
        MTRand::nextBlock(previous, words_.data() + size_);
        size_ += MTRand::N;
        ++blocks_;
    }
}

void WordLookahead::reserve(std::size_t n)
{
    if (words_.size() < n) words_.resize(std::max(n, 2 * words_.size()));
}

void WordLookahead::advance(MTRand& g, std::size_t n) const
{
    if (n <= rest_) {
        g.cursor += static_cast<int>(n);
        g.wordsLeft -= static_cast<int>(n);
        return;
    }
    // The block holding the last word taken becomes the generator's block; a
    // block taken to its end waits, as after nextWord, for the next regeneration.
    const std::size_t r = n - rest_;
    // With r = 624, r - 1 selects block 0 with taken = 624 and no words left; r / N would select
    // block 1, perhaps never formed.
    const std::size_t b = (r - 1) / MTRand::N;
    const int taken = static_cast<int>(r - b * MTRand::N);
    std::memcpy(g.words, words_.data() + rest_ + b * MTRand::N, sizeof g.words);
    g.cursor = taken;
    g.wordsLeft = MTRand::N - taken;
}
