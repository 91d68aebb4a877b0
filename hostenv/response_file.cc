#include "hostenv/response_file.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

namespace zv::hostenv {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

ResponseFileStatus readResponseFile(const char* name, std::string* content) {
    namespace fs = std::filesystem;
    content->clear();
    if (name == nullptr || *name == '\0') {
        return ResponseFileStatus::CANNOT_OPEN;
    }

    // Looked at before opening: opening a FIFO for reading waits for a writer.
    std::error_code error;
    fs::file_status status = fs::status(name, error);
    if (!fs::exists(status) || fs::is_directory(status)) {
        return ResponseFileStatus::CANNOT_OPEN;
    }
    if (!fs::is_regular_file(status)) {
        return ResponseFileStatus::SIZE_UNKNOWN;
    }

    FilePtr file(std::fopen(name, "rbe"));
    if (!file) {
        return ResponseFileStatus::CANNOT_OPEN;
    }
    // The size of the file as opened (also if the name was replaced meanwhile).
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        return ResponseFileStatus::SIZE_UNKNOWN;
    }
    long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        return ResponseFileStatus::SIZE_UNKNOWN;
    }

    try {
        content->resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return ResponseFileStatus::READ_FAILED;
    } catch (const std::length_error&) {
        return ResponseFileStatus::READ_FAILED;
    }
    size_t got = std::fread(content->data(), 1, content->size(), file.get());
    if (got < content->size() && std::ferror(file.get())) {
        content->clear();
        return ResponseFileStatus::READ_FAILED;
    }
    content->resize(got);  // a file that shrank while being read
    return ResponseFileStatus::READ;
}

}  // namespace zv::hostenv
