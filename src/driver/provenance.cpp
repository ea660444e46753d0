/*
 * Builds the "# key: value" lines that say how a run was started and keeps them in two file-level
 * strings shared by the functions below. recordRunProvenance composes everything but the seed in
 * one go, recordRunSeed stores the seed separately because the run sequence settles it later, and
 * provenanceLines joins the two when asked. Each value passes through the escaping in line(), so
 * one entry stays one line.
 */
#include "driver/provenance.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "driver/build_info.h"
#include "settings/settings_reader.h"

namespace {

std::string recorded; // the lines before "seed"
std::string seedValue;

void line(std::string& out, const char* key, const std::string& value)
{
    out += std::string("# ") + key + ": " + escapeControlCharacters(value) + "\n";
}

std::string isoTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace

std::string escapeControlCharacters(const std::string& text)
{
    std::string out;
    for (const char ch : text) {
        // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be -61, count as below
        // 0x20 and be escaped. As unsigned it is 195 and goes through unchanged.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string shellCommandLine(int argc, char** argv)
{
    std::string out;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        const std::string word = argv[i];
        // An empty word is not plain: it is written as '' so that the argument does not vanish
        // from the line.
        const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                   "0123456789_-+=/.,:@%") == std::string::npos;
        if (i > 0) out += ' ';
        if (plain) {
            out += word;
            continue;
        }
        out += '\'';
        // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and opens
        // them again: it's becomes 'it'\''s'.
        for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out += '\'';
    }
    return out;
}

void recordRunProvenance(int argc, char** argv)
{
    std::string out;
    line(out, "program", "virelo version " + std::to_string(kProgramVersion));
    line(out, "commit", buildCommit());
    line(out, "maths library", mathsLibraryVersion());
    line(out, "command line", shellCommandLine(argc, argv));
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    line(out, "working folder", ec ? std::string("unknown") : folder.string());
    line(out, "start time", isoTimeNow());
    // Each file once, in the order first read, as sha256sum prints it.
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < settingsFilesRead.size(); ++i) {
        const std::string entry =
            (i < settingsFileDigests.size() ? settingsFileDigests[i] : std::string("unknown")) + "  " +
            settingsFilesRead[i];
        // The digest is part of the comparison, so a file read twice is listed again only if the
        // two reads recorded different digests.
        if (std::find(listed.begin(), listed.end(), entry) != listed.end()) continue;
        listed.push_back(entry);
        line(out, "settings file", entry);
    }
    recorded = out;
}

void recordRunSeed(const std::string& seed) { seedValue = seed; }

std::string provenanceLines()
{
    // A seed alone yields nothing; recordRunProvenance has to come first.
    if (recorded.empty()) return std::string();
    std::string out = recorded;
    line(out, "seed", seedValue.empty() ? std::string("not recorded") : seedValue);
    return out;
}

void resetRunProvenance()
{
    recorded.clear();
    seedValue.clear();
}
