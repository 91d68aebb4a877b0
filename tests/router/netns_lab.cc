/*
 * Builds a star-shaped network by running the ip program: a hub namespace holds the bridge br0,
 * and a veth pair joins each system's eth0 to a port of that bridge. create() notes each namespace
 * as soon as it exists, so the destructor can also remove a half-built lab. available() has to
 * succeed first, because it checks for the program that ip() then runs.
 */
#include "tests/router/netns_lab.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "tests/router/lab_process.h"

namespace zv::routertest {
namespace {

// Keeps the names of labs in one process apart: process 4711 makes zvr-4711-0, then zvr-4711-1.
std::atomic<int> labSerial{0};

const char* ipProgram() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return nullptr;
}

// Namespaces of labs whose test process has ended without removing them
// (killed at its time-out): named zvr-PID-..., PID no longer running.
void removeAbandonedLabs() {
    std::error_code error;
    // With the error code, a missing /run/netns gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("zvr-", 0) != 0) {
            continue;
        }
        const long pid = std::strtol(name.c_str() + 4, nullptr, 10);
        // Signal 0 delivers nothing and only asks whether the process exists. EPERM would mean
        // that it does, so only ESRCH counts as gone. strtol stopped at the dash: zvr-4711-0-hub
        // gives 4711.
        if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
            std::string ignored;
            runProgram({ipProgram(), "netns", "delete", name}, &ignored);
        }
    }
}

}  // namespace

bool NetnsLab::available(std::string* why) {
    if (::geteuid() != 0) {
        *why = "network namespaces need root";
        return false;
    }
    if (ipProgram() == nullptr) {
        *why = "the ip program (iproute2) is not installed";
        return false;
    }
    removeAbandonedLabs();
    // Being root may not be enough, so a real lab of one system is tried; its destructor removes
    // it on return.
    NetnsLab probe;
    if (!probe.create(1, why)) {
        *why = "cannot make a network namespace: " + *why;
        return false;
    }
    return true;
}

NetnsLab::~NetnsLab() {
    std::string ignored;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        ip({"netns", "delete", *it}, &ignored);
    }
}

bool NetnsLab::ip(const std::vector<std::string>& args, std::string* error) {
    std::vector<std::string> argv{ipProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    if (runProgram(argv, &output) != 0) {
        *error = "ip";
        for (const std::string& a : args) {
            *error += " " + a;
        }
        *error += ": " + output;
        return false;
    }
    return true;
}

bool NetnsLab::create(size_t systems, std::string* error) {
    const std::string base =
        "zvr-" + std::to_string(::getpid()) + "-" + std::to_string(labSerial.fetch_add(1));
    hub_ = base + "-hub";
    if (!ip({"netns", "add", hub_}, error)) {
        return false;
    }
    made_.push_back(hub_);
    if (!ip({"-n", hub_, "link", "add", "br0", "type", "bridge"}, error) ||
        !ip({"-n", hub_, "link", "set", "br0", "up"}, error)) {
        return false;
    }
    for (size_t i = 0; i < systems; ++i) {
        const std::string name = base + "-" + std::to_string(i);
        if (!ip({"netns", "add", name}, error)) {
            return false;
        }
        made_.insert(made_.begin(), name);
        names_.push_back(name);
        const std::string port = "p" + std::to_string(i);
        // The peer end is created directly in the hub, where all ports share one namespace and so
        // need distinct names (p0, p1).
        if (!ip({"-n", name, "link", "set", "lo", "up"}, error) ||
            !ip({"-n", name, "link", "add", "eth0", "type", "veth", "peer", "name", port, "netns",
                 hub_},
                error) ||
            !ip({"-n", name, "addr", "add", address(i) + "/24", "dev", "eth0"}, error) ||
            !ip({"-n", name, "link", "set", "eth0", "up"}, error) ||
            !ip({"-n", hub_, "link", "set", port, "master", "br0"}, error) ||
            !ip({"-n", hub_, "link", "set", port, "up"}, error)) {
            return false;
        }
    }
    return true;
}

std::string NetnsLab::address(size_t system) const {
    return "10.77.0." + std::to_string(system + 1);
}

// Switches the hub's end, so the system's eth0 keeps its address and only loses its carrier.
bool NetnsLab::setLinkUp(size_t system, bool up) {
    std::string error;
    return ip({"-n", hub_, "link", "set", "p" + std::to_string(system), up ? "up" : "down"},
              &error);
}

}  // namespace zv::routertest
