// zvatom add NAME     adds NAME (or one more reference to it), prints the atom
// zvatom get ATOM     prints the atom's name
// zvatom delete ATOM  drops one reference to the atom
//
// ATOM is decimal or 0x hexadecimal; atoms are printed in decimal, the form
// that "/XCL:" takes. Exit status: 0 done, 1 failed, 2 bad usage.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/atoms.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: zvatom add NAME | get ATOM | delete ATOM\n");
    return 2;
}

bool parseAtom(const char* text, zv::platform::Atom* atom) {
    if (text == nullptr || text[0] == '\0' || text[0] == '-' || text[0] == '+') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (errno != 0 || *end != '\0' || value == 0 || value > 0xFFFF) {
        return false;
    }
    *atom = static_cast<zv::platform::Atom>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return usage();
    }
    const char* command = argv[1];
    if (std::strcmp(command, "add") == 0) {
        const zv::platform::Atom atom = zv::platform::globalAddAtom(argv[2]);
        if (atom == 0) {
            std::fprintf(stderr, "zvatom: cannot add the atom\n");
            return 1;
        }
        std::printf("%u\n", static_cast<unsigned>(atom));
        return 0;
    }
    zv::platform::Atom atom = 0;
    if (!parseAtom(argv[2], &atom)) {
        return usage();
    }
    if (std::strcmp(command, "get") == 0) {
        char name[256];
        if (zv::platform::globalGetAtomName(atom, name, sizeof name) == 0) {
            std::fprintf(stderr, "zvatom: no atom %u\n", static_cast<unsigned>(atom));
            return 1;
        }
        std::printf("%s\n", name);
        return 0;
    }
    if (std::strcmp(command, "delete") == 0) {
        if (zv::platform::globalDeleteAtom(atom) != 0) {
            std::fprintf(stderr, "zvatom: cannot delete atom %u\n", static_cast<unsigned>(atom));
            return 1;
        }
        return 0;
    }
    return usage();
}
