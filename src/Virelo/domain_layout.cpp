/*
 * Keeps each calcium-domain field as one contiguous row, so that the kernel can load neighbouring
 * domains as a vector, while a reference object presents a single domain as a record. Sizing comes
 * first and zeroes everything; copySegment must then refresh a segment's start-of-step copies
 * before any domain that reads them is stepped.
 */
#include "Virelo/domain_layout.h"

#include <algorithm>
#include <cstring>

// `p` addresses this domain's value in row 0 and `n` is the row stride, so field f lies at p[f *
// n].
CaDomainRef::CaDomainRef(double* p, std::size_t n)
    : RyR_State{p, n},
      RyR_inact(p[kRyR_inact * n]),
      Jrel_integral(p[kJrel_integral * n]),
      Ca_i(p[kCa_i * n]),
      Ca_sr(p[kCa_sr * n]),
      Ca_srs(p[kCa_srs * n]),
      TnCL(p[kTnCL * n]),
      TnCHc(p[kTnCHc * n]),
      TnCHm(p[kTnCHm * n]),
      CaM(p[kCaM * n]),
      Myo_c(p[kMyo_c * n]),
      Myo_m(p[kMyo_m * n]),
      SRB(p[kSRB * n]),
      Csqnb(p[kCsqnb * n]),
      SLLsrs(p[kSLLsrs * n]),
      SLHsrs(p[kSLHsrs * n]),
      ExoBuf(p[kExoBuf * n]),
      J_rel(p[kJ_rel * n]),
      J_leak(p[kJ_leak * n]),
      J_SERCA(p[kJ_SERCA * n])
{
}

CaDomainRef::operator CaDomain() const
{
    CaDomain v;
    // Relies on CaDomain being kDomainFields consecutive doubles in field-index order.
    double* out = reinterpret_cast<double*>(&v);
    for (int f = 0; f < kDomainFields; ++f) out[f] = field(f);
    return v;
}

// Const because it writes through to the arrays and leaves the references bound as they were.
const CaDomainRef& CaDomainRef::operator=(const CaDomain& v) const
{
    const double* in = reinterpret_cast<const double*>(&v);
    for (int f = 0; f < kDomainFields; ++f) field(f) = in[f];
    return *this;
}

void DomainArrays::resize(int segments, int domainsPerSegment)
{
    nSegments = segments;
    perSegment = domainsPerSegment;
    count = segments * domainsPerSegment;
    // Room for a whole vector of four from the last domain on, rounded up to
    // whole cache lines.
    const std::size_t line = kDomainsPerLine;
    // With 8 values per line, 10 domains give (10 + 4 + 7) / 8 * 8 = 16.
    stride = (static_cast<std::size_t>(count) + 4 + line - 1) / line * line;
    values.assign(kDomainFields * stride, 0.0);
    // One ghost row before the first segment and one after the last, plus vector room.
    prevStride = static_cast<std::size_t>(count) + 2 * static_cast<std::size_t>(perSegment) + 4;
    prev.assign(3 * prevStride, 0.0);
    firstInRow.assign(stride, 0.0);
    lastInRow.assign(stride, 0.0);
    faceCa_sl.assign(stride, 0.0);
    faceI_junc.assign(stride, 0.0);
    for (int i = 0; i < count; ++i) {
        firstInRow[i] = i % perSegment == 0 ? 1.0 : 0.0;
        lastInRow[i] = i % perSegment == perSegment - 1 ? 1.0 : 0.0;
    }
}

CaDomain DomainArrays::copyAt(int i) const
{
    return CaDomain(const_cast<DomainArrays*>(this)->at(i));
}

void DomainArrays::copySegment(int s)
{
    const std::size_t n = static_cast<std::size_t>(perSegment);
    // stepDomains indexes its neighbour sums in this order.
    const int fields[3] = {kCa_i, kCa_sr, kCa_srs};
    for (int k = 0; k < 3; ++k) {
        const double* from = field(fields[k]) + s * n;
        double* to = prevRow(k) + s * n;
        std::memcpy(to, from, n * sizeof(double));
        // Ghost rows: a missing neighbour segment is the segment itself.
        if (s == 0) std::memcpy(to - n, from, n * sizeof(double));
        // With a single segment both ghost rows are filled from it, so diffusion between segments
        // cancels at the start-of-step value.
        if (s == nSegments - 1) std::memcpy(to + n, from, n * sizeof(double));
    }
}
