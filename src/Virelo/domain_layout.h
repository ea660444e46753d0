#pragma once

// The calcium release domains of a cell, stored field by field: each domain
// field is one contiguous array over all domains of the cell (domain d of
// segment s at index s * N_CaDomains + d), so that the domain update
// (domain_kernel.h) loads and stores four neighbouring domains as one vector,
// across segment boundaries.  The start-of-step copies of Ca_i, Ca_sr and
// Ca_srs carry a ghost row before the first and after the last segment (the
// end segments' own values: no flux across the cell's ends), so that the
// neighbour rows load as whole vectors too.
//
// CaDomainRef (domain(s, d) of the cell) names the fields of one domain, and
// CaDomain is a copy of them: code and tests read in the model's terms.

#include <cstddef>
#include <iterator>
#include <new>
#include <vector>

// The fields of a domain, in the order of the old per-domain record.
enum DomainField : int {
    kRyR_State0 = 0, // the eight RyR states: kRyR_State0 + k
    kRyR_inact = 8,
    kJrel_integral,
    kCa_i,
    kCa_sr,
    kCa_srs,
    kTnCL,
    kTnCHc,
    kTnCHm,
    kCaM,
    kMyo_c,
    kMyo_m,
    kSRB,
    kCsqnb,
    kSLLsrs,
    kSLHsrs,
    kExoBuf,
    kJ_rel,
    kJ_leak,
    kJ_SERCA,
    kDomainFields
};

// The fields of one domain as values (a copy).
struct CaDomain {
    double RyR_State[8];    // fractions (deterministic) or channel counts (stochastic)
    double RyR_inact;       // slow Ca-dependent RyR gate
    double Jrel_integral;   // decaying running integral of the release flux
    double Ca_i;            // free cytosolic Ca (mM)
    double Ca_sr;           // free SR Ca (mM)
    double Ca_srs;          // free release-site Ca (mM)
    double TnCL;            // troponin C low-affinity sites, Ca-bound
    double TnCHc, TnCHm;    // troponin C high-affinity sites bound to Ca, to Mg
    double CaM;             // calmodulin, Ca-bound
    double Myo_c, Myo_m;    // myosin bound to Ca, to Mg
    double SRB;             // SR buffer sites, Ca-bound
    double Csqnb;           // calsequestrin, Ca-bound
    double SLLsrs, SLHsrs;  // sarcolemmal-type sites in the release-site space
    double ExoBuf;          // exogenous buffer, cytosol
    double J_rel, J_leak, J_SERCA; // fluxes of the last step (mM/ms)
};
static_assert(sizeof(CaDomain) == kDomainFields * sizeof(double), "one double per field, in field order");

// The eight RyR states of one domain, 8 entries `stride` apart; also an
// iterator over them (std::copy(x, x + 8, d.RyR_State) and the like).
struct RyRStateRef {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = double*;
    using reference = double&;
    double* first;
    std::size_t stride;
    double& operator[](int k) const { return first[static_cast<std::size_t>(k) * stride]; }
    double& operator*() const { return *first; }
    RyRStateRef& operator++()
    {
        first += stride;
        return *this;
    }
    RyRStateRef operator++(int)
    {
        RyRStateRef old = *this;
        first += stride;
        return old;
    }
    RyRStateRef operator+(std::ptrdiff_t n) const { return {first + n * static_cast<std::ptrdiff_t>(stride), stride}; }
    std::ptrdiff_t operator-(const RyRStateRef& o) const
    {
        return (first - o.first) / static_cast<std::ptrdiff_t>(stride);
    }
    bool operator==(const RyRStateRef& o) const { return first == o.first; }
    bool operator!=(const RyRStateRef& o) const { return first != o.first; }
};

// The fields of one domain, by reference into the cell's arrays.
struct CaDomainRef {
    RyRStateRef RyR_State;
    double &RyR_inact, &Jrel_integral, &Ca_i, &Ca_sr, &Ca_srs, &TnCL, &TnCHc, &TnCHm, &CaM, &Myo_c, &Myo_m, &SRB,
        &Csqnb, &SLLsrs, &SLHsrs, &ExoBuf, &J_rel, &J_leak, &J_SERCA;

    CaDomainRef(double* domainInField0, std::size_t stride);
    CaDomainRef(const CaDomainRef&) = default; // another name for the same domain
    operator CaDomain() const;                       // a copy of the fields
    const CaDomainRef& operator=(const CaDomain& v) const; // sets every field
    const CaDomainRef& operator=(const CaDomainRef& v) const { return *this = CaDomain(v); }
    double& field(int f) const { return (&RyR_State[0])[static_cast<std::size_t>(f) * RyR_State.stride]; }
};

// Domains [begin, end) of a DomainArrays, for range-for loops.
struct DomainRange {
    struct iterator {
        double* p;
        std::size_t stride;
        CaDomainRef operator*() const { return CaDomainRef(p, stride); }
        iterator& operator++()
        {
            ++p;
            return *this;
        }
        bool operator!=(const iterator& o) const { return p != o.p; }
    };
    double* first;
    int n;
    std::size_t stride;
    iterator begin() const { return {first, stride}; }
    iterator end() const { return {first + n, stride}; }
    int size() const { return n; }
};

// Storage on 64-byte cache lines: with every field array starting on a line
// and a whole number of lines long, the threads stepping neighbouring ranges
// of domains cut at multiples of kDomainsPerLine write no line in common.
constexpr std::size_t kCacheLine = 64;
constexpr int kDomainsPerLine = static_cast<int>(kCacheLine / sizeof(double));
template <class T> struct CacheLineAllocator {
    using value_type = T;
    CacheLineAllocator() = default;
    template <class U> CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kCacheLine})); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{kCacheLine}); }
    template <class U> bool operator==(const CacheLineAllocator<U>&) const { return true; }
};
using LineVector = std::vector<double, CacheLineAllocator<double>>;

struct DomainArrays {
    int nSegments = 0;
    int perSegment = 0;    // N_CaDomains
    int count = 0;         // nSegments * perSegment
    std::size_t stride = 0; // entries per field: count and room for a last vector of four, whole lines
    LineVector values;      // kDomainFields * stride

    // Start-of-step copies with ghost rows: copy k (0 Ca_i, 1 Ca_sr, 2 Ca_srs)
    // of domain i at prev[k * prevStride + perSegment + i].
    std::size_t prevStride = 0;
    LineVector prev;
    // 1.0 where domain i is the first / the last of its segment, else 0.0.
    LineVector firstInRow, lastInRow;
    // Membrane coupling of the step, per domain: the facing block's Ca_sl and
    // junctional Ca current term for the domains next to the sarcolemma, 0
    // for the others (formed by the domain update before it runs).
    LineVector faceCa_sl, faceI_junc;

    void resize(int segments, int domainsPerSegment);
    double* field(int f) { return values.data() + static_cast<std::size_t>(f) * stride; }
    const double* field(int f) const { return values.data() + static_cast<std::size_t>(f) * stride; }
    double* prevRow(int k) { return prev.data() + static_cast<std::size_t>(k) * prevStride + perSegment; }
    const double* prevRow(int k) const
    {
        return prev.data() + static_cast<std::size_t>(k) * prevStride + perSegment;
    }
    CaDomainRef at(int i) { return CaDomainRef(values.data() + i, stride); }
    CaDomain copyAt(int i) const;
    DomainRange range(int i0, int i1) { return {values.data() + i0, i1 - i0, stride}; }
    // Start-of-step copies of segment s (with the ghost row at an end).
    void copySegment(int s);
};
