// Network namespaces that a router test makes for itself: one per "system",
// each with its loopback up and one veth link into a bridge that lives in a
// further namespace of the lab. Addresses are 10.77.0.N/24 and exist only
// inside the lab's namespaces, so two labs never see each other and nothing
// leaves the machine. The destructor removes every namespace it made (and
// with them their links and processes' sockets).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zv::routertest {

class NetnsLab {
  public:
    NetnsLab() = default;
    ~NetnsLab();
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    // Whether this process may make namespaces (root and `ip netns`); *why
    // says what is missing. Removes first the namespaces of labs whose test
    // process ended without removing them.
    static bool available(std::string* why);

    bool create(size_t systems, std::string* error);

    const std::string& netns(size_t system) const { return names_[system]; }
    std::string address(size_t system) const;

    // Takes a system off the bridge and back (its link goes down or up).
    bool setLinkUp(size_t system, bool up);

  private:
    bool ip(const std::vector<std::string>& args, std::string* error);

    std::string hub_;
    std::vector<std::string> names_;
    std::vector<std::string> made_;  // to remove, hub last
};

}  // namespace zv::routertest
