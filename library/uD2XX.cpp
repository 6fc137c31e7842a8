/*
 * Wraps each device-layer call around process-wide state: one current handle, shared transmit,
 * receive and auxiliary buffers, a list-text buffer and the line settings the setter wrappers pass
 * on. A caller holds D2XXLock through D2XXGuard, sets CurrentHandle, fills TransmitBuffer for
 * WriteFrame and reads into ReceiveBuffer from offset 0. ReadFrames completes a frame cut after
 * its first read and counts a notification frame in PendingNotifications. The outermost guard's
 * destructor takes that count and, once the lock is released, calls the installed handler once per
 * notification.
 */
#include "uD2XX.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kFrameStart = 0x7D;
constexpr uint8_t kFrameEnd = 0x7E;
constexpr uint8_t kNotificationLen = 4;
constexpr uint8_t kNotificationCmd = 0x0A;
constexpr uint8_t kNotificationSeen = 0x63;  // 'c': marks a reported notification

// Guarded by D2XXLock: nesting of D2XXGuard on the owning thread, and the
// notifications found by ReadFrames that wait for the end of the exchange.
unsigned GuardDepth = 0;
unsigned PendingNotifications = 0;

// A mutex of its own, not D2XXLock, so RaiseNotification can read the handler after the guard has
// released D2XXLock; Code and Context are copied together under it.
std::mutex HandlerLock;
TonProcessData ProcessDataHandler{nullptr, nullptr};

// Negative counts become 0 and counts above the buffer size become 0x8000: -5 gives 0, 40000 gives
// 32768.
uint32_t Clamp(int count) { return static_cast<uint32_t>(std::clamp<int>(count, 0, static_cast<int>(kD2XXBufferSize))); }

}  // namespace

std::recursive_mutex D2XXLock;
d2xx::Handle CurrentHandle = nullptr;
d2xx::Status LastFTStatus = d2xx::kOk;
uint8_t TransmitBuffer[kD2XXBufferSize];
uint8_t ReceiveBuffer[kD2XXBufferSize];
uint8_t AuxBuffer[kD2XXBufferSize];
char ListBuffer[d2xx::kListTextSize];
std::string FTListText;
uint32_t FTDeviceCount = 0;
uint32_t RxBytesWaiting = 0;
uint32_t ModemStatus = 0;
uint32_t BaudRate = 0;
uint8_t WordLength = 0;
uint8_t StopBits = 0;
uint8_t Parity = 0;
uint16_t FlowControl = 0;
std::atomic<bool> MeasureMode{false};

D2XXGuard::D2XXGuard() {
    // D2XXLock is recursive, so a nested guard on the same thread only raises GuardDepth, which is
    // read and written under the lock.
    D2XXLock.lock();
    ++GuardDepth;
}

D2XXGuard::~D2XXGuard() {
    unsigned raise = 0;
    // Only the outermost guard takes the count: with two nested guards and one notification found,
    // the inner destructor leaves it at 1 and the outer one takes it, resets it and raises once
    // after unlocking.
    if (--GuardDepth == 0) {
        raise = PendingNotifications;
        PendingNotifications = 0;
    }
    D2XXLock.unlock();
    while (raise-- > 0) RaiseNotification();
}

void SetProcessDataHandler(const TonProcessData& handler) {
    std::lock_guard<std::mutex> g(HandlerLock);
    ProcessDataHandler = handler;
}

TonProcessData GetProcessDataHandler() {
    std::lock_guard<std::mutex> g(HandlerLock);
    return ProcessDataHandler;
}

void RaiseNotification() {
    const TonProcessData handler = GetProcessDataHandler();
    // With no handler installed the notification is dropped; the guard has already consumed its
    // count.
    if (!handler.Code) return;
    // A zeroed record; nothing here frees it after the handler call. An allocation failure drops
    // the notification.
    auto* record = static_cast<pOnChangeData>(std::calloc(1, sizeof(TOnChangeData)));
    if (!record) return;
    record->Flag = 1;
    try {
        handler.Code(handler.Context, &record);
    } catch (...) {
        // A handler's failure must not end the thread that raised it.
    }
}

d2xx::Status GetFTDeviceCount() { return d2xx::DeviceCount(&FTDeviceCount); }

d2xx::Status GetFTDeviceSerialNo(uint32_t Index) {
    d2xx::Status s = d2xx::SerialNumberByIndex(Index, ListBuffer, sizeof ListBuffer);
    if (s == d2xx::kOk) FTListText = ListBufferToText();
    return s;
}

d2xx::Status GetFTDeviceDescription(uint32_t Index) {
    d2xx::Status s = d2xx::DescriptionByIndex(Index, ListBuffer, sizeof ListBuffer);
    if (s == d2xx::kOk) FTListText = ListBufferToText();
    return s;
}

d2xx::Status OpenBySerialNo(const std::string& Serial) {
    TextToListBuffer(Serial);
    return d2xx::OpenBySerialNumber(ListBuffer, &CurrentHandle);
}

d2xx::Status CloseFTDevice() { return d2xx::Close(CurrentHandle); }
d2xx::Status ResetFTDevice() { return d2xx::Reset(CurrentHandle); }
d2xx::Status PurgeTx() { return d2xx::Purge(CurrentHandle, d2xx::kPurgeTx); }
d2xx::Status PurgeRx() { return d2xx::Purge(CurrentHandle, d2xx::kPurgeRx); }
d2xx::Status SetFTBaudRate() { return d2xx::SetBaudRate(CurrentHandle, BaudRate); }

d2xx::Status SetFTDataCharacteristics() {
    return d2xx::SetDataCharacteristics(CurrentHandle, WordLength, StopBits, Parity);
}

