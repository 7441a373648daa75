#include "network_loading.hpp"

#include <deque>
#include <filesystem>
#include <mutex>

#include "error.hpp"
#include "network.hpp"

namespace so2w {

namespace {

struct RootSetting {
    std::mutex mutex;
    // Every root chosen, the one in use last. None is ever dropped, so that
    // the references parameter_root handed out stay valid when the root
    // changes (a deque keeps its elements in place as it grows).
    std::deque<std::string> roots{default_parameter_root};
    // The first set loaded from the root, which fixed it; null while the
    // root may change.
    const NetworkLimits* first_loaded = nullptr;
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
    return s.roots.back();
}

std::string absolute_directory(const std::string& directory)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(directory, error);
    std::string text = error ? directory : absolute.lexically_normal().string();
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

void set_parameter_root(std::string root)
{
    RootSetting& s = setting();
    const std::lock_guard lock(s.mutex);
    if (s.first_loaded != nullptr)
        throw Error("the parameter root cannot change once network parameters have been loaded (" +
                    std::string(s.first_loaded->name) + " was loaded from " + s.roots.back() + ")");
    if (root.empty()) root = "./";
    if (root.back() != '/') root += '/';
    if (root != s.roots.back()) s.roots.push_back(std::move(root));
}

namespace {

// Loads the set from the root in use and fixes the root; the caller holds
// the root's lock.
void load_under_lock(RootSetting& s, NetworkSet& set)
{
    load_network_set(set, s.roots.back());
    if (s.first_loaded == nullptr) s.first_loaded = &set.limits;
}

}  // namespace

void load_from_parameter_root(NetworkSet& set)
{
    RootSetting& s = setting();
    const std::lock_guard lock(s.mutex);
    load_under_lock(s, set);
}

void ensure_loaded(NetworkSet& set)
{
    if (set.loaded()) return;
    // The root's own lock serialises the loads, so that no second lock can
    // be taken in the other order.
    RootSetting& s = setting();
    const std::lock_guard lock(s.mutex);
    if (!set.loaded()) load_under_lock(s, set);
}

}  // namespace so2w
