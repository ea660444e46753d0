/*
 * Turns a Checkpoint into one block of bytes and back, puts such a block on disk, and collects the
 * facts by which a resumed run can tell whether its program, settings and result files are
 * unchanged. Encoding and decoding walk the same fields in the same order, with a SHA-256 digest
 * of all earlier bytes at the end. Result files are described by recordFile and compared with that
 * description by fileMatchesRecord, both through the same tail digest. Fallible functions return
 * false, and those taking `why` leave the reason there.
 */
#include "driver/checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include "Virelo/checkpoint_state.h"
#include "digest/sha256.h"
#include "driver/build_info.h"
#include "settings/settings_reader.h"

namespace {

// The first bytes of every checkpoint.
constexpr char kMagic[8] = {'V', 'I', 'R', 'E', 'L', 'O', 'C', 'K'};

void writeTexts(StateWriter& w, const std::vector<std::string>& v)
{
    // The count goes first because readTexts needs it to know how many entries follow.
    w.u64(v.size());
    for (const std::string& s : v) w.text(s);
}

std::vector<std::string> readTexts(StateReader& r)
{
    std::vector<std::string> v;
    const std::uint64_t n = r.u64();
    // The count comes from the file and is not yet verified by the digest, so it is bounded by the
    // bytes left, at eight per entry: with 80 bytes left, a count of 11 is refused. A failed
    // reader also ends the loop below.
    if (n > r.left() / 8) {
        r.fail();
        return v;
    }
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) v.push_back(r.text());
    return v;
}

// Reads errno at the moment of the call, so it must come before any other call that could change
// errno.
std::string systemError() { return std::strerror(errno); }

// Writes all of `bytes` to descriptor fd.
bool writeAll(int fd, const std::string& bytes)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        // A signal arriving before anything was written is no error; the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, otherwise the loop could spin without progress.
        if (n <= 0) return false;
        // A write may take only part: if 60 of 100 bytes went out, the next round starts at byte
        // 60 with 40 left.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// The order of the calls below is the file layout. decodeCheckpoint must read the same fields in
// the same order, and a change to either side has to be matched in the other.
std::string encodeCheckpoint(const Checkpoint& c)
{
    StateWriter w;
    // Appended raw, ahead of the format number, so that decodeCheckpoint can compare it before it
    // sets up a reader.
    w.bytes().append(kMagic, sizeof kMagic);
    w.u32(c.format);

    const CheckpointIdentity& id = c.identity;
    w.text(id.program);
    w.text(id.commit);
    w.text(id.mathLibrary);
    w.text(id.folder);
    writeTexts(w, id.arguments);
    w.text(id.settingsDigest);
    writeTexts(w, id.answers);
    w.u8(id.loadsX0 ? 1 : 0);
    w.text(id.x0Digest);

    w.i64(c.cycleIndex);
    const TimeLoopState& L = c.loop;
    w.f64(L.t);
    w.f64(L.tBeatStart);
    w.f64(L.tNextBeat);
    w.i64(L.beatCount);
    w.f64(L.tLastSave);
    w.i64(L.stepCount);
    w.u8(L.inS2Phase ? 1 : 0);
    w.f64(c.proposedDt);
    w.f64(c.currentBCL);
    w.i64(c.VC_Index);

    w.i64(c.RyRPo_index);
    w.i64(c.NCX_clamp_index);
    w.i64(c.Cao_index);
    w.i64(c.RyR_State_index);
    w.f64(c.RyRPo_Clamp);
    w.f64(c.NCX_Clamp);
    w.f64(c.Ca_o);
    w.u64(c.RyR_State_Clamp.size());
    for (const std::array<double, 4>& row : c.RyR_State_Clamp) w.f64s(row.data(), 4);

    w.i64(c.strand.sizeX);
    w.i64(c.strand.sizeY);
    w.u64(c.strand.previousVm.size());
    w.f64s(c.strand.previousVm.data(), c.strand.previousVm.size());
    w.f64s(c.strand.E, 5);

    // Every cell as a block of its own, so that parts of a strand kept by
    // different processes can be put together.
    w.u64(c.cellStates.size());
    for (const std::string& cell : c.cellStates) w.text(cell);

    w.u64(c.files.size());
    for (const RecordedFile& f : c.files) {
        w.u32(f.role);
        w.text(f.name);
        w.u64(f.length);
        w.u64(f.device);
        w.u64(f.inode);
        w.text(f.tailDigest);
    }

    // A digest of everything before it: a file damaged on disk is refused.
    const std::string digest = sha256Hex(w.bytes());
    w.text(digest);
    // The writer is local and finished with, so its buffer is moved out instead of copied.
    return std::move(w.bytes());
}

