#pragma once

#include <string>

// The one way messages name a place in an input file (settings file, include,
// initial-state file): "file NAME, line N".  Errors read
// "Settings error in file NAME, line N: what is wrong" (standard output);
// warnings read "Warning in file NAME, line N: what is wrong" (standard error).
inline std::string fileAndLine(const std::string& file, long long line)
{
    return "file " + file + ", line " + std::to_string(line);
}

inline std::string settingsErrorAt(const std::string& file, long long line, const std::string& what)
{
    return "Settings error in " + fileAndLine(file, line) + ": " + what;
}

inline std::string warningAt(const std::string& file, long long line, const std::string& what)
{
    return "Warning in " + fileAndLine(file, line) + ": " + what;
}
