/*
 * Opens result files in two stages so that no contents are cut before the lock has been tried:
 * lockResultFile yields an open descriptor, and startWriting truncates it and turns it into a
 * stream. openResultFileSet runs the first stage over a whole set before the second begins. A
 * LockedFile owns its descriptor while fd is not negative; startWriting and releaseUnwritten both
 * set it to -1, so a later call on the same record does nothing.
 */
#include "driver/result_file_lock.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isRegular(int fd)
{
    struct stat st = {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Open for writing, no truncation; created (mode 0666 before the umask) when missing.
int openForWriting(const std::string& name, bool& created)
{
    created = false;
    // O_EXCL tells whether this call created the file, which releaseUnwritten relies on before
    // deleting it. If the file appears between the two opens, the next attempt opens it as an
    // existing one; the limit of three ends a race in which it keeps appearing and vanishing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            created = true;
            return fd;
        }
        if (errno != EEXIST) return -1; // else created by someone else meanwhile: open it
    }
    return -1;
}

int tryLock(int fd)
{
    int r;
    // Repeated only when a signal interrupted the call; a lock held elsewhere is reported at once.
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

} // namespace

LockOutcome lockResultFile(const std::string& name, LockedFile& file, int* error)
{
    file = LockedFile();
    file.name = name;
    bool created = false;
    const int fd = openForWriting(name, created);
    if (fd < 0) {
        if (error) *error = errno;
        return LockOutcome::OpenFailed;
    }
    file.fd = fd;
    file.created = created;
    if (!isRegular(fd)) return LockOutcome::Locked;
    const int e = tryLock(fd);
    if (e == 0) return LockOutcome::Locked;
    if (e == EWOULDBLOCK || e == EAGAIN) {
        ::close(fd);
        file.fd = -1;
        return LockOutcome::Busy;
    }
    // ENOLCK, ENOSYS, EOPNOTSUPP (a file system without locks) and anything else:
    // written without a lock, said once per run.
    static bool warned = false;
    if (!warned) {
        warned = true;
        std::cerr << "Warning: result file " << name << " cannot be locked (" << std::strerror(e)
                  << "); another run writing the same files at the same time would not be noticed" << std::endl;
    }
    return LockOutcome::Locked;
}

FILE* startWriting(LockedFile& file, long long length, bool binary)
{
    if (file.fd < 0) return nullptr;
    const int fd = file.fd;
    file.fd = -1;
    if (isRegular(fd)) {
        // Truncating does not move the file position: with 4096 bytes kept, writing would
        // otherwise begin at 0 and overwrite them.
        if (::ftruncate(fd, static_cast<off_t>(length)) != 0 ||
            ::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0) {
            ::close(fd);
            return nullptr;
        }
    }
    // Unlike fopen, fdopen with "w" does not truncate, so the kept bytes survive.
    FILE* f = ::fdopen(fd, binary ? "wb" : "w");
    if (f == nullptr) ::close(fd);
    return f;
}

void releaseUnwritten(LockedFile& file)
{
    if (file.fd < 0) return;
    if (file.created) ::unlink(file.name.c_str()); // still locked: nobody else wrote to it
    ::close(file.fd);
    file.fd = -1;
}

bool lockedByAnotherRun(const std::string& name)
{
    // Without O_NONBLOCK, opening a named pipe for reading would wait until a writer appears.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool busy = false;
    if (isRegular(fd)) {
        const int e = tryLock(fd);
        busy = e == EWOULDBLOCK || e == EAGAIN;
    }
    ::close(fd); // releases the lock if it was taken
    return busy;
}

FileSetResult openResultFileSet(std::vector<PlannedFile>& files)
{
    FileSetResult result;
    std::vector<LockedFile> locked(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const LockOutcome o = lockResultFile(files[i].name, locked[i]);
        if (o == LockOutcome::Locked) continue;
        // Being optional excuses only a failed open; a busy optional file still refuses the whole
        // set.
        if (o == LockOutcome::OpenFailed && files[i].optional) {
            result.optionalFailed.push_back(files[i].name);
            continue;
        }
        result.ok = false;
        result.busy = o == LockOutcome::Busy;
        result.failedName = files[i].name;
        // Entry i holds no descriptor at this point, so only those before it are given up; skipped
        // optional files have fd -1 and are passed over.
        for (std::size_t j = 0; j < i; ++j) releaseUnwritten(locked[j]);
        return result;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (locked[i].fd < 0) continue; // an optional file that could not be opened
        FILE* f = startWriting(locked[i], files[i].keepLength, files[i].binary);
        if (f == nullptr) {
            if (files[i].optional) {
                result.optionalFailed.push_back(files[i].name);
                continue;
            }
            // Truncation failed (rare): the files before it are already open.
            result.ok = false;
            result.failedName = files[i].name;
            for (std::size_t j = i + 1; j < files.size(); ++j) releaseUnwritten(locked[j]);
            return result;
        }
        *files[i].target = f;
    }
    return result;
}
