/*
 * Implements the data logger over the shared device-layer state: opening and closing its line, the
 * one-letter requests for commands, version, latest values, directory and file headers, firmware
 * update frames, and the start of a file download. Request methods take fSequenceLock, then
 * D2XXGuard, check fHandle, and copy their frame into TransmitBuffer through Stage or Send.
 * Answers come back through ReadReply into byte vectors, through Collect into a TFrameReply, or
 * through fUpdateLine for update frames. IsDestroying, set first by the destructor, makes the
 * entry points that check it return their failure value; the reader's threads are resumed only by
 * GetDLUValues.
 */
#include "uDLU.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

#include "uD2XX.h"
#include "uDLUFileData.h"
#include "uDLUReplies.h"
#include "uFrameExchange.h"
#include "uGlobalDev.h"
#include "uHandleRegistry.h"
#include "uNumberText.h"

namespace {

constexpr uint8_t kAddressLow = TDLU::kRequestAddress & 0xFF;
// 0xFFFE splits into 0xFE then 0xFF, the low byte first as the request frames carry it.
constexpr uint8_t kAddressHigh = TDLU::kRequestAddress >> 8;

// Requests and replies.
constexpr uint8_t kCmdReady = 'P';      // code 17
constexpr uint8_t kCmdStop = 'S';       // code 18
constexpr uint8_t kCmdVersion = 'W';
constexpr uint8_t kCmdLatest = 'X';
constexpr uint8_t kCmdDirectory = 'T';
constexpr uint8_t kCmdHeader = 'U';
constexpr uint8_t kCmdDownload = 'V';
constexpr uint8_t kReplyDone = 'Q';
constexpr uint8_t kUpdateStart = 0x21;
constexpr uint8_t kUpdateBlock = 0x22;
constexpr uint8_t kUpdateFinish = 0x23;
constexpr int32_t kCodeReady = 17;
constexpr int32_t kCodeStop = 18;

constexpr uint32_t kReplyMinBytes = 4;
constexpr uint32_t kTextReplyFirstBytes = 1;  // directory and header: the first byte starts the reply
constexpr uint32_t kLineTimeoutMs = 100;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kTab = 0x09;

void PutLE(std::vector<uint8_t>& Frame, uint32_t Value, int Bytes) {
    // Little-endian: Value 0x1234 with Bytes 2 appends 0x34 then 0x12; bytes above Bytes are
    // dropped.
    for (int i = 0; i < Bytes; ++i) Frame.push_back(static_cast<uint8_t>(Value >> (8 * i)));
}

}  // namespace

TDLU::TDLU() : fFtdiDevice(std::make_unique<TFtdiDevice>()), fSensorDLU(std::make_unique<TSensorsDLU>()) {
    fFtdiDevice->SetOwnerDevice(this);
    fFtdiDevice->SetAsciiMode(true);
    fSensorDLU->SetOwner(this, TSensorsDLU::kLoggerAddress);
    fSensors.push_back(fSensorDLU.get());
    // A client handle from now until the logger goes.
    RegisterSensor(fSensorDLU.get());
}

TDLU::~TDLU() {
    // Set first so entry points that check it refuse work from here on.
    IsDestroying = true;
    // No client reaches the sensor from here on; a call still inside it ends first.
    UnregisterSensor(fSensorDLU.get());
    try {
        CloseDevice();
    } catch (...) {
        // The handle is cleared before anything that can fail.
    }
    // The reader's back pointer is cleared before the reader is destroyed.
    fFtdiDevice->SetOwnerDevice(nullptr);
    fFtdiDevice.reset();  // its threads have ended when this returns
    // fSensors holds a raw pointer to the sensor, so it is cleared before the sensor is freed.
    fSensors.clear();
    fSensorDLU.reset();
}

