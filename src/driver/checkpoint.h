#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/time_loop.h"

// Checkpoints of a long run: one file OUTPUT_BASE.checkpoint holding
// everything the rest of the run depends on, written atomically (a temporary
// file in the same folder, flushed and synced, renamed over the previous
// checkpoint, the folder synced), from which `virelo --resume FILE` continues
// so that the result files end byte for byte as those of the run never
// interrupted.  The layout is documented in docs/checkpoint_format.md.

// Format version written; files of a higher version are refused.
constexpr std::uint32_t kCheckpointFormat = 1;

// Where a result file stood when the checkpoint was written.
struct RecordedFile {
    // Which file of the run it is, so that a resumed run puts it back in place.
    enum Role : std::uint32_t { FinalStates = 0, SingleCell = 1, Apd = 2, Strand = 16 /* + slot 0 ... 8 */ };
    std::uint32_t role = 0;
    std::string name;         // as the run opened it (relative to the run's folder)
    std::uint64_t length = 0; // bytes, after flushing
    std::uint64_t device = 0, inode = 0;
    std::string tailDigest;   // SHA-256 of the last kTailBytes (or fewer) before `length`
};
constexpr std::uint64_t kTailBytes = 65536;

// The run's identity: what a resumed run must find unchanged.
struct CheckpointIdentity {
    std::string program;     // SHA-256 of the executable
    std::string commit;      // the source commit it was built from
    std::string mathLibrary; // the C library and its mathematics functions
    std::string folder;      // working folder of the run
    std::vector<std::string> arguments; // the command line after the program name
    std::string settingsDigest;         // settings files as read, with the extra arguments
    std::vector<std::string> answers;   // the "#ASK" answers, in order
    bool loadsX0 = false;
    std::string x0Digest; // of the initial-state file read with Load_X0 (empty: could not be read)
};

// The strand's part of the run between steps.
struct StrandCheckpoint {
    std::int32_t sizeX = 1, sizeY = 1;
    std::vector<double> previousVm;
    double E[5] = {0, 0, 0, 0, 0}; // pseudo-ECG sums of the last step
};

struct Checkpoint {
    std::uint32_t format = kCheckpointFormat;
    CheckpointIdentity identity;
    std::int32_t cycleIndex = 0; // entry of the cycle-length list that is running
    TimeLoopState loop;          // (stoppedBy is not kept)
    double proposedDt = 0;       // the global dt: the step proposed for the next step
    double currentBCL = 0;
    std::int32_t VC_Index = 0;
    // Timed interventions: positions in their schedules and the settings they change.
    std::int32_t RyRPo_index = 0, NCX_clamp_index = 0, Cao_index = 0, RyR_State_index = 0;
    double RyRPo_Clamp = 0, NCX_Clamp = 0, Ca_o = 0;
    std::vector<std::array<double, 4>> RyR_State_Clamp;
    std::vector<std::string> cellStates; // one block per cell (Virelo/checkpoint_state.h), in index order
    StrandCheckpoint strand;
    std::vector<RecordedFile> files;
};

// The checkpoint's bytes, and back.  decodeCheckpoint returns false with a
// reason when the bytes are not a checkpoint, are cut short, or come from a
// newer format.
std::string encodeCheckpoint(const Checkpoint& c);
bool decodeCheckpoint(const std::string& bytes, Checkpoint& c, std::string& why);

// Writes `bytes` to `path` through `path` + ".tmp" in the same folder:
// written, flushed, synced, renamed over `path`, then the folder synced.  On
// failure `path` is left as it was, the temporary file is removed, and `why`
// says what failed.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& why);

// Flushes `file` and records its length, device, inode and tail digest.
bool recordFile(std::FILE* file, const std::string& name, std::uint32_t role, RecordedFile& out);

// Whether the file on disk is the one recorded and holds the recorded bytes
// up to its recorded length (it may be longer); otherwise `why` says how it
// differs.
bool fileMatchesRecord(const RecordedFile& r, std::string& why);

// Identity of the running program: SHA-256 of its executable, the commit,
// the C library.
void programIdentity(std::string& program, std::string& commit, std::string& mathLibrary);

// Digest of the settings as read by the last parseSettingsFile together with
// the command-line arguments after the run mode (which "#N" values refer to).
std::string settingsDigest(int argc, char** argv);

// The checkpoint's name for an output base name.
inline std::string checkpointFileName(const std::string& baseName) { return baseName + ".checkpoint"; }
