#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "random/MTRand.h"

// A generator's coming words, formed ahead without taking them: the rest of
// its current block, then whole blocks as its regenerations would make them.
// Whoever reads a prefix of them then moves the generator past that prefix
// (advance) as if the words had been taken one by one, with no regeneration
// of its own.  So the words of a step can be made at any time before they
// are needed, off the step's serial path.
class WordLookahead {
public:
    using uint32 = MTRand::uint32;

    // At least `atLeast` of g's coming words (whole blocks after its current one).
    void form(const MTRand& g, std::size_t atLeast);
    // True when formed from g in its present state.
    bool formedFrom(const MTRand& g) const;
    // At least `atLeast` words in all: more blocks after those formed (g unchanged since form).
    void extend(const MTRand& g, std::size_t atLeast);
    // Room for n words without allocation.
    void reserve(std::size_t n);

    const uint32* data() const { return words_.data(); }
    std::size_t size() const { return size_; }

    // g (unchanged since form) as if its first n <= size() words had been taken.
    void advance(MTRand& g, std::size_t n) const;

private:
    std::vector<uint32> words_; // grows, never shrinks
    std::size_t size_ = 0;      // words formed
    std::size_t rest_ = 0;      // of them from the generator's current block
    std::size_t blocks_ = 0;    // whole blocks after it
    uint32 from_[MTRand::N];    // the generator's block at form
    int fromCursor_ = -1;
};