int32_t TDLU::GetTyp() { return kTyp; }
void TDLU::GetName(std::u16string& Name) { Name = u"DLU"; }
int32_t TDLU::GetMaxSensors() { return static_cast<int32_t>(fSensors.size()); }
int32_t TDLU::GetSensorCount() { return static_cast<int32_t>(fSensors.size()); }
void TDLU::SetSerialNo(const std::string& SerialNo) { fSerialNo = SerialNo; }
std::string TDLU::GetSerialNo() { return fSerialNo; }
d2xx::Handle TDLU::GetHandle() { return fHandle.load(); }
d2xx::Handle TDLU::GetHandleValue() const { return fHandle.load(); }

TTemplateSensors* TDLU::GetSensor(int32_t Index) {
    if (Index < 0 || static_cast<size_t>(Index) >= fSensors.size()) return nullptr;
    return fSensors[static_cast<size_t>(Index)];
}

TTemplateSensors* TDLU::FindSensorByAddressUnderBufferLock(int32_t) { return nullptr; }
// The parser thread reaches the sensor only through index 0; there is no lookup by address.
TTemplateSensors* TDLU::GetSensorUnderBufferLock(int32_t index) { return index == 0 ? fSensorDLU.get() : nullptr; }
bool TDLU::IsIdentity18(TTemplateSensors*) { return false; }

// ---- exchange ---------------------------------------------------------------------

int TDLU::Stage(std::span<const uint8_t> Frame, bool Purge) {
    // CurrentHandle is process-wide, so each exchange points it back at this logger's handle.
    // Frames longer than the buffer are cut to 0x8000 bytes; the returned length is what was
    // staged.
    CurrentHandle = fHandle.load();
    if (Purge) PurgeTx();
    const size_t n = std::min<size_t>(Frame.size(), kD2XXBufferSize);
    std::memcpy(TransmitBuffer, Frame.data(), n);
    return static_cast<int>(n);
}

bool TDLU::Send(std::span<const uint8_t> Frame, bool Purge) {
    const int n = Stage(Frame, Purge);
    const int written = WriteFrame(n);
    // Both an ok status and a complete write are needed; a short write counts as a lost line.
    return LastFTStatus == d2xx::kOk && written == n;
}

TExchangeSettings TDLU::UpdateSettings() const {
    TExchangeSettings s;
    s.Destroying = &IsDestroying;
    s.Reader = fFtdiDevice.get();
    return s;
}

TUpdateLine::TAnswer TDLU::UpdateExchange(std::span<const uint8_t> Frame, bool Purge) {
    return fUpdateLine.Exchange(Stage(Frame, Purge), kReplyWaitMs, UpdateSettings());
}

namespace {
// A request without payload to the logger's address.
std::array<uint8_t, 6> RequestFrame(uint8_t Cmd) { return {kFrameStart, 0x03, Cmd, kAddressLow, kAddressHigh, kFrameEnd}; }
}  // namespace

bool TDLU::SendRequest(uint8_t Cmd, bool Purge) { return Send(RequestFrame(Cmd), Purge); }

uint32_t TDLU::WaitForReply(uint32_t MinBytes, uint32_t WaitMs) {
    // A failed query counts as nothing waiting.
    const int32_t n = WaitForReplyBytes(MinBytes, WaitMs);
    // A negative count from a failed query becomes 0, and larger counts are capped at the buffer
    // size.
    return n > 0 ? std::min(static_cast<uint32_t>(n), kD2XXBufferSize) : 0u;
}

TDLU::Bytes TDLU::ReadReply(uint32_t Count) {
    Bytes reply;
    for (;;) {
        const int n = ReadFrames(static_cast<int>(Count));
        // ReadFrames writes from offset 0 each time, so each read's bytes are copied out before
        // the next, and take keeps the reply within 0x8000 bytes. When WaitForReply found nothing,
        // Count is 0, the first read returns 0 and the reply is empty.
        const size_t take = std::min<size_t>(static_cast<size_t>(std::max(n, 0)), kD2XXBufferSize - reply.size());
        reply.insert(reply.end(), ReceiveBuffer, ReceiveBuffer + take);
        if (n <= 0 || LastFTStatus != d2xx::kOk || static_cast<uint32_t>(n) >= kD2XXBufferSize ||
            reply.size() >= kD2XXBufferSize) {
            return reply;
        }
    }
}

