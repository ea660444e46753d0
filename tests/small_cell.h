#pragma once

// A cell of a chosen geometry with a parameter set and settings of its own, so
// a test can change either without affecting any other test.

#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "settings/Settings.h"

namespace testsupport {

struct SmallCell {
    enum class Init { Now, Later };

    Constants C;
    Settings S;
    Virelo v{}; // value-initialised: fields init does not set start at 0

    // With Init::Later the test changes C or S first and calls v.init itself.
    SmallCell(int nSeg, int nDom, Init when = Init::Now)
    {
        setSinusRhythmConstants(C);
        S.N_Segments = nSeg;
        S.N_CaDomains = nDom;
        if (when == Init::Now) {
            v.init(&C, &S);
            v.maxStateDerivative = 0.0;
        }
    }

    CaDomainRef dom(int seg, int d) { return v.domain(seg, d); }
};

} // namespace testsupport
