/*
 * Models the receiving side of a firmware update carried by three frame commands. A start frame
 * describes one part of an image and is checked against the target, block frames copy data into
 * that part at given offsets, and a finish frame compares the standard reflected CRC-32 of the
 * whole part with the value sent. OnFrame handles all of this under lock_ and returns an Answer
 * with the reply frames and, when the last part of a set finishes, the new version. Between
 * frames, part_ holds the current part and completed_ the last finished one, so a repeated start
 * of a part already done is accepted again. Test controls force refusals, silence the receiver, or
 * queue an unplug fault on the owning Device.
 */
#include "z5sim_firmware.h"

#include <algorithm>

#include "z5sim_device.h"
#include "z5sim_fault.h"

namespace z5sim {
namespace {

// Start payload: address 2, version 2, part index 1, part count 1, size 4, device class 2 and the
// hardware count 1, all little-endian, followed by two bytes per hardware entry.
constexpr size_t kStartFixed = 13;   // payload bytes before the hardware list
constexpr size_t kBlockFixed = 6;    // address and offset
constexpr size_t kFinishPayload = 6;

// Reads n bytes at at as a little-endian value; the caller must have checked the length.
uint32_t LE(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(b[at + static_cast<size_t>(i)]) << (8 * i);
    return v;
}

// Payload is the address little-endian, followed by the code only for a refusal.
Bytes Reply(uint8_t cmd, uint16_t address, std::optional<uint8_t> code) {
    Bytes payload{static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8)};
    if (code) payload.push_back(*code);
    return MakeFrame(cmd, payload);
}

}  // namespace

