/*
 * Builds the one Library object while the library is being loaded and guards the values that may
 * change afterwards. A constant at namespace scope calls instance(), whose constructor reads the
 * environment and takes its starting policies from those settings. Later changes go through
 * atomics, or through nameLock_ for the system name.
 */
#include "messaging/library.h"

#include <cstdio>
#include <cstdlib>

#include "messaging/system_identity.h"

namespace zv::messaging {
namespace {

Settings settingsFromEnvironment() {
    std::vector<std::string> complaints;
    Settings settings =
        readSettings([](const char* name) { return std::getenv(name); }, &complaints);
    // Complaints about settings are only printed; loading goes on with the settings that
    // readSettings returned.
    for (const std::string& line : complaints) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    return settings;
}

// Settings are read when the library is loaded, not on first use.
[[maybe_unused]] const bool loadedAtStart = (Library::instance(), true);

}  // namespace

Library& Library::instance() {
    // Never destroyed: see the class comment.
    static Library* const library = new Library;
    return *library;
}

// Members are initialised in the order the class declares them, so settings_ must stay declared
// ahead of the members that read it.
Library::Library()
    : settings_(settingsFromEnvironment()),
      featureFlags_(settings_.featureFlags),
      globalTimeout_(settings_.timeoutMs ? static_cast<int64_t>(*settings_.timeoutMs) : -1),
      systemName_(settings_.systemName.empty() ? hostSystemName() : settings_.systemName) {
    if (settings_.faults.active()) {
        dice_ = std::make_unique<FaultDice>(settings_.faults);
    }
}

std::optional<uint32_t> Library::globalTimeout() const {
    // The 64-bit value has room for every 32-bit time-out as well as -1 for none.
    const int64_t value = globalTimeout_.load(std::memory_order_relaxed);
    if (value < 0) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

void Library::setGlobalTimeout(std::optional<uint32_t> timeoutMs) {
    globalTimeout_.store(timeoutMs ? static_cast<int64_t>(*timeoutMs) : -1);
}

std::string Library::systemName() const {
    LockGuard hold(nameLock_);
    return systemName_;
}

bool Library::setSystemName(const std::string& name) {
    if (!isUsableSystemName(name)) {
        return false;
    }
    LockGuard hold(nameLock_);
    systemName_ = name;
    return true;
}

}  // namespace zv::messaging
