/*
 * Drives the settings reader with small files and checks three outcomes: the values left in the
 * global settings, the exact text on standard output and standard error, and the messages
 * collected in settingsReaderErrors. Almost everything runs in-process through the fixture's
 * read(), which builds a command line and swaps both output streams for captures; the last test
 * runs the program itself to see its exit status and result files. Because the settings are
 * globals that outlive a read, tests that read more than once call fresh() before reading under
 * new conditions, so that one case can't satisfy the next. Tables pair a line with its expected
 * effect, and the failure text names the line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings_check.h"
#include "settings/settings_reader.h"
#include "settings/timed_interventions.h"
#include "settings_test_env.h"
#include "test_support.h"

namespace {

// Counts matches that may overlap, because the search resumes one character after the last hit:
// "aa" occurs twice in "aaa". The messages counted below can't overlap themselves, so for them
// this is the plain number of occurrences.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Reads settings files written into a fresh working directory, with a command line
// "virelo s.txt out cell <extra...>", and captures what the reader prints.
class SettingsReader : public settingstest::SettingsEnv {
protected:
    // The working directory belongs to the whole process, so the old one is saved before the
    // change. From here on, bare names such as "s.txt" in the tests and in their #include lines
    // resolve inside dir_.
    void SetUp() override
    {
        SettingsEnv::SetUp();
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    // Moves out of the temporary directory first. dir_ is a member and is destroyed only after
    // TearDown, and some platforms refuse to remove a directory that is still the current one.
    void TearDown() override
    {
        std::filesystem::current_path(oldCwd_);
        SettingsEnv::TearDown();
    }

    void write(const std::string& name, const std::string& content) { dir_.write(name, content); }

    // Returns standard output and leaves standard error in warnings_, which each call overwrites.
    // The entries of extra follow the run mode "cell", so extra[0] is argv[4], and input stands in
    // for what a user would type.
    std::string read(const std::string& name, std::vector<std::string> extra = {}, const std::string& input = "")
    {
        std::vector<std::string> args = {"virelo", name, "out", "cell"};
        // All arguments must be in place before argv is filled: argv holds pointers into these
        // strings, and a later insertion could reallocate the vector and leave them dangling.
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        // The closing null pointer follows the convention for main's argv. It is not part of the
        // count, which is taken from args.size() below.
        argv.push_back(nullptr);
        std::istringstream answers(input);
        settingstest::CoutCapture capture;
        settingstest::CoutCapture warnings(std::cerr);
        parseSettingsFile(static_cast<int>(args.size()), argv.data(), name, answers);
        // Both texts are taken while the captures are still alive; they are local to this call.
        warnings_ = warnings.text();
        return capture.text();
    }

    std::string readContent(const std::string& content, std::vector<std::string> extra = {},
                            const std::string& input = "")
    {
        write("s.txt", content);
        return read("s.txt", extra, input);
    }

    testsupport::TempDir dir_;
    std::filesystem::path oldCwd_;
    std::string warnings_; // standard error of the last read
};

// The order of the lines matters: the comment stands before hideOutput and is still echoed, while
// the count comes at the end of the file, when the flag is already set.
TEST_F(SettingsReader, HideOutputSilencesLaterCommentsAndTheCountButNotTheOpeningLine)
{
    const std::string out = readContent("DT_MIN = 0.01\n\n// comment\nhideOutput=True\n");
    EXPECT_EQ(out, "File s.txt successfully opened\nIgnoring: [// comment]\n");
    EXPECT_EQ(settings->DT_MIN, 0.01);
    EXPECT_TRUE(hideOutput);
}

TEST_F(SettingsReader, CountsKeyValueLinesButNotEmptyLinesOrComments)
{
    const std::string out = readContent("DT_MIN = 0.01\n\n// comment\n");
    EXPECT_EQ(out, "File s.txt successfully opened\nIgnoring: [// comment]\nProcessed 1 commands\n");
}

TEST_F(SettingsReader, SplitsAndTrimsLines)
{
    // Each row is the only line of its file. counted tells whether the line adds to the
    // "Processed" count, comment whether it is echoed as ignored; a line that matches no key still
    // counts. Effects that expect 0.005 or 750000 check that the value in place after fresh() was
    // left alone.
    struct Row {
        const char* line;
        std::function<bool()> effect;
        bool counted;
        bool comment;
        const char* why;
    } rows[] = {
        {"  DT_MIN = 0.01", [] { return settings->DT_MIN == 0.01; }, true, false, "blanks trimmed from the key"},
        {"//DT_MIN = 0.01", [] { return settings->DT_MIN == 0.005; }, false, true, "comment"},
        {"/ / x", [] { return true; }, true, false, "the first two characters trim to a single slash"},
        {" // x", [] { return true; }, true, false, "a blank before the slashes: not a comment"},
        {"/", [] { return true; }, true, false, "one slash is no comment"},
        {"BCL = 1000 = 500", [] { return bclsString == "1000 = 500" && bcls.size() == 1 && bcls[0] == 1000; }, true,
         false, "everything after the first = is the value"},
        {"DT_MIN\t= 0.01", [] { return settings->DT_MIN == 0.005; }, true, false, "a tab stays in the key"},
        {"X0_File = \tname \t ", [] { return x0filename == "\tname \t"; }, true, false, "only blanks are trimmed"},
        {"X0_File =    ", [] { return x0filename.empty(); }, true, false, "blanks trim to the empty value"},
        {"FT", [] { return ft == 0.0; }, true, false, "no =: key and value are the whole line"},
        {"= 5", [] { return ft == 750000.0; }, true, false, "empty key matches nothing"},
    };
    for (const Row& r : rows) {
        fresh();
        const std::string out = readContent(std::string(r.line) + "\n");
        EXPECT_TRUE(r.effect()) << "[" << r.line << "]: " << r.why;
        EXPECT_EQ(out.find("Processed 1 commands") != std::string::npos, r.counted) << "[" << r.line << "]\n" << out;
        EXPECT_EQ(out.find("Ignoring: [" + std::string(r.line) + "]") != std::string::npos, r.comment)
            << "[" << r.line << "]";
    }
}

TEST_F(SettingsReader, WindowsLineEndsReadLikeUnixLineEnds)
{
    const std::string lf = "// settings\n\nX0_File = start.txt\n#include inc.txt\nOutput_APD = True\nBCL = 1000,500\n";
    std::string crlf;
    // Builds the same text with \r\n ends, so any difference between the two results can come only
    // from the line ends. inc.txt has Windows ends in both runs.
    for (char c : lf) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
    write("inc.txt", "cellType = Endo\r\n");

    const std::string outLf = readContent(lf);
    // The results of the first read are copied out because fresh() and the second read overwrite
    // the globals.
    const std::string x0Lf = x0filename;
    const bool apdLf = outputAPD;
    const int typeLf = cellType;
    const std::string bclLf = bclsString;
    fresh();
    const std::string outCrlf = readContent(crlf);

    EXPECT_EQ(outCrlf, outLf);
    EXPECT_EQ(x0filename, x0Lf);
    EXPECT_EQ(x0filename, "start.txt");
    EXPECT_EQ(outputAPD, apdLf);
    EXPECT_TRUE(outputAPD) << "True without a carriage return";
    EXPECT_EQ(cellType, typeLf);
    EXPECT_EQ(cellType, 1) << "the include name and the word Endo lose their carriage returns";
    EXPECT_EQ(bclsString, bclLf);
    EXPECT_EQ(outCrlf.find('\r'), std::string::npos) << "no carriage return in the messages";
}

// The file also ends without a line feed, so the last pair must be taken at end of file.
TEST_F(SettingsReader, CarriageReturnsElsewhereStayInTheLine)
{
    readContent("X0_File = a\rb\nFT = 100");
    EXPECT_EQ(x0filename, "a\rb") << "only a carriage return before the line feed is dropped";
    EXPECT_EQ(ft, 100.0) << "the last line needs no line end";
}

// Includes are read at the point where they stand, so for a repeated key the last line in reading
// order wins: FT goes 1000, then 2000, and SKIP goes 1, then 2. The inner count is printed first
// because the included file ends first.
TEST_F(SettingsReader, IncludeReadsInPlaceWithItsOwnCount)
{
    write("other.txt", "FT = 2000\nSKIP = 1\n");
    const std::string out = readContent("FT = 1000\n#include other.txt\nSKIP = 2\n");
    EXPECT_EQ(out,
              "File s.txt successfully opened\n"
              "File other.txt successfully opened\n"
              "Processed 2 commands\n"
              "Processed 2 commands\n")
        << "the include line itself is not counted";
    EXPECT_EQ(ft, 2000.0) << "the included file overrides the line before the include";
    EXPECT_EQ(skip, 2.0) << "a line after the include overrides the included file";
}

// "#include" has eight characters and the ninth is skipped whatever it is, so the name is
// everything from the tenth on, blanks included.
TEST_F(SettingsReader, IncludeNameStartsAtTheTenthCharacter)
{
    write("other.txt", "FT = 2000\n");
    struct Row {
        const char* line;
        const char* expectedMessage;
        bool read;
        const char* why;
    } rows[] = {
        {"#include other.txt", "File other.txt successfully opened", true, "one blank"},
        {"#include  other.txt", "File  other.txt could not be opened", false, "two blanks: the name begins with one"},
        {"#includeXother.txt", "File other.txt successfully opened", true, "the ninth character is dropped"},
        {"#include", "File  could not be opened", false, "an empty name"},
        {"#include other.txt ", "File other.txt  could not be opened", false, "the name is not trimmed"},
    };
    for (const Row& r : rows) {
        fresh();
        const std::string out = readContent(std::string(r.line) + "\n");
        EXPECT_NE(out.find(r.expectedMessage), std::string::npos) << "[" << r.line << "]: " << r.why << "\n" << out;
        EXPECT_EQ(ft == 2000.0, r.read) << "[" << r.line << "]";
        // This is the count of s.txt, whose only line is the include. When other.txt is read it
        // prints its own "Processed 1 commands" before it.
        EXPECT_NE(out.find("Processed 0 commands"), std::string::npos) << "[" << r.line << "] is not counted";
    }
}

// The line holds no =, so the whole of it serves as key and value, and it counts as one command
// like any other unmatched pair.
TEST_F(SettingsReader, IncludeDirectiveIsCaseSensitive)
{
    write("other.txt", "FT = 2000\n");
    const std::string out = readContent("#Include other.txt\n");
    EXPECT_EQ(ft, 750000.0);
    EXPECT_NE(out.find("Processed 1 commands"), std::string::npos) << "read as a pair matching no key";
    EXPECT_TRUE(settingsReaderErrors.empty());
}

TEST_F(SettingsReader, MissingFileIsReportedAlsoWhenOutputIsHidden)
{
    hideOutput = true;
    const std::string out = read("absent.txt");
    EXPECT_EQ(out, "File absent.txt could not be opened\n");
    EXPECT_EQ(nrOfBCLs, 0);
}

TEST_F(SettingsReader, HideOutputInAnIncludedFileSilencesTheRestButNotFileMessages)
{
    write("quiet.txt", "hideOutput = 1\n");
    write("later.txt", "FT = 10\n");
    const std::string out = readContent("// before\n#include quiet.txt\n// after\n#include later.txt\n");
    EXPECT_EQ(out,
              "File s.txt successfully opened\n"
              "Ignoring: [// before]\n"
              "File quiet.txt successfully opened\n"
              "File later.txt successfully opened\n");
}

TEST_F(SettingsReader, FileIncludingItselfIsSkippedWithAMessage)
{
    write("s.txt", "FT = 100\n#include s.txt\nSKIP = 3\n");
    const std::string out = read("s.txt");
    EXPECT_EQ(occurrences(out, "successfully opened"), 1u) << out;
    EXPECT_NE(out.find("File s.txt is already being read"), std::string::npos) << out;
    EXPECT_EQ(skip, 3.0) << "reading goes on after the skipped include";
    // FT and SKIP are counted; the skipped include is not.
    EXPECT_NE(out.find("Processed 2 commands"), std::string::npos);
    EXPECT_TRUE(settingsReaderErrors.empty()) << "a skipped include does not stop the run";
}

// The loop check must compare files, not names: "a.txt" and "./sub/../a.txt" are spelled
// differently but lead to the same file. Both names are taken from the working directory, not from
// the folder of the file that holds the include. The message repeats the spelling used in the
// line.
TEST_F(SettingsReader, IncludeLoopThroughOtherFilesAndOtherSpellingsIsDetected)
{
    std::filesystem::create_directory(dir_.path() / "sub");
    write("a.txt", "FT = 1\n#include sub/b.txt\n");
    write("sub/b.txt", "SKIP = 2\n#include ./sub/../a.txt\nUPDATE = 3\n");
    const std::string out = read("a.txt");
    EXPECT_EQ(occurrences(out, "successfully opened"), 2u) << out;
    EXPECT_NE(out.find("File ./sub/../a.txt is already being read"), std::string::npos) << out;
    // UPDATE stands after the refused include in sub/b.txt, so this shows that the inner file is
    // read to its end.
    EXPECT_EQ(update, 3);
}

// Only files still being read block an include. d.txt is finished each time before it is named
// again, so it is read four times: twice directly, once through b.txt and once through c.txt. A
// list of all files ever read would wrongly refuse the later ones.
TEST_F(SettingsReader, SameFileIncludedTwiceInARowIsReadTwice)
{
    write("d.txt", "SKIP = 5\n");
    write("b.txt", "#include d.txt\n");
    write("c.txt", "#include d.txt\n");
    const std::string out = readContent("#include d.txt\n#include d.txt\n#include b.txt\n#include c.txt\n");
    EXPECT_EQ(occurrences(out, "File d.txt successfully opened"), 4u) << out;
    EXPECT_EQ(out.find("already being read"), std::string::npos) << out;
}

TEST_F(SettingsReader, IncludesThatMultiplyAreCappedAndStopTheProgram)
{
    // Each file includes the next one 40 times: 64000 reads of d.txt without a
    // cap (seconds; a few more levels would never end).
    std::string forty[3];
    const char* next[] = {"b.txt", "c.txt", "d.txt"};
    for (int f = 0; f < 3; ++f)
        for (int k = 0; k < 40; ++k) forty[f] += "#include " + std::string(next[f]) + "\n";
    write("b.txt", forty[1]);
    write("c.txt", forty[2]);
    write("d.txt", "SKIP = 5\n");
    // Hides the per-file counts; the "successfully opened" lines counted below are still printed.
    hideOutput = true;
    const std::string out = readContent(forty[0] + "FT = 100\n");
    EXPECT_EQ(occurrences(out, "successfully opened"), 1000u) << "the top-level file and 999 includes";
    ASSERT_EQ(settingsReaderErrors.size(), 1u) << "one message, not one per skipped include";
    EXPECT_NE(settingsReaderErrors[0].find("more than 1000 settings files read"), std::string::npos)
        << settingsReaderErrors[0];
    EXPECT_EQ(ft, 100.0) << "the lines of the files being read are still applied";
}

// #k names argv[k + 3], since the program, the settings file, the output name and the run mode
// take places 0 to 3. So #1 is extra[0] and #-3 reaches back to argv[0].
TEST_F(SettingsReader, ArgumentReferencesTakeTheArgumentsAfterTheRunMode)
{
    struct Row {
        const char* line;
        std::vector<std::string> extra;
        std::function<bool()> effect;
        const char* why;
    } rows[] = {
        {"FT = #1", {"5000"}, [] { return ft == 5000.0; }, "first argument after the run mode"},
        {"X0_File = #2", {"a", "b"}, [] { return x0filename == "b"; }, "second"},
        {"X0_File = #0", {}, [] { return x0filename == "cell"; }, "#0 is the run mode"},
        {"X0_File = #-3", {}, [] { return x0filename == "virelo"; }, "#-3 is the program name"},
        {"X0_File = #1.9", {"a", "b"}, [] { return x0filename == "a"; }, "truncated toward zero"},
        {"X0_File = #abc", {}, [] { return x0filename == "cell"; }, "not a number reads 0"},
        {"X0_File = #1", {" padded "}, [] { return x0filename == " padded "; }, "the argument is not trimmed"},
        {"X0_File = #ASK2", {}, [] { return x0filename == "cell"; }, "not the question word: reads 0"},
    };
    for (const Row& r : rows) {
        fresh();
        readContent(std::string(r.line) + "\n", r.extra);
        EXPECT_TRUE(r.effect()) << "[" << r.line << "]: " << r.why << " (x0filename = " << x0filename << ")";
        EXPECT_TRUE(settingsReaderErrors.empty()) << r.line;
    }
}

TEST_F(SettingsReader, IncludedFilesSeeTheSameCommandLine)
{
    write("inc.txt", "FT = #1\n");
    readContent("#include inc.txt\n", {"4000"});
    EXPECT_EQ(ft, 4000.0);
}

// The rows miss on both sides: "#2" with one extra argument asks for argv[5] where the last is
// argv[4], and "#-4" asks for place -1. 1e30 fits in no int, so the range has to be settled before
// the number is used as an index. The message quotes the key as written, hence "bcl" in small
// letters.
TEST_F(SettingsReader, MissingArgumentForASettingsKeyIsAnErrorAndLeavesTheValue)
{
    struct Row {
        const char* line;
        std::vector<std::string> extra;
        const char* key;
    } rows[] = {
        {"FT = #2", {"5000"}, "\"FT\""},
        {"bcl = #1", {}, "\"bcl\""},
        {"FT = #-4", {}, "\"FT\""},
        {"FT = #1e30", {}, "\"FT\""},
    };
    for (const Row& r : rows) {
        fresh();
        readContent(std::string(r.line) + "\n", r.extra);
        EXPECT_EQ(ft, 750000.0) << r.line;
        // Guards the "bcl" row: the failed reference must not leave a list behind.
        EXPECT_EQ(nrOfBCLs, 0) << r.line;
        ASSERT_EQ(settingsReaderErrors.size(), 1u) << r.line;
        const std::string& e = settingsReaderErrors[0];
        EXPECT_NE(e.find(r.key), std::string::npos) << e;
        EXPECT_NE(e.find("s.txt"), std::string::npos) << e;
        // The reader only collects the error; checkSettings() has to pass it on unchanged among
        // its own problems.
        const std::vector<std::string> problems = checkSettings(false);
        EXPECT_NE(std::find(problems.begin(), problems.end(), e), problems.end()) << "the check reports it";
    }
    fresh();
    readContent("FT = #2\n", {"5000"});
    EXPECT_NE(settingsReaderErrors.at(0).find("#2, which is not on the command line"), std::string::npos)
        << settingsReaderErrors.at(0);
    EXPECT_NE(settingsReaderErrors.at(0).find("1 argument follows it"), std::string::npos) << settingsReaderErrors.at(0);
}

// "# 2 cells" has no =, so the whole line is also the value, and it looks like a reference to
// argument 2. Since the key matches nothing, the absent argument must not become an error; this
// lets notes begin with "#".
TEST_F(SettingsReader, MissingArgumentOnALineThatIsNoSettingsKeyIsHarmless)
{
    const std::string out = readContent("# 2 cells\nFoo = #7\n");
    EXPECT_TRUE(settingsReaderErrors.empty());
    EXPECT_NE(out.find("Processed 2 commands"), std::string::npos) << out;
}

// Both questions draw on one input stream: blanks and line ends before a word are skipped, the
// second question goes on where the first stopped, and "more" is left unread. The prompts end
// without a line feed, so they run together in the expected text.
TEST_F(SettingsReader, QuestionTakesOneWordFromTheInput)
{
    hideOutput = true;
    const std::string out = readContent("FT = #ASK\nX0_File = #ASK\n", {}, "  1234 \n  states.txt more");
    EXPECT_EQ(ft, 1234.0);
    EXPECT_EQ(x0filename, "states.txt");
    EXPECT_EQ(out,
              "File s.txt successfully opened\n"
              "User input value for key [FT] = "
              "User input value for key [X0_File] = ")
        << "the prompt is shown also when output is hidden";
}

TEST_F(SettingsReader, QuestionIsCaseSensitiveAndExact)
{
    readContent("X0_File = #ask\n", {}, "typed");
    EXPECT_EQ(x0filename, "cell") << "#ask is an argument reference (#0)";
}

// Input made only of blanks yields no word. Both lines go unanswered, but Foo is no settings key
// and so adds no error.
TEST_F(SettingsReader, UnansweredQuestionForASettingsKeyIsAnError)
{
    readContent("FT = #ASK\nFoo = #ASK\n", {}, "   ");
    EXPECT_EQ(ft, 750000.0) << "the pair is not applied";
    ASSERT_EQ(settingsReaderErrors.size(), 1u) << "only the settings key counts";
    EXPECT_NE(settingsReaderErrors[0].find("\"FT\""), std::string::npos) << settingsReaderErrors[0];
}

// Doubtful lines: one warning each on standard error, naming the file and the
// line, once the reading is done.  Each case is line 3 of a file (line 2 empty).
TEST_F(SettingsReader, DoubtfulLinesAreWarnedAboutWithFileAndLine)
{
    const struct {
        const char* line;
        const char* warning; // after "Warning in file s.txt, line 3: "; "" for none
    } cases[] = {
        {"Ouptut_APD = True", "unknown key \"Ouptut_APD\" ignored; did you mean Output_APD?"},
        {"output_apd = True", ""},
        {"DTMAX = 0.1", "unknown key \"DTMAX\" ignored; did you mean DT_MAX?"},
        {"Bogus = 1", "unknown key \"Bogus\" ignored"},
        {"BCL = 1OOO", "key \"BCL\": \"1OOO\" has text after the number; read as 1"},
        {"BCL = 1000, 500", ""},
        {"BCL = 1000,,250", "key \"BCL\": empty list element in \"1000,,250\"; read as 0"},
        {"K_o = abc", "key \"K_o\": \"abc\" is no number; read as 0"},
        {"K_o =", "key \"K_o\": an empty value; read as 0"},
        {"N_Segments = 20.9", "key \"N_Segments\": \"20.9\" is not a whole number; read as 20"},
        {"N_Segments = 1e2", ""},
        {"IKrB = 0,5", "key \"IKrB\" takes one value, but \"0,5\" is a list; read as 0"},
        {"IKrB = -0.5", ""},
        {"hideOutput = yes", "key \"hideOutput\": \"yes\" is neither True nor False; read as False"},
        {"hideOutput = FALSE", ""},
        {"cellType = epi", ""},
        {"cellType = AF", "key \"cellType\": \"AF\" is no number; read as 0"},
        {"RyRModelType = markov",
         "key \"RyRModelType\": \"markov\" names no release model (2, Det, Markov, Markov_Det; 3, Stoch, "
         "Markov_Stoch); left at 2"},
        {"RyR_State_Levels = 0,1,0,0;5,x,5,5", "key \"RyR_State_Levels\": \"x\" is no number; read as 0"},
        {"RyR_State_Indices = 0-4;10,12", ""},
        {"X0_File = states 1.txt", ""},
        {"FT = #1", ""},  // the argument 5000
        {"SKIP = #2", "key \"SKIP\": \"0.5ms\" has text after the number; read as 0.5"},
        // Notes: a "#" line, a line put out of use with "#", an indented "//", no key.
        {"# a note", ""},
        {"#BCL = 500", ""},
        {" // indented comment", ""},
        {"= 5", ""},
    };
    for (const auto& c : cases) {
        fresh();
        // The empty second line makes the expected number 3 prove that empty lines are counted for
        // position, though they don't count as commands.
        readContent(std::string("DT_MIN = 0.01\n\n") + c.line + "\n", {"5000", "0.5ms"});
        // An empty warning begins with the terminating zero and gives an empty expected text.
        // Comparing the whole of standard error then also catches a second or unwanted warning.
        const std::string expected =
            *c.warning ? std::string("Warning in file s.txt, line 3: ") + c.warning + "\n" : std::string();
        EXPECT_EQ(warnings_, expected) << c.line;
        EXPECT_TRUE(settingsReaderErrors.empty()) << c.line;
    }
}

TEST_F(SettingsReader, WarningsNameTheIncludedFileAndAreNotHidden)
{
    write("inc.txt", "hideOutput = True\n\nBCL = 1OOO\n");
    const std::string out = readContent("#include inc.txt\nFLEC = 0.5\nFlek = 1\n");
    EXPECT_EQ(warnings_,
              "Warning in file inc.txt, line 3: key \"BCL\": \"1OOO\" has text after the number; read as 1\n"
              "Warning in file s.txt, line 3: unknown key \"Flek\" ignored; did you mean Flec?\n");
    EXPECT_EQ(out.find("Warning"), std::string::npos) << "standard output carries no warnings";
}

// "Strict = True" anywhere (even after the doubtful lines, even in an include)
// turns every warning into a settings error; False keeps them warnings.
TEST_F(SettingsReader, StrictTurnsEveryWarningIntoASettingsError)
{
    const struct {
        const char* content;
        size_t errors;
    } cases[] = {
        {"Ouptut_APD = True\nIKrB = 0,5\nStrict = True\n", 2},
        {"#include strict.txt\nK_o = abc\n", 1},
        {"Strict = True\nBCL = 1000\n", 0},
        {"Strict = False\nK_o = abc\n", 0},
        {"Strict = True\nStrict = False\nK_o = abc\n", 0},
    };
    write("strict.txt", "strict = TRUE\n");
    for (const auto& c : cases) {
        fresh();
        readContent(c.content);
        ASSERT_EQ(settingsReaderErrors.size(), c.errors) << c.content;
        for (const std::string& e : settingsReaderErrors) {
            // A search with rfind from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(e.rfind("Settings error in file s.txt, line ", 0), 0u) << e;
            EXPECT_NE(e.find("(Strict = True)"), std::string::npos) << e;
        }
        // The doubtful lines must be reported once, as errors, and not a second time as warnings.
        if (c.errors > 0) {
            EXPECT_EQ(warnings_, "") << c.content;
        }
    }
}

// Both files hold the same keys and differ only in the Strict line, so the change in exit status
// from 0 to 2 comes from it alone. FT is written with two letters O and reads as 1. The result
// file carries the output name and the BCL, as in w_100_ms.txt; its absence for "s" shows that the
// strict run ended before writing it.
TEST(SettingsWarningsRun, StrictStopsTheRunBeforeAnyFileWhileWarningsLeaveItRunning)
{
    testsupport::TempDir dir;
    const std::string keys = "BCL = 100\nFT = 1OO\nhideOutput = True\nN_Segments = 2\nN_CaDomains = 2\n";
    dir.write("warn.txt", keys);
    dir.write("strict.txt", keys + "Strict = True\n");
    const testsupport::RunResult warned = testsupport::runVirelo(dir, "warn.txt w cell", "", true);
    EXPECT_EQ(warned.status, 0) << warned.output;
    EXPECT_NE(warned.output.find("Warning in file warn.txt, line 2: key \"FT\": \"1OO\" has text after the number; "
                                 "read as 1"),
              std::string::npos)
        << warned.output;
    EXPECT_TRUE(dir.exists("w_100_ms.txt"));
    const testsupport::RunResult strict = testsupport::runVirelo(dir, "strict.txt s cell");
    EXPECT_EQ(strict.status, 2) << strict.output;
    EXPECT_NE(strict.output.find("Settings error in file strict.txt, line 2: key \"FT\""), std::string::npos)
        << strict.output;
    EXPECT_FALSE(dir.exists("s_100_ms.txt"));
}

} // namespace