uint32_t FirmwareCrc32(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only then.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

bool FirmwareReceiver::IsUpdateFrame(const Message& request) {
    return request.IsFrame() && request.Cmd() >= kCmdStart && request.Cmd() <= kCmdFinish;
}

FirmwareReceiver::Answer FirmwareReceiver::OnFrame(const Message& request, const Target& target) {
    std::lock_guard<std::mutex> g(lock_);
    // Silent, or any frame outside the three update commands: no reply at all.
    if (silent_ || !IsUpdateFrame(request)) return {};
    const Bytes payload = request.Payload();
    switch (request.Cmd()) {
        case kCmdStart: return Start(request, payload, target);
        case kCmdBlock: return Block(request, payload);
        default: return Finish(request, payload);
    }
}

FirmwareReceiver::Answer FirmwareReceiver::Start(const Message& request, const Bytes& p, const Target& target) {
    const uint16_t address = request.Address();
    auto refuse = [&](uint8_t code) { return Answer{{Reply(kCmdStart, address, code)}, {}}; };
    // A forced refusal is used once and then cleared.
    if (refuseStart_) {
        const uint8_t code = *refuseStart_;
        refuseStart_.reset();
        return refuse(code);
    }
    // The length must match the hardware count exactly: with p[12] = 2 the payload must be 13 + 4
    // = 17 bytes.
    if (p.size() < kStartFixed || p.size() != kStartFixed + 2 * static_cast<size_t>(p[12]))
        return refuse(kErrorNotAccepted);
    Part part;
    part.started = true;
    part.startFrame = request.bytes;
    part.address = static_cast<uint16_t>(LE(p, 0, 2));
    part.version = static_cast<uint16_t>(LE(p, 2, 2));
    part.partIndex = p[4];
    part.partCount = p[5];
    part.size = LE(p, 6, 4);
    part.deviceClass = static_cast<uint16_t>(LE(p, 10, 2));
    // Keeps the first byte of each two-byte hardware entry.
    for (size_t i = 0; i < p[12]; ++i) part.hardware.push_back(p[kStartFixed + 2 * i]);

    // The first part, or any up to the one after the last done: a part done
    // already (its finish's acknowledgement may have been lost) is taken again.
    const bool inOrder = part.partIndex == 1 ||
                         (completed_ && completed_->version == part.version && completed_->partCount == part.partCount &&
                          part.partIndex <= completed_->partIndex + 1);
    // Order rule, for example after part 2 of 3 of version 5 is done: index 1, 2 or 3 of version 5
    // is accepted, and index 1 is always accepted.
    if (part.version == 0 || part.partIndex == 0 || part.partIndex > part.partCount || !inOrder)
        return refuse(kErrorNotAccepted);
    // Checked after the order rule, so an out-of-order part gets "not accepted" even if it would
    // not fit either.
    if (part.size > imageSize_ || part.deviceClass != target.deviceClass ||
        std::find(part.hardware.begin(), part.hardware.end(), target.hardwareVersion) == part.hardware.end())
        return refuse(kErrorDoesNotFit);
    // The image starts zeroed, so bytes no block wrote still count in the finish CRC as zeros.
    part.image.assign(part.size, 0);
    // Replaces any unfinished part: a new start abandons its blocks.
    part_ = std::move(part);
    return {{Reply(kAck, address, std::nullopt)}, {}};
}

FirmwareReceiver::Answer FirmwareReceiver::Block(const Message& request, const Bytes& p) {
    const uint16_t address = request.Address();
    auto refuse = [&](uint8_t code) { return Answer{{Reply(kCmdBlock, address, code)}, {}}; };
    // Counts every block frame received, refused ones included.
    ++blockFrames_;
    if (refuseBlocks_ > 0) {
        --refuseBlocks_;
        return refuse(refuseBlockCode_);
    }
    // Blocks need a started part that is not yet finished.
    if (!part_.started || part_.finished || p.size() < kBlockFixed) return refuse(kErrorBlock);
    const uint32_t offset = LE(p, 2, 4);
    const size_t k = p.size() - kBlockFixed;
    // Written to avoid overflow: with size 100, offset 96 takes 4 bytes but not 5, and an offset
    // past the end is refused.
    if (offset > part_.size || k > part_.size - offset) return refuse(kErrorBlock);
    // Blocks may overlap or repeat; later data overwrites earlier.
    std::copy(p.begin() + kBlockFixed, p.end(), part_.image.begin() + offset);
    part_.blockOffsets.push_back(offset);
    part_.blockLengths.push_back(k);
    return {{Reply(kAck, address, std::nullopt)}, {}};
}

FirmwareReceiver::Answer FirmwareReceiver::Finish(const Message& request, const Bytes& p) {
    const uint16_t address = request.Address();
    // A second finish of the same part is refused, since finished is already set.
    if (!part_.started || part_.finished || p.size() != kFinishPayload) return {{Reply(kCmdFinish, address, kErrorCheck)}, {}};
    part_.finished = true;
    part_.checkValue = LE(p, 2, 4);
    // A mismatch leaves the part finished, so it must be started again before any further block or
    // finish is accepted.
    part_.crcMatched = FirmwareCrc32(part_.image) == part_.checkValue;
    if (!part_.crcMatched) return {{Reply(kCmdFinish, address, kErrorCheck)}, {}};
    ++partsCompleted_;
    // Records the part that the order rule of the next start compares against.
    completed_ = part_;
    Answer answer{{Reply(kAck, address, std::nullopt)}, {}};
    // Only the last part of a set reports the new version.
    if (part_.partIndex == part_.partCount) answer.newVersion = part_.version;
    return answer;
}

void FirmwareReceiver::RefuseNextStart(uint8_t code) {
    std::lock_guard<std::mutex> g(lock_);
    refuseStart_ = code;
}

void FirmwareReceiver::RefuseBlocks(unsigned times, uint8_t code) {
    std::lock_guard<std::mutex> g(lock_);
    refuseBlocks_ = times;
    refuseBlockCode_ = code;
}

void FirmwareReceiver::SetSilent(bool silent) {
    std::lock_guard<std::mutex> g(lock_);
    silent_ = silent;
}

void FirmwareReceiver::UnplugAtBlock(Device& owner, unsigned blocksFirst) {
    // Lets blocksFirst block frames through, then unplugs the device on the next one before any of
    // its reply goes out.
    owner.PushFault(Fault::Unplug().OnCommand(kCmdBlock).Skip(blocksFirst));
}

FirmwareReceiver::Part FirmwareReceiver::LastPart() const {
    std::lock_guard<std::mutex> g(lock_);
    return part_;
}

unsigned FirmwareReceiver::PartsCompleted() const {
    std::lock_guard<std::mutex> g(lock_);
    return partsCompleted_;
}

unsigned FirmwareReceiver::BlockFrames() const {
    std::lock_guard<std::mutex> g(lock_);
    return blockFrames_;
}

void FirmwareReceiver::Reset() {
    std::lock_guard<std::mutex> g(lock_);
    // Clears every counter and forced refusal except refuseBlockCode_, which RefuseBlocks always
    // sets again.
    part_ = {};
    completed_.reset();
    partsCompleted_ = 0;
    blockFrames_ = 0;
    refuseStart_.reset();
    refuseBlocks_ = 0;
    silent_ = false;
}

}  // namespace z5sim