// Fills `c` while reading and verifies the digest last, so after a false return `c` may be partly
// overwritten and must not be used.
bool decodeCheckpoint(const std::string& bytes, Checkpoint& c, std::string& why)
{
    // The size is tested first so that memcmp stays inside the buffer; 8 bytes of magic and 4 of
    // format make 12 the minimum.
    if (bytes.size() < sizeof kMagic + 4 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        why = "not a checkpoint of this program";
        return false;
    }
    StateReader r(bytes.data() + sizeof kMagic, bytes.size() - sizeof kMagic);
    c.format = r.u32();
    // Checked before any other field is read, since the fields after the number of a newer format
    // may be laid out differently.
    if (c.format > kCheckpointFormat) {
        why = "written in checkpoint format " + std::to_string(c.format) + ", newer than the format " +
              std::to_string(kCheckpointFormat) + " this program reads";
        return false;
    }
    if (c.format < 1) {
        why = "checkpoint format " + std::to_string(c.format) + " is not known";
        return false;
    }

    CheckpointIdentity& id = c.identity;
    id.program = r.text();
    id.commit = r.text();
    id.mathLibrary = r.text();
    id.folder = r.text();
    id.arguments = readTexts(r);
    id.settingsDigest = r.text();
    id.answers = readTexts(r);
    id.loadsX0 = r.u8() != 0;
    id.x0Digest = r.text();

    c.cycleIndex = static_cast<std::int32_t>(r.i64());
    TimeLoopState& L = c.loop;
    L.t = r.f64();
    L.tBeatStart = r.f64();
    L.tNextBeat = r.f64();
    L.beatCount = static_cast<int>(r.i64());
    L.tLastSave = r.f64();
    L.stepCount = r.i64();
    L.inS2Phase = r.u8() != 0;
    c.proposedDt = r.f64();
    c.currentBCL = r.f64();
    c.VC_Index = static_cast<std::int32_t>(r.i64());

    c.RyRPo_index = static_cast<std::int32_t>(r.i64());
    c.NCX_clamp_index = static_cast<std::int32_t>(r.i64());
    c.Cao_index = static_cast<std::int32_t>(r.i64());
    c.RyR_State_index = static_cast<std::int32_t>(r.i64());
    c.RyRPo_Clamp = r.f64();
    c.NCX_Clamp = r.f64();
    c.Ca_o = r.f64();
    const std::uint64_t rows = r.u64();
    // A row is four doubles, 32 bytes, so 100 bytes left allow at most 3 rows. After a failure the
    // vector is sized to zero, and a damaged count cannot cause a huge allocation.
    if (rows > r.left() / 32) r.fail();
    c.RyR_State_Clamp.assign(r.ok() ? rows : 0, {});
    for (std::array<double, 4>& row : c.RyR_State_Clamp) r.f64s(row.data(), 4);

    c.strand.sizeX = static_cast<std::int32_t>(r.i64());
    c.strand.sizeY = static_cast<std::int32_t>(r.i64());
    const std::uint64_t nVm = r.u64();
    if (nVm > r.left() / 8) r.fail();
    c.strand.previousVm.assign(r.ok() ? nVm : 0, 0.0);
    r.f64s(c.strand.previousVm.data(), c.strand.previousVm.size());
    r.f64s(c.strand.E, 5);

    c.cellStates = readTexts(r);

    const std::uint64_t nFiles = r.u64();
    if (nFiles > r.left() / 8) r.fail();
    // Entries are appended below, so those of an earlier use of `c` have to go first.
    c.files.clear();
    for (std::uint64_t i = 0; i < nFiles && r.ok(); ++i) {
        RecordedFile f;
        f.role = r.u32();
        f.name = r.text();
        f.length = r.u64();
        f.device = r.u64();
        f.inode = r.u64();
        f.tailDigest = r.text();
        c.files.push_back(f);
    }

    // Taken before the digest is read, and counted from the start of `bytes`, magic included, just
    // as encodeCheckpoint hashed it: 1000 bytes with 72 left give 928 covered.
    const std::size_t covered = bytes.size() - r.left();
    const std::string digest = r.text();
    if (!r.ok()) {
        why = "the file is cut short";
        return false;
    }
    // Bytes after the digest are refused as well, as the digest does not cover them.
    if (r.left() != 0 || digest != sha256Hex(bytes.data(), covered)) {
        why = "the file is damaged (its digest does not match its content)";
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& why)
{
    const std::string temp = path + ".tmp";
    // O_TRUNC clears whatever an interrupted earlier attempt left under the temporary name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = temp + ": " + systemError();
        return false;
    }
    bool ok = writeAll(fd, bytes);
    if (!ok) why = temp + ": " + (errno != 0 ? systemError() : std::string("short write"));
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (ok && ::fsync(fd) != 0) {
        why = temp + ": " + systemError();
        ok = false;
    }
    // The descriptor is closed even after a failure, but `why` keeps the first reason.
    if (::close(fd) != 0 && ok) {
        why = temp + ": " + systemError();
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        why = "renaming " + temp + " to " + path + ": " + systemError();
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself is on disk only once the folder is.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare name such as run.checkpoint has an empty parent path, which stands for the current
    // folder.
    if (folder.empty()) folder = ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

namespace {

// Digest of the last kTailBytes (or fewer) of a file before byte `length`.
bool tailDigest(const std::string& name, std::uint64_t length, std::string& hex)
{
    // For a length of 100000 the tail is 65536 bytes from offset 34464; for 1000 it is the whole
    // file from 0. Taking the smaller value keeps the unsigned subtraction below from wrapping.
    const std::uint64_t tail = length < kTailBytes ? length : kTailBytes;
    return sha256OfFileRange(name, length - tail, tail, hex);
}

} // namespace

bool recordFile(std::FILE* file, const std::string& name, std::uint32_t role, RecordedFile& out)
{
    // Rows still in the stream's buffer would be missing from the size and the digest, hence the
    // flush first.
    if (file == nullptr || std::fflush(file) != 0) return false;
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0) return false;
    out.role = role;
    out.name = name;
    out.length = static_cast<std::uint64_t>(st.st_size);
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    // Size and inode come from the open stream, but the digest is read through `name`, which must
    // therefore resolve from the current folder.
    return tailDigest(name, out.length, out.tailDigest);
}

bool fileMatchesRecord(const RecordedFile& r, std::string& why)
{
    struct stat st;
    if (::stat(r.name.c_str(), &st) != 0) {
        why = "result file " + r.name + " is missing";
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_dev) != r.device || static_cast<std::uint64_t>(st.st_ino) != r.inode) {
        why = "result file " + r.name + " is another file than the one the run wrote (device or inode differ)";
        return false;
    }
    // Must precede the digest, whose range ends at the recorded length and has to exist in full.
    if (static_cast<std::uint64_t>(st.st_size) < r.length) {
        why = "result file " + r.name + " is shorter (" + std::to_string(st.st_size) + " bytes) than recorded (" +
              std::to_string(r.length) + " bytes)";
        return false;
    }
    std::string digest;
    // Hashes up to the recorded length, not the present end, so rows added after the checkpoint do
    // not matter.
    if (!tailDigest(r.name, r.length, digest)) {
        why = "result file " + r.name + " cannot be read";
        return false;
    }
    if (digest != r.tailDigest) {
        why = "result file " + r.name + " holds other content than the run wrote before byte " +
              std::to_string(r.length);
        return false;
    }
    return true;
}

