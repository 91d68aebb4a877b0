/*
 * Runs the openssl command to make two self-signed CAs and leaf certificates signed by either, all
 * as files in one temporary directory. create() must succeed before issue(), because it sets the
 * directory and writes the CA files that signing reads. A failed command hands its captured output
 * back through the error string, and the destructor deletes the directory with all keys in it.
 */
#include "tests/router/test_certs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/router/lab_process.h"

namespace zv::routertest {
namespace {

// Tries fixed paths in order and ignores PATH; null means that none of them is executable.
const char* opensslProgram() {
    for (const char* path : {"/usr/bin/openssl", "/bin/openssl", "/usr/local/bin/openssl"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return nullptr;
}

// Requires that opensslProgram() finds a path, which create() checks first. The program goes in
// front of the arguments, so args[1] in the message is the subcommand, such as "req".
bool openssl(std::vector<std::string> args, std::string* error) {
    args.insert(args.begin(), opensslProgram());
    std::string output;
    if (runProgram(args, &output) != 0) {
        *error = "openssl " + args[1] + " failed: " + output;
        return false;
    }
    return true;
}

}  // namespace

bool TestCertificates::opensslAvailable() {
    return opensslProgram() != nullptr;
}

TestCertificates::~TestCertificates() {
    if (!dir_.empty()) {
        // The error_code overload reports a failed removal there instead of throwing, which would
        // end the process inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

// The stem becomes both file name and subject, so the two CAs differ in name as well as in key.
// With -nodes the key is unencrypted and no pass phrase is asked for.
bool TestCertificates::makeCa(const std::string& stem, std::string* error) {
    return openssl(
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", dir_ + "/" + stem + ".key", "-out", dir_ + "/" + stem + ".crt", "-days", "2",
         "-subj", "/CN=" + stem, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        error);
}

bool TestCertificates::create(std::string* error) {
    if (opensslProgram() == nullptr) {
        *error = "the openssl program is not installed";
        return false;
    }
    char pattern[] = "/tmp/zvipcd-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        *error = "mkdtemp failed";
        return false;
    }
    // Set before the CAs are made, so the destructor also cleans up when one of them fails. After
    // a failed mkdtemp it stays empty and nothing is removed.
    dir_ = pattern;
    // The routers of the lab may run as another user: they read the files.
    ::chmod(dir_.c_str(), 0755);
    return makeCa("ca", error) && makeCa("stranger-ca", error);
}

bool TestCertificates::issue(const std::string& file, const std::string& name, bool strangerCa,
                             std::string* error, const std::string& ip) {
    // File and certificate name are separate, so "alpha-stranger" can hold a certificate for
    // "alpha" that does not chain to the lab's CA.
    const std::string stem = dir_ + "/" + file;
    const std::string ca = dir_ + (strangerCa ? "/stranger-ca" : "/ca");
    {
        std::ofstream ext(stem + ".ext");
        ext << "basicConstraints=critical,CA:FALSE\n"
            << "keyUsage=critical,digitalSignature\n"
            << "extendedKeyUsage=serverAuth,clientAuth\n"
            << "subjectAltName=DNS:" << name << (ip.empty() ? "" : ",IP:" + ip) << "\n";
    }
    // The first run makes the key and the request, the second signs that request with the chosen
    // CA; the || skips signing when the request failed.
    if (!openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", stem + ".key", "-out", stem + ".csr", "-subj", "/CN=" + name},
                 error) ||
        !openssl(
            {"x509", "-req", "-in", stem + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
             "-CAcreateserial", "-out", stem + ".crt", "-days", "2", "-extfile", stem + ".ext"},
            error)) {
        return false;
    }
    ::chmod((stem + ".key").c_str(), 0600);
    return true;
}

}  // namespace zv::routertest
