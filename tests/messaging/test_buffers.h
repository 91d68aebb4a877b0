// Building and reading message buffers in tests, with explicit little-endian
// fields, independent of the IPC layer's own builders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::messaging::test {

struct BufferLayout {
    uint16_t kind = 0;
    std::string sender;
    std::string addressee;
    uint32_t sequenceOrStatus = 0;
    uint32_t correlationId = 0;
    std::vector<std::vector<uint8_t>> items;
};

// The well-formed buffer for layout, laid out as the IPC layer builds it.
std::vector<uint8_t> makeBuffer(const BufferLayout& layout);

// Reads back a buffer that checkBuffer accepted. False when it cannot.
bool readBuffer(const uint8_t* data, size_t size, BufferLayout* layout);

// Header field offsets, for tests that corrupt a buffer on purpose.
namespace field {
inline constexpr size_t kTotalLength = 0;
inline constexpr size_t kHeaderLength = 4;
inline constexpr size_t kKind = 6;
inline constexpr size_t kSenderNameLength = 8;
inline constexpr size_t kSenderNameOffset = 10;
inline constexpr size_t kAddresseeNameLength = 12;
inline constexpr size_t kAddresseeNameOffset = 14;
inline constexpr size_t kSequenceOrStatus = 18;
inline constexpr size_t kItemCount = 22;
inline constexpr size_t kLengthTableOffset = 24;
inline constexpr size_t kItemDataOffset = 26;
inline constexpr size_t kCorrelationId = 28;
}  // namespace field

void putU16(std::vector<uint8_t>& buffer, size_t offset, uint16_t value);
void putU32(std::vector<uint8_t>& buffer, size_t offset, uint32_t value);
uint16_t getU16(const uint8_t* data, size_t offset);
uint32_t getU32(const uint8_t* data, size_t offset);

// An item holding a u32 sequence number, padded with a pattern to `size`
// bytes (at least 4).
std::vector<uint8_t> numberedItem(uint32_t number, size_t size = 4);
uint32_t itemNumber(const std::vector<uint8_t>& item);
// True when the padding of a numbered item is intact.
bool numberedItemIntact(const std::vector<uint8_t>& item);

}  // namespace zv::messaging::test
