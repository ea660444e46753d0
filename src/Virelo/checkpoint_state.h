#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

class Virelo;

// A cell's complete state as bytes, for checkpoints: every field that a later
// step, output row or beat report reads, and the cell's generator with its
// position in the stream.  Caches formed anew from their inputs (reversal
// potentials, gate values of the step, start-of-step copies) are left out.
// Bytes are little-endian whatever the machine, numbers as IEEE 754 doubles.

// Appends values to a byte string.
class StateWriter {
public:
    void u8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    void u32(std::uint32_t v) { little(v, 4); }
    void u64(std::uint64_t v) { little(v, 8); }
    void i64(std::int64_t v) { little(static_cast<std::uint64_t>(v), 8); }
    void f64(double v) { little(std::bit_cast<std::uint64_t>(v), 8); }
    void f64s(const double* v, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) f64(v[i]);
    }
    void text(const std::string& s)
    {
        u64(s.size());
        bytes_.append(s);
    }
    std::string& bytes() { return bytes_; }

private:
    void little(std::uint64_t v, int n)
    {
        char b[8];
        for (int i = 0; i < n; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFFu);
        bytes_.append(b, static_cast<std::size_t>(n));
    }
    std::string bytes_;
};

// Reads values back in the order they were written.  Reading past the end
// sets the failure flag and yields zeros, so a caller checks ok() once.
class StateReader {
public:
    StateReader(const char* data, std::size_t size) : p_(data), left_(size) {}
    explicit StateReader(const std::string& s) : StateReader(s.data(), s.size()) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(little(1)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(little(4)); }
    std::uint64_t u64() { return little(8); }
    std::int64_t i64() { return static_cast<std::int64_t>(little(8)); }
    double f64() { return std::bit_cast<double>(little(8)); }
    void f64s(double* v, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) v[i] = f64();
    }
    std::string text()
    {
        const std::uint64_t n = u64();
        if (!ok_ || n > left_) return fail(), std::string();
        std::string s(p_, static_cast<std::size_t>(n));
        p_ += n;
        left_ -= static_cast<std::size_t>(n);
        return s;
    }
    bool ok() const { return ok_; }
    std::size_t left() const { return left_; }
    void fail() { ok_ = false; }

private:
    std::uint64_t little(int n)
    {
        if (!ok_ || left_ < static_cast<std::size_t>(n)) return fail(), 0;
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p_[i])) << (8 * i);
        p_ += n;
        left_ -= static_cast<std::size_t>(n);
        return v;
    }
    const char* p_;
    std::size_t left_;
    bool ok_ = true;
};

// Appends the cell's state.  The cell must have been through init.
void writeCellState(const Virelo& cell, StateWriter& out);

// Restores a state written by writeCellState into a cell initialised with the
// same sizes (N_Segments, N_CaDomains) and parameter set.  Returns false,
// with `why` set, when the bytes do not describe a cell of these sizes; the
// cell is then in an unspecified state and must be initialised again.
bool readCellState(Virelo& cell, StateReader& in, std::string& why);
