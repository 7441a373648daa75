#include "output_paths.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/magic.h>
#include <optional>
#include <pthread.h>
#include <random>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "error.hpp"

namespace so2w {

namespace {

namespace fs = std::filesystem;

// The temporary files of the process, for signal handlers to remove: each
// slot is free, being filled, listed (its path complete), or taken by a
// handler.
enum : int { slot_free, slot_filling, slot_listed, slot_taken };
constexpr std::size_t slot_count = 16;
constexpr std::size_t slot_path_size = 4096;
struct Slot {
    std::atomic<int> state{slot_free};
    char path[slot_path_size];
};
std::array<Slot, slot_count> slots;
std::atomic<bool> stopping{false};      // stop_commits has been called
std::atomic<int> committing{0};         // CommitGuards alive
std::atomic<bool> anything_placed{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "used by signal handlers");

// Lists path; -1 when every slot is taken or the path is too long (the file
// is then removed by its owner alone).
int list_temporary_file(const std::string& path)
{
    if (path.size() >= slot_path_size) return -1;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        int expected = slot_free;
        if (!slots[i].state.compare_exchange_strong(expected, slot_filling)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(slot_listed);
        return static_cast<int>(i);
    }
    return -1;
}

void unlist_temporary_file(int slot) noexcept
{
    if (slot < 0) return;
    int expected = slot_listed;
    // A slot taken by a handler stays taken: the process is ending.
    slots[static_cast<std::size_t>(slot)].state.compare_exchange_strong(expected, slot_free);
}

std::string six_random_characters()
{
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string characters(6, ' ');
    for (char& c : characters) c = alphabet[pick(random)];
    return characters;
}

// The descriptor that a link named `name` in /proc directory `directory`
// stands for, when the directory is a descriptor directory of this process.
std::optional<int> own_descriptor(const fs::path& directory, const std::string& name)
{
    std::error_code error;
    const std::string canonical = fs::canonical(directory, error).string();
    if (error) return std::nullopt;
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
    if (!canonical.starts_with(own) || !canonical.ends_with("/fd")) return std::nullopt;
    const std::string_view rest = std::string_view(canonical).substr(own.size());
    if (rest != "fd" && !rest.starts_with("task/")) return std::nullopt;
    int descriptor = -1;
    const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
    if (failure != std::errc() || end != name.data() + name.size() || descriptor < 0) return std::nullopt;
    return descriptor;
}

// The file an output would write to, as device and inode, when there is one.
std::optional<std::pair<dev_t, ino_t>> identity(const OutputDestination& destination)
{
    struct stat status {};
    const int result = destination.kind == OutputDestination::Kind::descriptor
                           ? ::fstat(destination.descriptor, &status)
                           : ::stat(destination.path.c_str(), &status);
    if (result != 0) return std::nullopt;
    return std::pair{status.st_dev, status.st_ino};
}

}  // namespace

OutputDestination output_destination(const std::string& path)
{
    using Kind = OutputDestination::Kind;
    if (path == "-") return {Kind::descriptor, path, STDOUT_FILENO};
    std::string current = path;
    // Ordinary symbolic links are followed by hand, so that a link of /proc
    // (which the system follows to an open file, not to a name) is seen as such.
    for (int link = 0; link < 40; ++link) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0)
            return errno == ENOENT ? OutputDestination{Kind::replace, current} : OutputDestination{Kind::direct, current};
        if (S_ISREG(status.st_mode)) return {Kind::replace, current};
        if (!S_ISLNK(status.st_mode)) return {Kind::direct, current};
        const fs::path link_path(current);
        const fs::path directory = link_path.has_parent_path() ? link_path.parent_path() : fs::path(".");
        struct statfs file_system {};
        if (::statfs(directory.c_str(), &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC) {
            if (const auto own = own_descriptor(directory, link_path.filename().string()))
                return {Kind::descriptor, current, *own};
            return {Kind::direct, current, -1, true};
        }
        std::error_code error;
        const fs::path target = fs::read_symlink(link_path, error);
        if (error) return {Kind::direct, current};
        current = target.is_absolute() ? target.string() : (directory / target).string();
    }
    return {Kind::direct, current};  // a loop of links: opening it says so
}

bool same_output(const std::string& first, const std::string& second)
{
    if (first == second) return true;
    const OutputDestination a = output_destination(first);
    const OutputDestination b = output_destination(second);
    const auto identity_a = identity(a);
    const auto identity_b = identity(b);
    if (identity_a && identity_b) return *identity_a == *identity_b;
    if (identity_a || identity_b) return false;
    std::error_code error_a;
    std::error_code error_b;
    const fs::path path_a = fs::weakly_canonical(fs::absolute(a.path, error_a), error_a);
    const fs::path path_b = fs::weakly_canonical(fs::absolute(b.path, error_b), error_b);
    return !error_a && !error_b && path_a == path_b;
}

TemporaryFile::TemporaryFile(const std::string& target, const std::string& label, const std::string& suffix)
{
    // A name taken by another writer is tried again with other letters.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target + ".partial-" + six_random_characters();
        // Listed before it exists, so that a signal never leaves it behind.
        slot_ = list_temporary_file(name);
        if (stopping.load()) {
            unlist_temporary_file(slot_);
            throw InputOutputError(label + "stopped by a signal" + suffix);
        }
        descriptor_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (descriptor_ >= 0) {
            path_ = std::move(name);
            return;
        }
        const int cause = errno;
        unlist_temporary_file(slot_);
        slot_ = -1;
        if (cause != EEXIST)
            throw InputOutputError(label + "cannot create the temporary file " + name + ": " +
                                   system_error_description(cause) + suffix);
    }
    throw InputOutputError(label + "cannot create a temporary file beside it: every name tried is taken" + suffix);
}

TemporaryFile::~TemporaryFile()
{
    close_descriptor();
    if (removable_) ::unlink(path_.c_str());
    unlist_temporary_file(slot_);
}

int TemporaryFile::close_descriptor() noexcept
{
    if (descriptor_ < 0) return 0;
    const int result = ::close(descriptor_);
    descriptor_ = -1;
    return result == 0 ? 0 : errno;
}

void TemporaryFile::placed() noexcept
{
    removable_ = false;
    anything_placed.store(true);
    unlist_temporary_file(slot_);
    slot_ = -1;
}

bool stop_commits() noexcept
{
    stopping.store(true);
    // A commit on another thread takes some renames; this thread holds none
    // (CommitGuard keeps the stop signals off the committing thread).
    while (committing.load() > 0) {
    }
    return anything_placed.load();
}

void remove_temporary_files() noexcept
{
    for (Slot& slot : slots) {
        int expected = slot_listed;
        if (slot.state.compare_exchange_strong(expected, slot_taken)) ::unlink(slot.path);
    }
}

CommitGuard::CommitGuard(const std::string& label)
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, &saved_mask_);
    committing.fetch_add(1);
    if (stopping.load()) {
        committing.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
        throw InputOutputError(label + "stopped by a signal; nothing was put in place");
    }
}

CommitGuard::~CommitGuard()
{
    committing.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

}  // namespace so2w