TFrameReply TDLU::ReadFrameReply(uint32_t MinBytes) {
    TExchangeSettings s;
    s.WaitMs = kReplyWaitMs;
    s.WaitBytes = MinBytes;
    return Collect(s);
}

TDLU::Bytes TDLU::ReadTextReply() {
    // The wait only gates the first byte; the reads use the whole buffer size, which also keeps
    // ReadFrames from a continuation read.
    WaitForReply(kTextReplyFirstBytes, kReplyWaitMs);
    return ReadReply(kD2XXBufferSize);
}

TDLU::Bytes TDLU::Exchange(uint8_t Cmd, bool Purge) {
    SendRequest(Cmd, Purge);
    // The count waiting after the wait becomes the size of each read.
    return ReadReply(WaitForReply(kReplyMinBytes, kReplyWaitMs));
}

// ---- requests ---------------------------------------------------------------------

int32_t TDLU::Command(int32_t Code) {
    // fSequenceLock is taken before D2XXLock, the same order as the other request methods.
    std::lock_guard sequence(fSequenceLock);
    D2XXGuard guard;
    // The checks follow both locks, so a close running meanwhile has finished and cleared fHandle.
    if ((Code != kCodeReady && Code != kCodeStop) || !fHandle.load()) return -1;
    // Only the ready request purges the transmit queue first.
    SendRequest(Code == kCodeReady ? kCmdReady : kCmdStop, Code == kCodeReady);
    const TFrameReply reply = ReadFrameReply(kReplyMinBytes);
    // Success needs a frame whose third byte is the done reply and whose status is ok.
    return reply.Received(2) && reply.At(0) == kFrameStart && reply.At(2) == kReplyDone && reply.StatusOk() ? 0 : -1;
}

int32_t TDLU::SendCmdAndGetResponse(const char* Cmd, int32_t&) {
    if (IsDestroying.load()) return -1;
    int32_t code = 0;
    if (!ParseDLUCommandCode(Cmd, code)) return -1;
    return Command(code);
}

std::string TDLU::GetVersion() {
    if (IsDestroying.load()) return {};
    std::lock_guard sequence(fSequenceLock);
    D2XXGuard guard;
    if (!fHandle.load()) return {};
    const Bytes reply = Exchange(kCmdVersion, true);
    if (LastFTStatus != d2xx::kOk) return {};
    return DLUVersionText(reply, kVersionMax);
}

int32_t TDLU::ReadLatest(int32_t, int32_t Count, int32_t* Values, int32_t) {
    if (IsDestroying.load()) return -1;
    Bytes reply;
    {
        std::lock_guard sequence(fSequenceLock);
        D2XXGuard guard;
        if (!fHandle.load()) return -1;
        reply = Exchange(kCmdLatest, false);
        // A reply starting with the frame start byte is a frame, not the text line this request
        // expects.
        if (reply.empty() || reply[0] == kFrameStart || LastFTStatus != d2xx::kOk) return -1;
    }
    const auto cr = std::find(reply.begin(), reply.end(), kCr);
    if (cr == reply.end()) return -1;  // the line never ended
    std::vector<int32_t> values;
    std::string field;
    // Each TAB closes a field and text after the last TAB is dropped: 12 TAB -3 TAB 7 CR gives 12
    // and -3. All fields are parsed before Values is touched.
    for (auto it = reply.begin(); it != cr; ++it) {
        if (*it != kTab) {
            field.push_back(static_cast<char>(*it));
            continue;
        }
        int64_t v = 0;
        if (!IntegerTextToInt64(field, v) || v < std::numeric_limits<int32_t>::min() ||
            v > std::numeric_limits<int32_t>::max()) {
            return -1;
        }
        values.push_back(static_cast<int32_t>(v));
        field.clear();
    }
    const size_t n = std::min(values.size(), static_cast<size_t>(std::max(Count, 0)));
    // A null Values is refused only when at least one value would be copied; Count 0 or below
    // copies none.
    if (n > 0 && !Values) return -1;
    std::copy_n(values.begin(), n, Values);
    return 0;
}