void programIdentity(std::string& program, std::string& commit, std::string& mathLibrary)
{
    // The executable is hashed on the first call only; later calls reuse the result, or "unknown"
    // if it could not be read.
    static const std::string exe = [] {
        std::string hex;
        return sha256OfFile("/proc/self/exe", hex) ? hex : std::string("unknown");
    }();
    program = exe;
    commit = buildCommit();
    // The elementary functions come from SLEEF, sqrt and the rest from the C library.
    mathLibrary = mathsLibraryVersion();
#if defined(__GLIBC__)
    // This is the version of the library loaded at run time, so the same executable on a system
    // with another glibc gets a different identity.
    mathLibrary += std::string(", glibc ") + gnu_get_libc_version();
#endif
}

std::string settingsDigest(int argc, char** argv)
{
    // Every file as its name and the digest the reader took when it opened it.
    StateWriter w;
    // Uses the lists the settings reader has filled, so the settings must be parsed before this
    // call. Names and order count: the same files read in another order give another digest.
    w.u64(settingsFilesRead.size());
    for (std::size_t i = 0; i < settingsFilesRead.size(); ++i) {
        w.text(settingsFilesRead[i]);
        w.text(i < settingsFileDigests.size() ? settingsFileDigests[i] : std::string("unknown"));
    }
    std::vector<std::string> extra;
    // Arguments up to argv[3] stay out; with argc 6, argv[4] and argv[5] are added.
    for (int i = 4; i < argc; ++i) extra.push_back(argv[i]);
    writeTexts(w, extra);
    return sha256Hex(w.bytes());
}
