// Where an output path leads, the temporary files through which a regular
// file is replaced whole, and the one moment at which a run's outputs take
// the place of the earlier files.
#pragma once

#include <csignal>
#include <string>

namespace so2w {

// How an output path is written.
struct OutputDestination {
    enum class Kind {
        // A regular file, named directly or through ordinary symbolic links,
        // or a path where nothing is yet: replaced whole through a temporary
        // file beside `path`, the end of the path's links.
        replace,
        // A descriptor of this process: "-" (standard output), or a path that
        // leads through a descriptor link of the process's own /proc entry
        // (/dev/stdout, /dev/fd/N, /proc/self/fd/N). Written through a
        // duplicate of `descriptor`, as it stands: at its offset, appending
        // when it appends, never truncated, renamed over or reopened.
        descriptor,
        // Anything else (a FIFO, a terminal, a device, a socket, a directory,
        // a path that cannot be examined): `path` opened for writing and
        // written in order; `append` for a descriptor link of another
        // process, which is not truncated.
        direct,
    };
    Kind kind = Kind::direct;
    std::string path;
    int descriptor = -1;
    bool append = false;
};

// Where output path `path` leads now.
OutputDestination output_destination(const std::string& path);

// Whether two output paths name one output: the same text, one regular file
// (directly or through links), or one path where nothing is yet.
bool same_output(const std::string& first, const std::string& second);

// A temporary file created beside `target` with a name of its own: the
// target's name, ".partial-" and six random letters and digits, created
// exclusively (O_EXCL) with mode 0666 less the umask. Until release() or
// destruction it is listed for remove_temporary_files(), and destruction
// removes it unless it has been put in place.
class TemporaryFile {
public:
    // Throws InputOutputError, its message prefixed by `label` ("<file>: ")
    // and followed by `suffix` (" (unit 100)" or nothing).
    TemporaryFile(const std::string& target, const std::string& label, const std::string& suffix);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int descriptor() const { return descriptor_; }
    const std::string& path() const { return path_; }
    // Closes the descriptor; returns 0 or the error number of the close.
    int close_descriptor() noexcept;
    // The file has been renamed into place: it is neither listed nor removed.
    void placed() noexcept;

private:
    std::string path_;
    int descriptor_ = -1;
    int slot_ = -1;  // its entry in the list for remove_temporary_files, or -1
    bool removable_ = true;
};

// For a program's signal handlers (async-signal-safe), in this order:
// stop_commits stops every later commit_outputs of the process, waits for
// one that is under way to end, and returns whether a temporary file had been
// put in place (TemporaryFile::placed); remove_temporary_files removes every
// temporary file listed. The library installs no handler.
bool stop_commits() noexcept;
void remove_temporary_files() noexcept;

// Held while outputs are renamed into place (ResultsWriter's
// commit_outputs): the process's stop signals (SIGINT, SIGTERM, SIGHUP) are
// held off this thread, and a handler that calls stop_commits on another
// waits until the guard is gone, so that it sees every output of a commit in
// place or none. Throws InputOutputError (its message prefixed by `label`)
// when stop_commits has been called already.
class CommitGuard {
public:
    explicit CommitGuard(const std::string& label);
    ~CommitGuard();
    CommitGuard(const CommitGuard&) = delete;
    CommitGuard& operator=(const CommitGuard&) = delete;

private:
    sigset_t saved_mask_;
};

}  // namespace so2w