void TDLU::SetLineSettings(int32_t Baud, int32_t Flow) {
    // Writes the process-wide settings the setter wrappers read; CurrentHandle was set by the open
    // just before. The device is reset before baud rate, characteristics, flow control and
    // time-outs are applied.
    BaudRate = static_cast<uint32_t>(Baud);
    WordLength = d2xx::kBits8;
    StopBits = d2xx::kStopBits1;
    Parity = d2xx::kParityNone;
    FlowControl = static_cast<uint16_t>(Flow);
    ResetFTDevice();
    SetFTBaudRate();
    SetFTDataCharacteristics();
    SetFTFlowControl();
    SetFTTimeouts(kLineTimeoutMs, kLineTimeoutMs);
}

int32_t TDLU::OpenDevice(int32_t Baud, int32_t Flow) {
    if (IsDestroying.load()) return -1;
    D2XXGuard guard;
    // With no attached device, no open is tried.
    if (GetFTDeviceCount() != d2xx::kOk || FTDeviceCount == 0) return -1;
    if (OpenBySerialNo(fSerialNo) != d2xx::kOk) return -1;
    SetLineSettings(Baud, Flow);
    // fHandle is published only after the line is set, and the reader gets the same handle.
    fHandle = CurrentHandle;
    fFtdiDevice->SetFTHandle(CurrentHandle);
    return 0;
}

int32_t TDLU::CloseDevice() {
    std::lock_guard sequence(fSequenceLock);
    D2XXGuard guard;  // re-entrant: the 'S' exchange and the close stay together
    if (!fHandle.load()) return static_cast<int32_t>(d2xx::kInvalidHandle);
    // Command takes fSequenceLock and D2XXLock again, which both recursive mutexes allow; its
    // result does not stop the close.
    Command(kCodeStop);
    // Swapping in nullptr makes other operations see the logger closed from here; CurrentHandle
    // then gets the old handle so CloseFTDevice closes this device.
    const d2xx::Handle handle = fHandle.exchange(nullptr);
    fFtdiDevice->SetFTHandle(nullptr);
    CurrentHandle = handle;
    return static_cast<int32_t>(CloseFTDevice());
}

bool TDLU::RefreshSensors(TDeviceStructure* Node) {
    if (!Node || Node->Sensors) return false;
    AppendSensorNode(*Node, NewSensorNode(0, fSensorDLU.get()));
    return true;
}

// ---- firmware update --------------------------------------------------------------

