#include "platform/string_table.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/plain_mutex.h"

namespace zv::platform {
namespace {

struct Registration {
    std::string modulePath;
    const StringResource* table;
    size_t count;
};

// Registrations are few (one per module) and looked up rarely, so a list will do.
class StringTables {
  public:
    static StringTables& instance() {
        static StringTables* tables = new StringTables;  // used from module unload code
        return *tables;
    }

    void put(const std::string& path, const StringResource* table, size_t count) {
        PlainLock lock(mutex_);
        for (Registration& entry : entries_) {
            if (entry.modulePath == path) {
                entry.table = table;
                entry.count = count;
                return;
            }
        }
        entries_.push_back(Registration{path, table, count});
    }

    void remove(const std::string& path) {
        PlainLock lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->modulePath == path) {
                entries_.erase(it);
                return;
            }
        }
    }

    // The text of the string, or nullptr.
    const char* find(const std::string& path, uint32_t id) {
        PlainLock lock(mutex_);
        for (const Registration& entry : entries_) {
            if (entry.modulePath != path) {
                continue;
            }
            for (size_t i = 0; i < entry.count; ++i) {
                if (entry.table[i].id == id) {
                    return entry.table[i].text;
                }
            }
            return nullptr;
        }
        return nullptr;
    }

  private:
    PlainMutex mutex_;
    std::vector<Registration> entries_ ZV_GUARDED_BY(mutex_);
};

// The file of the module that holds the address, named as moduleFilePath names
// it, so registration and look-up by handle agree.
bool modulePathOf(const void* address, std::string* path) {
    Dl_info info{};
    struct link_map* map = nullptr;
    if (address == nullptr ||
        dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return false;
    }
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        return executablePath(path);  // the main program
    }
    *path = map->l_name;
    return true;
}

// The length of the longest prefix of text[0, length) that fits in limit bytes
// and does not end inside a UTF-8 sequence.
size_t utf8CutLength(const char* text, size_t length, size_t limit) {
    if (length <= limit) {
        return length;
    }
    size_t cut = limit;
    // text[cut] is the first byte left out; when it continues a sequence, the
    // sequence's start is left out too.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

}  // namespace

bool registerStringTable(const void* anyAddressInModule, const StringResource* table,
                         size_t count) {
    std::string path;
    if (table == nullptr || !modulePathOf(anyAddressInModule, &path)) {
        return false;
    }
    StringTables::instance().put(path, table, count);
    return true;
}

void unregisterStringTable(const void* anyAddressInModule) {
    std::string path;
    if (modulePathOf(anyAddressInModule, &path)) {
        StringTables::instance().remove(path);
    }
}

int loadString(ModuleHandle module, uint32_t id, char* buffer, int bufferSize) {
    if (buffer == nullptr || bufferSize <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    std::string path;
    if (!moduleFilePath(module, &path)) {
        return 0;
    }
    const char* text = StringTables::instance().find(path, id);
    if (text == nullptr) {
        return 0;
    }
    const size_t length =
        utf8CutLength(text, std::strlen(text), static_cast<size_t>(bufferSize) - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace zv::platform
