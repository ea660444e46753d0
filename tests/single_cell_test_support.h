#pragma once

// Helpers for the single-cell driver and record tests: a small initialised
// cell, capture of what a FILE* receives, and readers for result files.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Virelo/Constants.h"
#include "Virelo/Virelo.h"
#include "settings/GenPurpose.h"
#include "settings/Settings.h"
#include "small_cell.h"

namespace cellsupport {

// A cell of nSeg segments and nDom domains with the epicardial sinus-rhythm
// set and the given release model, initialised; owns its Settings and
// Constants (here under the names `settings` and `constants`).
struct SmallCell : testsupport::SmallCell {
    Settings& settings = S;
    Constants& constants = C;

    SmallCell(int nSeg, int nDom, int ryrModel = 2) : testsupport::SmallCell(nSeg, nDom, Init::Later)
    {
        S.RyRModelType = ryrModel;
        v.init(&C, &S);
    }
    Virelo& operator*() { return v; }
    Virelo* operator->() { return &v; }
};

// Settings text of a 1 x 1 cell (the fastest complete cell) followed by `extra`.
inline std::string oneByOneCell(const std::string& extra)
{
    return "N_Segments = 1\nN_CaDomains = 1\n" + extra;
}

// Everything written to a temporary FILE* by `write`, as bytes.
template <class F> std::string captureFile(F&& write)
{
    FILE* f = std::tmpfile();
    if (!f) return {};
    write(f);
    std::fflush(f);
    std::string out;
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Tab-terminated text values of a record, parsed.
inline std::vector<double> textValues(const std::string& text)
{
    std::vector<double> v;
    std::size_t start = 0;
    for (std::size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
        v.push_back(GenPurpose::readReal(text.substr(start, tab - start)));
    return v;
}

inline std::vector<double> binaryValues(const std::string& bytes)
{
    std::vector<double> v(bytes.size() / sizeof(double));
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
    return v;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Fields of a tab-separated line (the last one may be empty).
inline std::vector<double> tabFields(const std::string& line)
{
    return GenPurpose::parseArray(line, "\t");
}

} // namespace cellsupport
