/*
 * Combines namespaces, certificates and processes into a lab whose systems are known by their
 * index in the list given to create(). That call comes first, as the others index the vectors it
 * fills. A test then usually writes a configuration, starts the router with it and adds nodes,
 * each process inside its system's namespace. The lab owns the routers, while a node belongs to
 * the caller. routers_ is the last member, so the router objects are destroyed before the
 * namespaces.
 */
#include "tests/router/router_lab.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>

namespace zv::routertest {

const std::string& RouterLab::unavailableReason() {
    // A static initialised by a lambda: the probing, which builds a trial namespace, runs on the
    // first call and later calls return the stored text.
    static const std::string reason = [] {
        std::string why;
        if (!NetnsLab::available(&why)) {
            return why;
        }
        if (!TestCertificates::opensslAvailable()) {
            return std::string("the openssl program is not installed");
        }
        return std::string();
    }();
    return reason;
}

std::string RouterLab::binary(const std::string& name) {
    // Without the variable the program is looked for in the current directory, as ./zvipcd.
    const char* dir = std::getenv("ZV_TEST_BIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

std::string RouterLab::testProgram(const std::string& name) {
    const char* dir = std::getenv("ZV_TEST_HELPER_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

bool RouterLab::create(const std::vector<std::string>& systems, std::string* error) {
    systems_ = systems;
    // Fills the slots with null pointers, which startRouter() and stopRouter() read as "no router
    // yet".
    routers_.resize(systems.size());
    if (!net_.create(systems.size(), error) || !certs_.create(error)) {
        return false;
    }
    for (const std::string& system : systems) {
        if (!certs_.issue(system, system, false, error)) {
            return false;
        }
    }
    return true;
}

std::string RouterLab::writeConfig(size_t system, const std::vector<size_t>& peers,
                                   const std::string& file, const std::string& extra) {
    const std::string cert = file.empty() ? systems_[system] : file;
    // Both names are in the path, so one system can have a configuration per certificate; writing
    // again with the same certificate replaces the file.
    const std::string path = certs_.directory() + "/" + systems_[system] + "-" + cert + ".conf";
    std::ofstream out(path);
    out << "# lab configuration of " << systems_[system] << "\n"
        << "system " << systems_[system] << "\n"
        << "listen " << net_.address(system) << " " << kRouterPort << "\n"
        << "certificate " << certs_.certificate(cert) << "\n"
        << "key " << certs_.key(cert) << "\n"
        << "ca " << certs_.caFile() << "\n"
        << "reconnect_min_ms 50\n"
        << "reconnect_max_ms 400\n";
    for (size_t peer : peers) {
        out << "peer " << systems_[peer] << " " << net_.address(peer) << " " << kRouterPort << "\n";
    }
    // Written as it is, so the caller supplies the line ends.
    out << extra;
    return path;
}

std::vector<std::string> RouterLab::systemEnvironment(size_t system) const {
    return {"WZVIPC_SYSTEM_NAME=" + systems_[system]};
}

LabProcess* RouterLab::startRouter(size_t system, const std::string& config, int runAs,
                                   const std::vector<std::string>& env) {
    if (routers_[system]) {
        stopRouter(system);
    }
    auto process = std::make_unique<LabProcess>();
    std::string error;
    if (!process->start(net_.netns(system), {binary("zvipcd"), "--config", config}, env, &error,
                        runAs)) {
        return nullptr;
    }
    // Destroys the previous process object, so pointers returned earlier for this system are no
    // longer valid. After a failed start the old object stays in place.
    routers_[system] = std::move(process);
    return routers_[system].get();
}

int RouterLab::stopRouter(size_t system) {
    if (!routers_[system]) {
        return -1;
    }
    routers_[system]->signal(SIGTERM);
    const int status = routers_[system]->wait();
    // The object is kept after the stop, so router() still returns it and its collected output can
    // be read.
    return status;
}

std::unique_ptr<LabProcess> RouterLab::startNode(size_t system, const std::string& node,
                                                 bool answer, const std::vector<std::string>& env) {
    auto process = std::make_unique<LabProcess>();
    std::vector<std::string> argv{testProgram("router_lab_helper"), "node", node};
    if (answer) {
        argv.push_back("answer");
    }
    std::vector<std::string> environment = systemEnvironment(system);
    environment.insert(environment.end(), env.begin(), env.end());
    std::string error;
    // Waiting for "ready" means the caller gets only a node that has reported itself started;
    // otherwise the result is null.
    if (!process->start(net_.netns(system), argv, environment, &error) ||
        !process->waitStdout("ready")) {
        return nullptr;
    }
    return process;
}

std::string RouterLab::status(size_t system, int runAs) {
    LabProcess process;
    std::string error;
    if (!process.start(net_.netns(system), {binary("zvipcd"), "--status"}, {}, &error, runAs)) {
        // A failed start returns its error text in place of the output, so callers see it as
        // ordinary text.
        return error;
    }
    process.closeInput();
    process.wait();
    std::string text;
    for (const std::string& line : process.stdoutLines()) {
        text += line + "\n";
    }
    for (const std::string& line : process.stderrLines()) {
        text += line + "\n";
    }
    return text;
}

}  // namespace zv::routertest
