// The checkpoint file: its encoding, its atomic write, and the records of the
// result files a resumed run checks before it continues them.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "driver/checkpoint.h"
#include "test_support.h"

namespace {

// Tests the checkpoint code at three levels: the encoded bytes in memory, the replacement of the
// file on disk, and the records of result files. One filled-in Checkpoint serves the round trip
// and, once its encoded bytes are altered, most of the refused inputs. The write and record tests
// each work on real files in a temporary folder of their own. Refusals are recognised by a
// fragment of the reason text the calls fill in, so rewording those messages means changing the
// fragments here.
Checkpoint sampleCheckpoint()
{
    Checkpoint c;
    c.identity.program = "exe";
    c.identity.commit = "abc";
    c.identity.mathLibrary = "glibc 2.36";
    c.identity.folder = "/runs/a";
    c.identity.arguments = {"s.txt", "run", "strand", "7"};
    c.identity.settingsDigest = "d1";
    c.identity.answers = {"1000", "True"};
    c.identity.loadsX0 = true;
    c.identity.x0Digest = "d2";
    c.cycleIndex = 1;
    c.loop.t = 1234.5625;
    c.loop.tBeatStart = 1200;
    c.loop.tNextBeat = 1600;
    c.loop.beatCount = 4;
    c.loop.tLastSave = 1234.0;
    c.loop.stepCount = 98765;
    c.loop.inS2Phase = true;
    c.proposedDt = 0.0123;
    c.currentBCL = 400;
    // Adjacent indices differ (2, 1, 2, 3, 4), so two neighbours exchanged in decoding would show
    // up when the result is encoded again.
    c.VC_Index = 2;
    c.RyRPo_index = 1;
    c.NCX_clamp_index = 2;
    c.Cao_index = 3;
    c.RyR_State_index = 4;
    c.RyRPo_Clamp = 0.25;
    c.NCX_Clamp = -10;
    c.Ca_o = 0.9;
    c.RyR_State_Clamp = {{0, 220, 0, 0}, {-1, -1, -1, -1}};
    // The explicit length of 7 keeps the leading NUL; built from the pointer alone, the string
    // would end there and be empty. Cell states are binary, so the encoding must not treat NUL as
    // an end.
    c.cellStates = {std::string("\0\1cell0", 7), "cell1"};
    c.strand.sizeX = 2;
    c.strand.sizeY = 1;
    c.strand.previousVm = {-80.5, -79.25};
    c.strand.E[4] = 3.5;
    RecordedFile f;
    f.role = RecordedFile::Strand + 1;
    f.name = "run_1000_ECG.txt";
    f.length = 4096;
    f.device = 2049;
    f.inode = 123456;
    f.tailDigest = "d3";
    c.files = {f};
    return c;
}

TEST(Checkpoint, EncodedCheckpointDecodesToTheSameValues)
{
    const Checkpoint c = sampleCheckpoint();
    const std::string bytes = encodeCheckpoint(c);
    Checkpoint d;
    std::string why;
    ASSERT_TRUE(decodeCheckpoint(bytes, d, why)) << why;
    // Comparing the re-encoded bytes needs no equality operator on Checkpoint: an encoded value
    // lost in decoding would return as its default and change them. The direct comparisons below
    // tie selected fields to their original values.
    EXPECT_EQ(encodeCheckpoint(d), bytes) << "every field comes back";
    EXPECT_EQ(d.identity.arguments, c.identity.arguments);
    EXPECT_EQ(d.loop.t, 1234.5625);
    EXPECT_EQ(d.loop.stepCount, 98765);
    EXPECT_TRUE(d.loop.inS2Phase);
    EXPECT_EQ(d.RyR_State_Clamp[0][1], 220);
    EXPECT_EQ(d.cellStates[0], c.cellStates[0]);
    ASSERT_EQ(d.files.size(), 1u);
    EXPECT_EQ(d.files[0].inode, 123456u);
}

TEST(Checkpoint, RefusesNewerFormatsDamageAndOtherFiles)
{
    const std::string good = encodeCheckpoint(sampleCheckpoint());
    std::string newer = good;
    newer[8] = static_cast<char>(kCheckpointFormat + 1); // the format number follows the 8 magic bytes
    std::string damaged = good;
    // XOR with a nonzero mask changes the byte whatever it held, for example 0x41 becomes 0x61;
    // assigning a fixed value could leave it as it was.
    damaged[good.size() / 2] ^= 0x20;
    // Each input must give its own reason, not just a failure. The settings text has 13 bytes,
    // more than the 8 of the magic, and must be called foreign rather than cut short.
    const struct {
        std::string bytes;
        const char* reason;
        const char* why;
    } cases[] = {
        {newer, "newer than the format", "a checkpoint of a later program version"},
        {damaged, "damaged", "one flipped byte in the middle"},
        {good.substr(0, good.size() - 40), "cut short", "a file cut off (disk full while copying)"},
        {"settings = 1\n", "not a checkpoint", "another file given by mistake"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Checkpoint d;
        std::string why;
        EXPECT_FALSE(decodeCheckpoint(c.bytes, d, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(Checkpoint, FailedWriteKeepsThePreviousCheckpoint)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("run.checkpoint");
    std::string why;
    ASSERT_TRUE(writeFileAtomically(path, "good checkpoint", why)) << why;
    EXPECT_EQ(dir.read("run.checkpoint"), "good checkpoint");

    // A file-size limit cuts the next write short, as a full disk would.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The size limit and the ignored signal stay in the child, so the test process and later tests
    // keep their own.
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG instead of ending the process
        const rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string reason;
        // The status is inverted: 0 means the write failed as expected. _exit skips the exit
        // handlers and stream flushing inherited from the test process.
        _exit(writeFileAtomically(path, std::string(100000, 'x'), reason) ? 1 : 0);
    }
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    // A child ended by a signal has no exit status, so this must hold before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << "the write reports its failure";
    EXPECT_EQ(dir.read("run.checkpoint"), "good checkpoint") << "the previous checkpoint is intact";
    EXPECT_FALSE(dir.exists("run.checkpoint.tmp")) << "no temporary file is left behind";

    // A temporary file that cannot be created fails the same way.
    std::filesystem::create_directory(dir.file("run.checkpoint.tmp"));
    // The folder takes the name the writer uses for its temporary file, the target path plus
    // ".tmp"; the two must stay in step.
    EXPECT_FALSE(writeFileAtomically(path, "newer", why));
    EXPECT_NE(why.find("run.checkpoint.tmp"), std::string::npos) << why;
    EXPECT_EQ(dir.read("run.checkpoint"), "good checkpoint");
}

TEST(Checkpoint, ResultFileMustBeTheRecordedOneWithItsRecordedBytes)
{
    testsupport::TempDir dir;
    const std::string content(70000, 'a'); // longer than the digested tail
    const auto recordOf = [&dir](const std::string& name) {
        // Append mode leaves the existing bytes in place, where "wb" would empty the file before
        // it is recorded.
        std::FILE* f = std::fopen(dir.file(name).c_str(), "ab");
        RecordedFile r;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // lambda returns the record.
        EXPECT_TRUE(recordFile(f, dir.file(name), RecordedFile::SingleCell, r));
        std::fclose(f);
        return r;
    };
    dir.write("rows.txt", content);
    const RecordedFile r = recordOf("rows.txt");
    EXPECT_EQ(r.length, content.size());

    const struct {
        // A plain function pointer accepts only lambdas without captures, hence the folder and
        // content passed as arguments.
        void (*change)(const testsupport::TempDir&, const std::string&);
        const char* reason; // empty: accepted
        const char* why;
    } cases[] = {
        {[](const testsupport::TempDir&, const std::string&) {}, "", "untouched"},
        {[](const testsupport::TempDir& d, const std::string& c) { d.write("rows.txt", c + "more rows"); }, "",
         "rows written after the checkpoint (cut off when the run resumes)"},
        {[](const testsupport::TempDir& d, const std::string&) { std::filesystem::remove(d.file("rows.txt")); },
         "missing", "deleted"},
        {[](const testsupport::TempDir& d, const std::string& c) { d.write("rows.txt", c.substr(0, 1000)); },
         "shorter", "truncated"},
        {[](const testsupport::TempDir& d, const std::string& c) {
             // The length stays 70000 and the file is rewritten in place, so the digest of the
             // tail has to reveal the change.
             d.write("rows.txt", c.substr(0, c.size() - 1) + "b");
         },
         "other content", "last byte before the recorded length changed"},
        {[](const testsupport::TempDir& d, const std::string& c) {
             // The copy is made while the original still exists, so the two have different inodes.
             // Deleting first could let the new file reuse the old number.
             d.write("copy.txt", c);
             std::filesystem::rename(d.file("copy.txt"), d.file("rows.txt"));
         },
         "another file", "replaced by a copy with the same bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Earlier cases delete, shorten or replace the file, so each one starts from fresh content
        // and a fresh record, taken before the change.
        dir.write("rows.txt", content);
        RecordedFile now = recordOf("rows.txt"); // the same file again: same inode
        now.device = r.device;
        c.change(dir, content);
        std::string why;
        // With rows appended the file has 70009 bytes against 70000 recorded and must still pass,
        // so the tail compared has to end at the recorded length, not at the end of the file.
        const bool accepted = fileMatchesRecord(now, why);
        if (std::string(c.reason).empty()) {
            EXPECT_TRUE(accepted) << why;
        } else {
            EXPECT_FALSE(accepted);
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        }
    }
}

} // namespace
