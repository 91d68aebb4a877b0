// A small shared object for the module and string table tests: one function,
// and a string table registered while the module is loaded.
#include "platform/string_table.h"

namespace {

const zv::platform::StringResource kStrings[] = {
    {1, "plain"},
    {2, "\xE3\x83\xAA\xE3\x83\xA2\xE3\x83\xBC\xE3\x83\x88"},  // four 3-byte characters
    {3, "a\xC3\xA9z"},                                        // a 2-byte character inside
    {4, "\xF0\x9F\x98\x80!"},                                 // a 4-byte character first
};

struct Registration {
    Registration() {
        zv::platform::registerStringTable(this, kStrings, sizeof kStrings / sizeof kStrings[0]);
    }
    ~Registration() { zv::platform::unregisterStringTable(this); }
};

const Registration registration;

}  // namespace

extern "C" int zvTestModuleAnswer() {
    return 42;
}
