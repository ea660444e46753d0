#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Advisory locks on result files, so that two runs writing the same files at
// the same time (two jobs started in one folder with the same OUTPUT_BASE)
// cannot interleave their rows.  A file is opened without truncating it,
// locked (flock, exclusive, non-blocking), and only then truncated: a run that
// finds a file locked by another run leaves it untouched.  The lock belongs
// to the open file and ends with it or with the process, so a killed run
// leaves no stale lock.  Only regular files are locked and truncated; devices
// and pipes (/dev/null, a named pipe) are written as they are.  Where the file
// system cannot lock (ENOLCK, ENOSYS, EOPNOTSUPP) the file is written
// unlocked after one warning on standard error.

// A result file opened and locked, not yet truncated.
struct LockedFile {
    int fd = -1;
    std::string name;
    bool created = false; // this run created it (it did not exist before)
};

enum class LockOutcome {
    Locked,     // locked by this run (or written unlocked where it cannot be locked)
    Busy,       // another run holds its lock: not touched
    OpenFailed, // it cannot be opened for writing (errno kept in `error`)
};

// Opens `name` for writing without truncating it (creating it if missing) and
// locks it.  On Busy or OpenFailed nothing is left open.
LockOutcome lockResultFile(const std::string& name, LockedFile& file, int* error = nullptr);

// Truncates a locked file to `length` bytes (0 for a fresh file; a resumed run
// passes the length it recorded), positions it at its end and hands it to a
// stdio stream, which owns it from then on (closing the stream releases the
// lock).  nullptr on failure (the file is closed).
FILE* startWriting(LockedFile& file, long long length, bool binary);

// Gives up a locked file without writing to it: closes it and, if this run
// created it, removes it again.
void releaseUnwritten(LockedFile& file);

// Whether another process holds the lock of an existing file (a check before
// a run; takes and releases the lock at once, writes nothing).
bool lockedByAnotherRun(const std::string& name);

// A result file opened together with the other files of its cycle length.
struct PlannedFile {
    std::string name;
    bool binary = false;
    FILE** target = nullptr; // receives the stream; stays nullptr when an optional file cannot be opened
    bool optional = false;   // the APD file: the run goes on without it
    long long keepLength = 0; // bytes kept when it is truncated (a resumed run keeps what it recorded)
};

struct FileSetResult {
    bool ok = true;
    bool busy = false;       // failedName is being written by another run
    std::string failedName;  // the file that failed (empty when ok)
    std::vector<std::string> optionalFailed; // optional files that could not be opened
};

// Opens a set of files: first every file is locked, none truncated; then all
// are truncated (to their keepLength) and handed to streams.  When a file that is not optional is
// busy or cannot be opened, every file of the set is given up again (files the
// call created are removed) and nothing has been truncated.
FileSetResult openResultFileSet(std::vector<PlannedFile>& files);
