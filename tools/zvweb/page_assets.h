// The page and what it loads, built into zvweb: our own page files and
// the terminal emulator fetched from the npm registry by the build. The
// definitions are generated (embed_page.cmake).
#pragma once

#include <cstddef>
#include <string_view>

namespace zv::zvweb {

struct PageAsset {
    std::string_view path;  // "/", "/app.js", "/xterm.js", ...
    std::string_view contentType;
    const unsigned char* data;
    size_t size;
};

// The asset served at path, or null.
const PageAsset* findPageAsset(std::string_view path);

}  // namespace zv::zvweb
