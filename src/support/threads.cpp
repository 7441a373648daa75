#include "threads.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "error.hpp"
#include "floating_point_mode.hpp"

namespace so2w {

unsigned available_cpus()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
}

unsigned parse_thread_count(std::string_view value)
{
    unsigned count = 0;
    const char* const end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, count);
    if (value.empty() || error != std::errc{} || stop != end || count > max_thread_count)
        throw Error(std::string(thread_count_variable) + "=\"" + std::string(value) +
                    "\": not a whole number of threads from 0 (every CPU) to " + std::to_string(max_thread_count));
    return count == 0 ? available_cpus() : count;
}

namespace {

// The count set by set_thread_count, 0 when none is.
std::atomic<unsigned> chosen_thread_count{0};

// The default count, from the environment read once: a count, or the error
// that its value makes.
struct DefaultThreadCount {
    unsigned count = 0;
    std::optional<Error> error;
};

DefaultThreadCount read_default_thread_count()
{
    DefaultThreadCount result;
    const char* const value = std::getenv(thread_count_variable);
    try {
        result.count = value != nullptr ? parse_thread_count(value) : available_cpus();
    } catch (const Error& error) {
        result.error = error;
    }
    return result;
}

}  // namespace

unsigned thread_count()
{
    if (const unsigned chosen = chosen_thread_count.load()) return chosen;
    static const DefaultThreadCount default_count = read_default_thread_count();
    if (default_count.error) throw *default_count.error;
    return default_count.count;
}

void set_thread_count(unsigned threads)
{
    if (threads > max_thread_count)
        throw Error("set_thread_count: " + std::to_string(threads) + " threads, more than the " +
                    std::to_string(max_thread_count) + " allowed");
    chosen_thread_count = threads;
}

unsigned threads_for_call(unsigned requested)
{
    if (requested > max_thread_count)
        throw Error(std::to_string(requested) + " threads asked for, more than the " +
                    std::to_string(max_thread_count) + " allowed");
    return requested == 0 ? thread_count() : requested;
}

struct TaskPool::State {
    std::mutex mutex;
    std::condition_variable started;   // a run began, or the pool stops
    std::condition_variable finished;  // a thread left the current run
    std::function<void(std::size_t)> task;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::size_t run = 0;       // number of the current run
    unsigned working = 0;      // pool threads still in the current run
    bool stop = false;
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    unsigned mode = 0;
};

namespace {

bool address_space_is_limited()
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// Address space set aside: one mapping without access, which takes no memory
// but counts against the limit on address space. Unmapped when destroyed.
class SetAside {
public:
    SetAside() = default;
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;
    ~SetAside()
    {
        if (size_ > 0) ::munmap(start_, size_);
    }

    // Sets `bytes` more aside; false, with nothing more set aside, when they
    // cannot be had.
    bool grow(std::size_t bytes)
    {
        if (bytes == 0) return true;
        if (bytes > static_cast<std::size_t>(-1) - size_) return false;
        void* const grown = size_ == 0
                                ? ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                : ::mremap(start_, size_, size_ + bytes, MREMAP_MAYMOVE);
        if (grown == MAP_FAILED) return false;
        start_ = grown;
        size_ += bytes;
        return true;
    }

private:
    void* start_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

TaskPool::TaskPool(unsigned threads, const ThreadMemory& memory) : state_(std::make_unique<State>())
{
    state_->mode = floating_point_mode();
    // Where the system refuses a thread (a limit on processes or on address
    // space), or the memory a thread is to have cannot be set aside, the
    // pool works with those it started, the caller at least.
    // Without a limit on address space there is nothing to set aside for:
    // the threads' allocator arenas reserve more than their storage anyway.
    const bool set_aside = memory && address_space_is_limited();
    // The calling thread's stack, when it is the process's first thread,
    // grows into the limited address space too, and a refusal there is
    // fatal; what each thread allocates costs it a little more (the
    // allocator's headers, whole pages for what it maps on its own).
    constexpr std::size_t caller_stack_room = std::size_t{1} << 20;
    constexpr std::size_t allocator_room = std::size_t{64} << 10;
    SetAside held;  // given back when the threads have started
    try {
        if (set_aside && !held.grow(caller_stack_room + allocator_room + memory(0))) return;
        workers_.reserve(std::max(threads, 1u) - 1);
        for (unsigned i = 1; i < std::max(threads, 1u); ++i) {
            if (set_aside && !held.grow(allocator_room + memory(i))) break;
            workers_.emplace_back([this] { work(); });
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

unsigned TaskPool::threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

TaskPool::~TaskPool() { stop_workers(); }

void TaskPool::stop_workers() noexcept
{
    {
        const std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->started.notify_all();
    for (std::thread& worker : workers_)
        if (worker.joinable()) worker.join();
    workers_.clear();
}

void TaskPool::take_tasks()
{
    State& s = *state_;
    try {
        for (std::size_t t; !s.failed.load(std::memory_order_relaxed) && (t = s.next.fetch_add(1)) < s.count;)
            s.task(t);
    } catch (...) {
        const std::lock_guard lock(s.mutex);
        if (!s.failure) s.failure = std::current_exception();
        s.failed = true;
    }
}

void TaskPool::work()
{
    State& s = *state_;
    set_floating_point_mode(s.mode);
    std::size_t done = 0;  // the last run this thread took part in
    for (;;) {
        {
            std::unique_lock lock(s.mutex);
            s.started.wait(lock, [&] { return s.stop || s.run != done; });
            if (s.stop) return;
            done = s.run;
        }
        take_tasks();
        {
            const std::lock_guard lock(s.mutex);
            --s.working;
        }
        s.finished.notify_one();
    }
}

void TaskPool::run(std::size_t count, std::function<void(std::size_t task)> task)
{
    start(count, std::move(task));
    wait();
}

void TaskPool::start(std::size_t count, std::function<void(std::size_t task)> task)
{
    State& s = *state_;
    {
        const std::lock_guard lock(s.mutex);
        s.task = std::move(task);
        s.count = count;
        s.next = 0;
        s.failed = false;
        s.failure = nullptr;
        s.working = static_cast<unsigned>(workers_.size());
        ++s.run;
    }
    s.started.notify_all();
}

void TaskPool::wait()
{
    State& s = *state_;
    take_tasks();
    std::unique_lock lock(s.mutex);
    s.finished.wait(lock, [&] { return s.working == 0; });
    if (s.failure) std::rethrow_exception(s.failure);
}

void run_tasks(std::size_t count, unsigned threads, const std::function<void(std::size_t task)>& task)
{
    TaskPool pool(static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), std::max<std::size_t>(count, 1))));
    pool.run(count, task);
}

}  // namespace so2w
