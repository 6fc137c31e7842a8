// Firmware update of the radio base family: start, block and finish frames, each
// answered by an acknowledgement or a refusal (TUpdateLine).
#include <algorithm>
#include <vector>

#include "uD2XX.h"
#include "uRTUU.h"

namespace {

// Command bytes that BuildFrame receives for the start, block and finish frames.
constexpr uint8_t kCmdUpdateStart = 0x21;
constexpr uint8_t kCmdUpdateBlock = 0x22;
constexpr uint8_t kCmdUpdateFinish = 0x23;

// Writes the low `bytes` bytes of value, least significant first, and moves `at` past them. Higher
// bytes are dropped, so a negative Address keeps only its low two bytes. For example, 0x1234
// written with 2 bytes gives 0x34 then 0x12.
void PutLE(uint8_t*& at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *at++ = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Returns TUpdateConstants as its own initialisers set it; a device with other sizes or waits
// overrides this, as the meter does.
TRTUU::TUpdateConstants TRTUU::UpdateConstants() const { return {}; }

int TRTUU::BuildUpdateStartFrame(int32_t Address, int32_t NewFirmware, int32_t PartIndex, int32_t PartCount,
                                 int32_t FileSize, int32_t DeviceClass, int32_t HardwareCount,
                                 const uint8_t* HardwareList) {
    // The payload is address (2 bytes), firmware (2), part index (1), part count (1), file size
    // (4), class (2) and the hardware count (1), which makes 13 bytes. Two bytes follow for each
    // hardware entry, so 3 entries give 19 bytes.
    uint8_t payload[13 + 2 * kMaxHardwareCount];
    uint8_t* at = payload;
    PutLE(at, static_cast<uint32_t>(Address), 2);
    PutLE(at, static_cast<uint32_t>(NewFirmware), 2);
    PutLE(at, static_cast<uint32_t>(PartIndex), 1);
    PutLE(at, static_cast<uint32_t>(PartCount), 1);
    PutLE(at, static_cast<uint32_t>(FileSize), 4);
    PutLE(at, static_cast<uint32_t>(DeviceClass), 2);
    // The clamp keeps the count byte and the list inside the buffer, whatever HardwareCount the
    // caller passes.
    const int32_t n = std::clamp<int32_t>(HardwareCount, 0, kMaxHardwareCount);
    *at++ = static_cast<uint8_t>(n);
    // Each entry is the list byte followed by a zero byte, a 16-bit little-endian value with a
    // zero high byte.
    for (int32_t i = 0; i < n; ++i) {
        *at++ = HardwareList[i];
        *at++ = 0x00;
    }
    // The span runs from payload to `at`, which is exactly the bytes written.
    return BuildFrame(kCmdUpdateStart, std::span<const uint8_t>(payload, at));
}

int TRTUU::BuildUpdateBlockFrame(int32_t Address, uint32_t Offset, const uint8_t* Bytes, uint32_t Count) {
    uint8_t payload[6 + kMaxBlockSize];
    uint8_t* at = payload;
    PutLE(at, static_cast<uint32_t>(Address), 2);
    PutLE(at, Offset, 4);
    // A Count above kMaxBlockSize is cut to fit the payload buffer.
    const uint32_t k = std::min(Count, kMaxBlockSize);
    std::copy(Bytes, Bytes + k, at);
    return BuildFrame(kCmdUpdateBlock, std::span<const uint8_t>(payload, 6 + k));
}

int TRTUU::BuildUpdateFinishFrame(int32_t Address, uint32_t CheckValue) {
    uint8_t payload[6];
    uint8_t* at = payload;
    PutLE(at, static_cast<uint32_t>(Address), 2);
    PutLE(at, CheckValue, 4);
    return BuildFrame(kCmdUpdateFinish, payload);
}

int32_t TRTUU::UpdateStart(int32_t Address, int32_t NewFirmware, int32_t PartIndex, int32_t PartCount,
                           int32_t FileSize, int32_t DeviceClass, int32_t HardwareCount,
                           const uint8_t* HardwareList) {
    // Invalid arguments return -1 before anything is sent.
    if (IsDestroying.load()) return -1;
    if (HardwareCount < 0 || HardwareCount > kMaxHardwareCount || (HardwareCount > 0 && !HardwareList)) return -1;
    const TUpdateConstants c = UpdateConstants();
    // TUpdateLine requires the caller to hold D2XXLock and to have set CurrentHandle, so both are
    // in place before the frame goes out.
    D2XXGuard guard;
    if (!LineHandle()) return -1;
    CurrentHandle = LineHandle();
    PurgeTx();
    const int length = BuildUpdateStartFrame(Address, NewFirmware, PartIndex, PartCount, FileSize, DeviceClass,
                                             HardwareCount, HardwareList);
    // The result is 0 for an acknowledgement, the refusal's code, or -1.
    return UpdateLine.Exchange(length, c.StartWaitMs, UpdateSettings()).Result();
}

int32_t TRTUU::UpdateBlocks(int32_t Address, int32_t, FirmwareStream* const* Stream) {
    if (IsDestroying.load()) return -1;
    const FirmwareStream* stream = Stream ? *Stream : nullptr;
    // A null Stream, a null *Stream or a missing Size or Read callback gives -1.
    if (!stream || !stream->Size || !stream->Read) return -1;
    const TUpdateConstants c = UpdateConstants();
    // A BlockSize of 0 would never advance the offset, and one above kMaxBlockSize would be cut by
    // the frame builder.
    if (c.BlockSize == 0 || c.BlockSize > kMaxBlockSize || c.BlockAttempts < 1) return -1;
    D2XXGuard guard;
    if (!LineHandle()) return -1;
    CurrentHandle = LineHandle();
    PurgeTx();
    // The low 32 bits of the size, as a signed count; a part must fit the image.
    const auto size = static_cast<int32_t>(static_cast<uint32_t>(stream->Size(stream->Context)));
    // A size with bit 31 set reads as negative and is refused, as is a part larger than ImageSize.
    if (size < 0 || static_cast<uint32_t>(size) > c.ImageSize) return -1;
    std::vector<uint8_t> image(c.ImageSize, 0);
    for (int32_t pos = 0; pos < size;) {
        // Reads until the part is whole. min keeps pos from passing size when Read reports more
        // than was asked.
        const int32_t got = stream->Read(stream->Context, image.data() + pos, size - pos);
        if (got <= 0) return -1;  // a part that cannot be read whole is not sent
        pos += std::min(got, size - pos);
    }

    const TExchangeSettings settings = UpdateSettings();
    const auto total = static_cast<uint32_t>(size);
    // With the meter's BlockSize of 200, a 450-byte part goes out as blocks at offset 0 (200
    // bytes), 200 (200) and 400 (50).
    for (uint32_t offset = 0; offset < total; offset += c.BlockSize) {
        const uint32_t k = std::min(c.BlockSize, total - offset);
        // The frame is rebuilt for each attempt. The lambda's references to offset and k stay
        // valid because Block returns before the loop moves on.
        const int32_t result = UpdateLine.Block(
            [&] { return BuildUpdateBlockFrame(Address, offset, image.data() + offset, k); }, c.BlockAttempts,
            c.BlockWaitMs, settings);
        // The first block that is not acknowledged ends the part, returning its refusal code or
        // -1.
        if (result != 0) return result;
    }
    return 0;
}

// This takes no D2XXGuard itself; its callers hold it. It returns the whole answer so the meter
// can act on its Kind.
TUpdateLine::TAnswer TRTUU::FinishExchange(int32_t Address, uint32_t CheckValue) {
    if (IsDestroying.load() || !LineHandle()) return {TUpdateLine::TAnswer::TKind::LineLost};
    const TUpdateConstants c = UpdateConstants();
    CurrentHandle = LineHandle();
    PurgeTx();
    const int length = BuildUpdateFinishFrame(Address, CheckValue);
    return UpdateLine.Exchange(length, c.FinishWaitMs, UpdateSettings());
}

int32_t TRTUU::UpdateFinish(int32_t Address, uint32_t CheckValue) {
    if (IsDestroying.load()) return -1;
    D2XXGuard guard;
    return FinishExchange(Address, CheckValue).Result();
}