d2xx::Status SetFTFlowControl() { return d2xx::SetFlowControl(CurrentHandle, FlowControl, XonChar, XoffChar); }

d2xx::Status SetFTTimeouts(uint32_t ReadMs, uint32_t WriteMs) {
    return d2xx::SetTimeouts(CurrentHandle, ReadMs, WriteMs);
}

d2xx::Status GetFTModemStatus() { return d2xx::GetModemStatus(CurrentHandle, &ModemStatus); }
d2xx::Status GetFTQueueStatus() { return d2xx::GetQueueStatus(CurrentHandle, &RxBytesWaiting); }

int WriteFrame(int Count) {
    uint32_t written = 0;
    LastFTStatus = d2xx::Write(CurrentHandle, TransmitBuffer, Clamp(Count), &written);
    // Capped so a larger count from the layer never exceeds the buffer.
    return static_cast<int>(std::min(written, kD2XXBufferSize));
}

int ReadFTBytes(int Count) {
    const uint32_t count = Clamp(Count);
    uint32_t got = 0;
    LastFTStatus = d2xx::Read(CurrentHandle, ReceiveBuffer, count, &got);
    // Never more than requested, so callers index only bytes this read could have filled.
    return static_cast<int>(std::min(got, count));
}

d2xx::Status WaitForFTQueue(uint32_t Count, uint32_t Ms) {
    return d2xx::WaitForQueue(CurrentHandle, Count, Ms, &RxBytesWaiting);
}

bool WaitForFTTxEmpty(uint32_t Ms) {
    uint32_t left = 0;
    // A wait that returns ok with bytes still queued gives false.
    return d2xx::WaitForTxEmpty(CurrentHandle, Ms, &left) == d2xx::kOk && left == 0;
}

d2xx::Status WaitForLineData(d2xx::Handle Handle, uint32_t Ms) { return d2xx::WaitForRx(Handle, Ms); }
d2xx::Status CancelLineWait(d2xx::Handle Handle) { return d2xx::CancelWait(Handle); }

void NoteNotification(int Count) {
    // The handler is called when the exchange ends (D2XXGuard), not here: the
    // caller still needs ReceiveBuffer and a handler may start an exchange of its own.
    if (!MeasureMode.load() && FindNotification(Count)) ++PendingNotifications;
}

void NoteNotifications(unsigned Count) {
    if (!MeasureMode.load()) PendingNotifications += Count;
}

int ReadFrames(int Count) {
    const uint32_t count = Clamp(Count);
    const uint32_t got = static_cast<uint32_t>(ReadFTBytes(Count));
    uint32_t result = got;

    // A frame cut in two: read the missing part. Never for the reader's full-size
    // reads, and only when LEN itself came (at least two bytes).
    if (count > 0 && count < kD2XXBufferSize && got >= 2 && ReceiveBuffer[0] == kFrameStart &&
        ReceiveBuffer[got - 1] != kFrameEnd) {
        // The whole frame is LEN + 3 bytes (start, LEN, LEN bytes, end): LEN 5 gives 8, and with 5
        // bytes read the second read asks for 3.
        const uint32_t whole = static_cast<uint32_t>(ReceiveBuffer[1]) + 3;
        if (got < whole) {
            const uint32_t missing = whole - got;
            uint32_t got2 = 0;
            LastFTStatus = d2xx::Read(CurrentHandle, AuxBuffer, missing, &got2);
            got2 = std::min(got2, missing);
            // The continuation is kept only when it ends with the end byte, else result stays at
            // the first read's count; got + got2 is at most 258, so the copy stays inside
            // ReceiveBuffer.
            if (got2 > 0 && AuxBuffer[got2 - 1] == kFrameEnd) {
                std::memcpy(ReceiveBuffer + got, AuxBuffer, got2);
                result = got + got2;
            }
        }
    }
    // Scans the joined bytes, so a notification split across the two reads is found.
    NoteNotification(static_cast<int>(result));
    return static_cast<int>(result);
}

int ReadWaiting() {
    if (GetFTQueueStatus() != d2xx::kOk) return 0;
    const int n = static_cast<int>(std::min(RxBytesWaiting, kD2XXBufferSize));
    if (n == 0) return 0;
    return ReadFTBytes(n);
}

bool FindNotification(int Count) {
    const uint32_t count = Clamp(Count);
    uint32_t pos = 0;
    // Each step needs the start and LEN bytes, then the whole frame, within count.
    while (pos + 1 < count && ReceiveBuffer[pos] == kFrameStart) {
        const uint32_t len = ReceiveBuffer[pos + 1];
        // A frame running past count or without its end byte ends the walk, so frames after it are
        // not examined.
        if (pos + len + 3 > count || ReceiveBuffer[pos + len + 2] != kFrameEnd) return false;
        if (len == kNotificationLen && ReceiveBuffer[pos + 2] == kNotificationCmd) {
            // The mark keeps a later scan of the same buffer from reporting this frame again.
            // Example: a LEN 3 frame takes bytes 0..5, a LEN 4 frame with command 0x0A starts at
            // 6, ends at 12 and is marked.
            ReceiveBuffer[pos + 2] = kNotificationSeen;
            return true;
        }
        pos += len + 3;
    }
    return false;
}

std::string ListBufferToText() {
    // Forces a terminator at index 49, so the text is at most 49 characters even when the layer
    // left no zero.
    ListBuffer[kListTextMax] = '\0';
    return std::string(ListBuffer);
}

void TextToListBuffer(const std::string& Text) {
    // Longer text is cut to 49 characters before the terminator.
    const size_t n = std::min(Text.size(), kListTextMax);
    std::memcpy(ListBuffer, Text.data(), n);
    ListBuffer[n] = '\0';
}
