#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "random/word_lookahead.h"

#include "Virelo/domain_layout.h"
#include "Virelo/domain_step.h"

// What the phases of one cell's time step hand each other within the step:
// not model state (nothing here is stored, cloned or written out; init sizes
// it).  Whoever steps the cell -- one thread or a team -- reaches the cell
// through the step's phases and this record only.
struct StepScratch {
    // Start-of-step copies of the membrane blocks and segments: neighbours
    // always see the values of the step's start.  (The domains' copies are
    // rows of their field arrays: DomainArrays, domain_layout.h.)
    std::vector<std::vector<double>> Ca_sl_prev, Na_sl_prev; // [seg][mem]
    std::vector<double> Na_i_prev;                           // [seg]

    // One segment's contributions to the whole-cell means and the largest
    // |dX/dt| of its membrane blocks and concentrations: each segment forms
    // its own, and the step adds them in segment order, so the means do not
    // depend on how the segments were shared.
    struct alignas(64) SegmentSums {
        static constexpr int nBlockFields = 32; // the block fields of kBlockMeanFields (time_step.cpp)
        double block[nBlockFields];             // summed over both blocks
        double Ca_i, Ca_sr, J_rel, J_leak, J_SERCA, ExoBuf; // over the segment's domains
        double Na_i;          // the segment's, after its step
        // Largest |dX/dt| of the segment and of the domain groups that hold
        // its domains: the cell's end of the step reads these records only.
        double maxDerivative;
    };
    static_assert(sizeof(SegmentSums) == 5 * 64, "a segment's record is five cache lines");
    std::vector<SegmentSums> segmentSums; // [seg]
    // Console texts of each segment kept in the step: written by its tail
    // only when the count changes (nearly never), read by the step's end.
    std::vector<int> segmentMessages; // [seg]
    // Largest |dX/dt| of the domains, one record per group of four domains
    // of the cell (group (seg * N_CaDomains + dom) / 4): a group is stepped
    // by one domain update at a time.  Two groups -- eight domains, one
    // cache line of every domain field, the unit at which the threads'
    // ranges are cut -- to a cache line of their own, so that threads
    // stepping neighbouring domains do not write the same line.
    LineVector groupMaxDerivative;
    static std::size_t groupRecordCount(std::size_t groups) { return (groups + 1) / 2 * 8; }
    double& groupRecord(std::size_t g) { return groupMaxDerivative[g / 2 * 8 + g % 2]; }

    bool domainsRunRelease = true; // false: no release model (RyRModelType neither 2 nor 3)
    bool stochastic = false;       // the stochastic release
    // The stochastic release in the phases of a step shared out among
    // threads (rates when a segment is copied, the words of all domains in
    // one pass, the draws of each domain from its words); otherwise, on one
    // thread, domain after domain from the generator itself.  The same bits.
    bool releaseInPhases = false;

    // Stochastic release of the step, per domain (index seg * N_CaDomains + dom):
    // the transition rates formed when a segment was copied, the words of
    // the cell's generator its draws take (fixed, unless a normal draw makes
    // the count depend on the words) and where they start in its group's words.
    std::vector<RyRRates> releaseRates;
    std::vector<int> releaseWordCount; // -1: counted while the words are taken
    std::vector<int> releaseWordOffset;
    // The copy of segment s forms the rates of the release group s, the
    // domains [releaseGroupBegin[s], releaseGroupBegin[s + 1]): whole groups
    // of four domains across the segment boundaries.  Per group: the words
    // its domains take (-1: counted while they are taken) and where they
    // start in `words`; per domain, its group.
    std::vector<int> releaseGroupBegin;
    std::vector<int> releaseGroupWords;
    std::vector<std::size_t> releaseGroupStart;
    std::vector<int> releaseGroupOf;
    // The generator's words for the draws, untempered, in draw order: two
    // lookaheads, one read by the step's draws while the other is formed
    // for the next step (after the first domains' draws).
    WordLookahead lookahead[2];
    int drawLookahead = 0; // the one the step's draws read
    std::size_t releaseWordsEstimate = 0;
    const std::uint32_t* drawWords() const { return lookahead[drawLookahead].data(); }

    // Console text of the step while it is kept for later (bufferMessages below),
    // in lists that one phase at a time writes: the membrane's of each
    // segment, and the domains' of each group of four domains (a group may
    // hold the domains of two segments).  Written out segment by segment:
    // the membrane's text, then the domains' in domain order -- the order
    // in which one thread would print them.
    struct Message {
        std::string text;
        long waitMilliseconds; // pause after the text (process time)
        int seg;               // the segment the text is about
        void write() const;    // to standard output, then the pause
    };
    std::vector<std::vector<Message>> membraneMessages; // [seg]
    std::vector<std::vector<Message>> domainMessages;   // [group of four domains]
    void writeMessages(int domainsPerSegment); // every kept message in that order; the lists emptied
    void dropMessages();                       // the lists emptied unwritten
    // On a line of its own, for whoever writes the text between steps (it
    // sets the first before every step and reads the second after it): the
    // console text is kept for later; the messages kept in the last step
    // (set by its end where there are any, back to 0 once written).
    alignas(64) bool bufferMessages = false;
    int messagesKept = 0;

    // What every step writes, on cache lines of its own: the threads that
    // share a step read the fields above at every step, and a line written
    // by one thread must travel to every other that reads it.
    //
    // A step is in progress (beginStep ... endStep): the model's integrators
    // record their rates in the records above, else in the cell's
    // maxStateDerivative directly (a function called on its own).
    alignas(64) bool inStep = false;
    double dt = 0.0; // the step
    // Values of the step that depend only on the settings and dt (beginStep).
    DomainStepConstants constants{};
    RyRStepParameters ryr{};
};