int32_t TDLU::UpdateStart(int32_t Address, int32_t NewFirmware, int32_t PartIndex, int32_t PartCount,
                          int32_t FileSize, int32_t DeviceClass, int32_t HardwareCount,
                          const uint8_t* HardwareList) {
    if (IsDestroying.load()) return -1;
    // Up to 120 entries keep LEN at 2 × 120 + 14 = 254, within one byte.
    if (HardwareCount < 0 || HardwareCount > kMaxHardwareCount || (HardwareCount > 0 && !HardwareList)) return -1;
    std::lock_guard sequence(fSequenceLock);
    D2XXGuard guard;
    if (!fHandle.load()) return -1;
    // LEN counts command (1), address (2), firmware (2), part index (1), part count (1), file size
    // (4), device class (2) and count byte (1), 14 in all, plus two bytes per hardware entry: 3
    // entries give LEN 20 and a 23-byte frame.
    Bytes frame{kFrameStart, static_cast<uint8_t>(2 * HardwareCount + 14), kUpdateStart};
    PutLE(frame, static_cast<uint32_t>(Address), 2);
    PutLE(frame, static_cast<uint32_t>(NewFirmware), 2);
    PutLE(frame, static_cast<uint32_t>(PartIndex), 1);
    PutLE(frame, static_cast<uint32_t>(PartCount), 1);
    PutLE(frame, static_cast<uint32_t>(FileSize), 4);
    PutLE(frame, static_cast<uint32_t>(DeviceClass), 2);
    frame.push_back(static_cast<uint8_t>(HardwareCount));
    for (int32_t i = 0; i < HardwareCount; ++i) {
        frame.push_back(HardwareList[i]);
        // Each hardware entry is sent as its byte followed by a zero byte.
        frame.push_back(0x00);
    }
    frame.push_back(kFrameEnd);
    return UpdateExchange(frame, true).Result();
}

int32_t TDLU::UpdateBlocks(int32_t Address, int32_t, FirmwareStream* const* Stream) {
    if (IsDestroying.load()) return -1;
    FirmwareStream* stream = Stream ? *Stream : nullptr;
    if (!stream || !stream->Size || !stream->Read) return -1;
    std::lock_guard sequence(fSequenceLock);
    D2XXGuard guard;
    if (!fHandle.load()) return -1;
    Bytes image(kImageSize, 0);
    CurrentHandle = fHandle.load();
    // One transmit purge before all blocks; the blocks themselves are staged without one.
    PurgeTx();
    // The low 32 bits of the size, as a signed count.
    const auto size = static_cast<int32_t>(static_cast<uint32_t>(stream->Size(stream->Context)));
    // A size that is negative after truncation to 32 bits or above 500000 sends nothing.
    if (size < 0 || static_cast<uint32_t>(size) > kImageSize) return -1;
    for (int32_t pos = 0; pos < size;) {
        const int32_t got = stream->Read(stream->Context, image.data() + pos, size - pos);
        if (got <= 0) return -1;  // a part that cannot be read whole is not sent
        // got is capped so pos never passes size even when Read reports more.
        pos += std::min(got, size - pos);
    }

    const TExchangeSettings settings = UpdateSettings();
    for (uint32_t offset = 0; offset < static_cast<uint32_t>(size); offset += kBlockSize) {
        // Blocks of 200 bytes with a shorter last one: size 450 gives offsets 0, 200 and 400 with
        // 200, 200 and 50 bytes. LEN = k + 7 for command, address (2) and offset (4), at most 207.
        const uint32_t k = std::min(kBlockSize, static_cast<uint32_t>(size) - offset);
        Bytes frame{kFrameStart, static_cast<uint8_t>(k + 7), kUpdateBlock};
        PutLE(frame, static_cast<uint32_t>(Address), 2);
        PutLE(frame, offset, 4);
        frame.insert(frame.end(), image.begin() + offset, image.begin() + offset + k);
        frame.push_back(kFrameEnd);
        const int32_t result =
            fUpdateLine.Block([&] { return Stage(frame, false); }, kBlockAttempts, kReplyWaitMs, settings);
        if (result != 0) return result;
    }
    return 0;
}

int32_t TDLU::UpdateFinish(int32_t Address, uint32_t CheckValue) {
    if (IsDestroying.load()) return -1;
    std::lock_guard sequence(fSequenceLock);
    D2XXGuard guard;
    if (!fHandle.load()) return -1;
    // LEN 7 covers the command, address (2) and check value (4).
    Bytes frame{kFrameStart, 0x07, kUpdateFinish};
    PutLE(frame, static_cast<uint32_t>(Address), 2);
    PutLE(frame, CheckValue, 4);
    frame.push_back(kFrameEnd);
    return UpdateExchange(frame, true).Result();
}

