// Prints the process command line as processCommandLine gives it, without a
// trailing newline, so a test can compare it byte for byte.
#include <cstdio>
#include <string>

#include "platform/process_env.h"

int main() {
    std::string text;
    if (!zv::platform::processCommandLine(&text)) {
        return 1;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
