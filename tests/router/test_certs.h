// Throw-away TLS material for the router tests, made with the openssl
// command at test time in a private temporary directory (removed by the
// destructor): two CAs (the lab's, and a stranger's) and leaf certificates
// for any name, each with its key (mode 0600).
#pragma once

#include <string>

namespace zv::routertest {

class TestCertificates {
  public:
    TestCertificates() = default;
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    static bool opensslAvailable();

    // Makes the directory and both CAs.
    bool create(std::string* error);

    // Issues `file`.crt and `file`.key for the DNS name `name` (and the IP
    // address `ip` when given), signed by the lab's CA or by the stranger's.
    bool issue(const std::string& file, const std::string& name, bool strangerCa,
               std::string* error, const std::string& ip = "");

    std::string caFile() const { return dir_ + "/ca.crt"; }
    std::string certificate(const std::string& file) const { return dir_ + "/" + file + ".crt"; }
    std::string key(const std::string& file) const { return dir_ + "/" + file + ".key"; }
    const std::string& directory() const { return dir_; }

  private:
    bool makeCa(const std::string& stem, std::string* error);

    std::string dir_;
};

}  // namespace zv::routertest
