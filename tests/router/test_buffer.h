// Message buffers built and read by hand for the router's tests, with the
// layout the IPC layer's builders use (or the node's own echo reply, whose
// table offsets are 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zv::routertest {

struct TestBuffer {
    uint16_t kind = 0;
    uint32_t sequenceOrStatus = 0;
    uint32_t correlationId = 0;
    uint16_t reserved = 0;
    std::string sender;
    std::string addressee;
    std::vector<std::vector<uint8_t>> items;
    bool zeroTableOffsets = false;  // only meaningful without items
};

std::vector<uint8_t> buildBuffer(const TestBuffer& buffer);

// REQUIRES: the bytes passed messaging::checkBuffer.
TestBuffer readBuffer(const uint8_t* bytes, size_t length);

// Deterministic filler bytes for large items.
std::vector<uint8_t> fillBytes(size_t length, uint32_t seed);

// FNV-1a over every item's length and bytes: equal digests, equal items.
uint64_t itemsDigest(const std::vector<std::vector<uint8_t>>& items);

std::string toHex(const std::vector<uint8_t>& bytes, size_t limit);
bool fromHex(const std::string& text, std::vector<uint8_t>* bytes);

}  // namespace zv::routertest
