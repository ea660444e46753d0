#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

    // One segment's contributions to the whole-cell means and its largest
    // |dX/dt|: each segment forms its own, and the step adds them in segment
    // order, so the means do not depend on how the segments were shared.
    struct alignas(64) SegmentSums {
        static constexpr int nBlockFields = 32; // the block fields of kBlockMeanFields (time_step.cpp)
        double block[nBlockFields];             // summed over both blocks
        double Ca_i, Ca_sr, J_rel, J_leak, J_SERCA, ExoBuf; // over the segment's domains
        // Largest |dX/dt| of the segment's part 0 (membrane, face domains, the
        // segment's concentrations) and of part 1 (interior domains), apart
        // on cache lines of their own: the two parts may run at once.
        double maxDerivative;
        alignas(64) double maxDerivativeInterior;
    };
    std::vector<SegmentSums> segmentSums; // [seg]

    // Domains [0, frontEnd) and [backBegin, N_CaDomains) belong to a
    // segment's part 0, the domains between them to part 1.
    int frontEnd = 0, backBegin = 0;
    // A step is in progress (beginStep ... endStep): the model's integrators
    // record their rates in the segment records above, else in the cell's
    // maxStateDerivative directly (a function called on its own).
    bool inStep = false;

    // Values of the step that depend only on the settings and dt (beginStep).
    DomainStepConstants constants{};
    RyRStepParameters ryr{};
    bool domainsRunRelease = true; // false: no release model (RyRModelType neither 2 nor 3)
    bool stochastic = false;       // the stochastic release
    // The stochastic release in the phases of a step shared out among
    // threads (rates when a segment is copied, the words of all domains in
    // one pass, the draws of each domain from its words); otherwise, on one
    // thread, domain after domain from the generator itself.  The same bits.
    bool releaseInPhases = false;
    double dt = 0.0;               // the step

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
    std::vector<std::uint32_t> words; // untempered generator words, in draw order

    // Console text of the step while it is kept for later (bufferMessages):
    // three lists per segment (3 seg + k) -- part 0's membrane and front
    // domains, the interior domains, the back domains and the segment's
    // concentrations -- the order in which one thread would print them.
    struct Message {
        std::string text;
        long waitMilliseconds; // pause after the text (process time)
        void write() const;    // to standard output, then the pause
    };
    std::vector<std::vector<Message>> messages;
    bool bufferMessages = false;
    void writeMessages(); // every kept message in list order; the lists emptied

    int domainPart(int dom) const { return dom < frontEnd ? 0 : dom < backBegin ? 1 : 2; }
};
