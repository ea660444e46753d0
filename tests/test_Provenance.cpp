// Provenance lines of the sidecars: where a result came from, as single
// "# key: value" lines, control characters escaped.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "digest/sha256.h"
#include "driver/provenance.h"
#include "test_support.h"

namespace {

TEST(Provenance, ControlCharactersAndBackslashesAreEscaped)
{
    // The fields are std::string because one row contains a nul byte: its length of 9 is given
    // explicitly, where a plain C string would end after "nul".
    const struct {
        std::string text, escaped;
    } rows[] = {
        {"plain text", "plain text"},
        {"tab\there", "tab\\there"},
        {"two\nlines\r", "two\\nlines\\r"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
        {"del\x7f", "del\\x7f"},
        {"µm ümlaut", "µm ümlaut"}, // bytes above 127 stay
    };
    // The backslash is doubled so that an escaped tab and a real backslash followed by "t" stay
    // distinguishable.
    for (const auto& r : rows) EXPECT_EQ(escapeControlCharacters(r.text), r.escaped) << r.escaped;
}

TEST(Provenance, CommandLineQuotesWordsAShellWouldSplit)
{
    // The last two words are the hard ones. Inside single quotes an apostrophe must close the
    // quotes, appear escaped and reopen them, and an empty word needs '' or it would vanish from
    // the command line.
    std::vector<std::string> words = {"virelo", "run.settings", "out dir/a", "cell", "it's", ""};
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, so that vector must not change while argv is
    // in use.
    for (std::string& w : words) argv.push_back(w.data());
    EXPECT_EQ(shellCommandLine(static_cast<int>(argv.size()), argv.data()),
              "virelo run.settings 'out dir/a' cell 'it'\\''s' ''");
}

// "2026-12-22T10:30:34Z": ISO 8601, UTC, whole seconds.
bool isoTime(const std::string& t)
{
    // A 'd' stands for any digit and every other character for itself. Only the form is checked: a
    // month of 99 would pass.
    const std::string form = "dddd-dd-ddTdd:dd:ddZ";
    if (t.size() != form.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != form[i]) return false;
    return true;
}

// The "# key: value" lines of a sidecar, in order (a key may repeat).
std::vector<std::pair<std::string, std::string>> headerLines(const std::string& text)
{
    // A list of pairs rather than a map, because the "settings file" key occurs once for each file
    // and the order matters.
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# ", 0) != 0) continue;
        // The first ": " splits the line, so a value may contain more of them: "# seed: 5
        // (RandomSeed)" gives the key "seed" and the value "5 (RandomSeed)".
        const std::size_t sep = line.find(": ");
        if (sep != std::string::npos) out.emplace_back(line.substr(2, sep - 2), line.substr(sep + 2));
    }
    return out;
}

// Every sidecar of a run (single cell and strand) carries every provenance
// key; the settings files are listed with their SHA-256, the seed with where
// it came from.
TEST(Provenance, EverySidecarOfARunCarriesEveryField)
{
    testsupport::TempDir dir;
    dir.write("geometry.txt", "N_Segments = 2\nN_CaDomains = 2\n");
    // The include makes two settings files to list, and #1 takes the first word after the mode,
    // here 20.
    dir.write("s.txt", "#include geometry.txt\nBCL = 100\nFT = #1\nStartSave = 0\nOutput_APD = True\n"
                       "RandomSeed = 4294967296\n");
    const struct {
        const char* mode;
        std::vector<const char*> files;
    } runs[] = {
        {"cell", {"c_100_ms.txt", "c_100_ms_APD.txt"}},
        {"strand", {"s_100_Vm.txt", "s_100_ECG.txt", "s_100_ms_APD.txt"}},
    };
    for (const auto& run : runs) {
        // Both runs share one folder, so each mode gets its own base name.
        const std::string base = run.mode[0] == 'c' ? "c" : "s";
        // An extra argument with a tab shows the escaping in the command line.
        const auto r = testsupport::runVirelo(dir, "s.txt " + base + " " + run.mode + " 20 \"$(printf 'a\\tb')\"");
        ASSERT_EQ(r.status, 0) << r.output;
        std::string digestMain, digestGeometry;
        ASSERT_TRUE(sha256OfFile(dir.file("s.txt"), digestMain));
        ASSERT_TRUE(sha256OfFile(dir.file("geometry.txt"), digestGeometry));
        for (const char* file : run.files) {
            ASSERT_TRUE(dir.exists(std::string(file) + ".columns")) << file;
            std::map<std::string, std::vector<std::string>> fields;
            for (const auto& [key, value] : headerLines(dir.read(std::string(file) + ".columns")))
                fields[key].push_back(value);
            // This loop has to come before the lookups below: operator[] inserts an absent key
            // with an empty list, which would make the count 1. For such an empty list, at(0)
            // throws instead of reading past the end.
            for (const char* key : kProvenanceKeys) EXPECT_EQ(fields.count(key), 1u) << file << ": " << key;
            EXPECT_EQ(fields["program"], std::vector<std::string>{"virelo version 131018"});
            EXPECT_EQ(fields["maths library"].at(0).rfind("SLEEF ", 0), 0u) << fields["maths library"].at(0);
            EXPECT_FALSE(fields["commit"].at(0).empty());
            EXPECT_NE(fields["command line"].at(0).find("s.txt " + base + " " + run.mode + " 20 'a\\tb'"),
                      std::string::npos)
                << fields["command line"].at(0);
            // Both sides are resolved because the temporary folder may be reached through a
            // symbolic link.
            EXPECT_EQ(std::filesystem::canonical(fields["working folder"].at(0)),
                      std::filesystem::canonical(dir.path()));
            EXPECT_TRUE(isoTime(fields["start time"].at(0))) << fields["start time"].at(0);
            // The main file comes first and the included one after it, each as digest, two spaces
            // and name, the layout that sha256sum prints.
            EXPECT_EQ(fields["settings file"],
                      (std::vector<std::string>{digestMain + "  s.txt", digestGeometry + "  geometry.txt"}))
                << file;
            EXPECT_EQ(fields["seed"], std::vector<std::string>{"4294967296 (RandomSeed)"}) << file;
        }
    }
}

} // namespace
