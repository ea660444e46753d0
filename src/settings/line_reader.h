#pragma once

#include <cstddef>
#include <istream>
#include <streambuf>
#include <string>

// Reading input files line by line with a bound on the length of a line, so
// that a file without line ends (a device such as /dev/zero, a binary file
// given by mistake) cannot make one line take all memory.

enum class LineRead {
    Line,    // a line was read (with or without its line end, as the last line)
    TooLong, // more than `limit` characters before the line end: `line` holds the first `limit`
    End,     // nothing left to read
};

// Reads the next line into `line` without its line feed.  On TooLong the
// stream stands inside the line; skipRestOfLine reads through to its end.
inline LineRead readLineWithin(std::istream& in, std::string& line, std::size_t limit)
{
    line.clear();
    std::streambuf* sb = in.rdbuf();
    if (!in.good() || sb == nullptr) return LineRead::End;
    bool any = false;
    for (;;) {
        const int c = sb->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return any ? LineRead::Line : LineRead::End;
        }
        any = true;
        if (c == '\n') return LineRead::Line;
        if (line.size() >= limit) {
            sb->sungetc();
            return LineRead::TooLong;
        }
        line.push_back(static_cast<char>(c));
    }
}

// Reads through to the end of the current line; returns the number of tab
// characters passed.
inline long long skipRestOfLine(std::istream& in)
{
    std::streambuf* sb = in.rdbuf();
    long long tabs = 0;
    if (sb == nullptr) return tabs;
    for (;;) {
        const int c = sb->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return tabs;
        }
        if (c == '\n') return tabs;
        tabs += c == '\t';
    }
}
