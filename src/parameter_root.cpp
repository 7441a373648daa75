/*
 * Keeps one process-wide root string behind a mutex; the first read freezes it, and any later
 * attempt to set it throws.
 */
#include "parameter_root.hpp"

#include <mutex>

#include "error.hpp"
#include "network.hpp"

namespace so2w {

namespace {

struct RootSetting {
    std::mutex mutex;
    std::string root = default_parameter_root;
    bool fixed = false;
};

RootSetting& setting()
{
    static RootSetting instance;
    return instance;
}

}  // namespace

const std::string& parameter_root()
{
    RootSetting& s = setting();
    const std::lock_guard lock(s.mutex);
    // Fixed under the lock that guards assignment, so the returned reference can be read after
    // unlocking: root no longer changes.
    s.fixed = true;
    return s.root;
}

void set_parameter_root(std::string root)
{
    RootSetting& s = setting();
    const std::lock_guard lock(s.mutex);
    if (s.fixed) throw Error("the parameter root cannot change once network parameters have been loaded");
    if (root.empty()) root = "./";
    if (root.back() != '/') root += '/';
    s.root = std::move(root);
}

}  // namespace so2w