// ---- files ------------------------------------------------------------------------

int32_t TDLU::GetDLUFileData(TDLUFileInfo* Records) {
    if (IsDestroying.load() || !Records) return -1;
    // The directory and each header are exchanges of their own under D2XXLock, so
    // that other devices' requests need not wait for the whole list; the sequence
    // lock keeps this logger's other operations out from between them.
    std::lock_guard sequence(fSequenceLock);
    // One text exchange: the reply, or nullopt when the line is gone.
    auto exchange = [this](std::span<const uint8_t> frame) -> std::optional<Bytes> {
        // Each call takes its own guard, so D2XXLock is free between exchanges and notifications
        // found in one are raised before the next starts.
        D2XXGuard guard;
        // Rechecked per exchange because the lock was released in between.
        if (IsDestroying.load() || !fHandle.load() || !Send(frame, true)) return std::nullopt;
        Bytes reply = ReadTextReply();
        if (LastFTStatus != d2xx::kOk) return std::nullopt;
        return reply;
    };
    std::this_thread::yield();
    // An empty directory is an empty reply: only the line tells it from a logger that is gone.
    const std::optional<Bytes> directory = exchange(RequestFrame(kCmdDirectory));
    // A refusal returns -1 before any record is written.
    if (!directory || IsDLUDirectoryRefusal(*directory)) return -1;

    std::vector<TDLUDirectoryEntry> entries;
    const bool complete = ParseDLUDirectory(*directory, entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Names and sizes are written for every parsed entry even when the directory was
        // incomplete, which then returns -1.
        AssignDLUText(Records[i].Name, entries[i].Name);
        Records[i].Size = entries[i].Size;
    }
    if (!complete) return -1;

    for (size_t i = 0; i < entries.size(); ++i) {
        TDLUFileInfo& record = Records[i];
        // Valid and Date are set before the header exchange, so a record whose header fails keeps
        // them.
        record.Valid = 1;
        AssignDLUText(record.Date, DLUDateFromName(entries[i].Name));
        // LEN 0x0B counts the command, the two address bytes and the name bytes from DLUNameBytes.
        Bytes frame{kFrameStart, 0x0B, kCmdHeader, kAddressLow, kAddressHigh};
        const auto name = DLUNameBytes(record.Name);
        frame.insert(frame.end(), name.begin(), name.end());
        frame.push_back(kFrameEnd);
        const std::optional<Bytes> header = exchange(frame);
        if (!header || !ParseDLUHeader(*header, record)) return -1;
    }
    return static_cast<int32_t>(entries.size());
}

int32_t TDLU::GetDLUValues(TDLUFileInfo* Records, int32_t Index) {
    if (IsDestroying.load() || !Records || Index < 0 || Index >= TOVAMOD_DLU_MAX_FILES) return -1;
    std::lock_guard sequence(fSequenceLock);
    D2XXGuard guard;
    if (!fHandle.load()) return -1;
    const TDLUFileInfo& record = Records[Index];
    Bytes frame{kFrameStart, 0x0B, kCmdDownload, kAddressLow, kAddressHigh};
    const auto name = DLUNameBytes(record.Name);
    frame.insert(frame.end(), name.begin(), name.end());
    frame.push_back(kFrameEnd);
    // Bytes that came before the request belong to no part of this file.
    CurrentHandle = fHandle.load();
    PurgeRx();
    fFtdiDevice->LineFrames().Clear();
    if (!Send(frame, true)) return -1;
    // The reader cannot append while this thread holds D2XXLock, so the stream and
    // the parse state start the file together.
    fFtdiDevice->SetAsciiChannelCount(std::min<int32_t>(record.ChannelCount, TOVAMOD_DLU_MAX_CHANNELS));
    fFtdiDevice->StartReceiving();
    fFtdiDevice->ResumeThreads();
    return 0;
}
