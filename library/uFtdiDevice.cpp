/*
 * Moves bytes from one FTDI line to a parser through two threads. The reader thread waits on the
 * line holding no lock. It then reads what waits under D2XXLock, walks it into frames with
 * TLineFrames, and routes each frame to notifications, a claiming exchange or the receive stream.
 * Stream bytes are appended under Lock_. The parser thread sleeps on IdleLock until bytes are
 * pending while Active, then parses the whole stream as one batch under Lock_ and empties it. It
 * raises the short-frame notifications it counted only after Lock_ is released. IdleLock and its
 * two condition variables only serve these idle waits, and Stopping ends them.
 */
#include "uFtdiDevice.h"

#include <algorithm>

#include "uD2XX.h"
#include "uFtdiThread.h"
#include "uGlobalDev.h"
#include "uTemplateSensors.h"
#include "z5clock.h"

namespace {
// Parser callbacks get sensors as void*, made from the TTemplateSensors* the owner returns, so
// this cast gives that pointer back.
TTemplateSensors* Sensor(void* sensor) { return static_cast<TTemplateSensors*>(sensor); }
}  // namespace

TFtdiDevice::TFtdiDevice()
    : Parser(this),
      ParserThread(std::make_unique<TFtdiThread>([this] {
          // WaitForWork may also end by timeout or stop; ParseReceived's own test then makes the
          // cycle do nothing.
          WaitForWork();
          ParseReceived();
      })),
      ReaderThread(std::make_unique<TFtdiThread>([this] { ReadStep(); })) {}

// The threads are stopped first, so neither can touch ReceiveStream or Parser while the members
// are destroyed.
TFtdiDevice::~TFtdiDevice() {
    StopThreads();
    // No client thread may still be inside the lock.
    std::lock_guard g(Lock_);
    ReceiveStream.clear();
}

void TFtdiDevice::StopThreads() {
    {
        std::lock_guard g(IdleLock);
        // Set under IdleLock, so a waiter that has just tested its predicate cannot miss the
        // notifications that follow.
        Stopping.store(true);
    }
    WorkArrived.notify_all();
    LineSet.notify_all();
    // The handle is loaded once, so the test and the call see the same line.
    if (const d2xx::Handle line = FTHandle.load()) CancelLineWait(line);
    ReaderThread->Terminate();
    ParserThread->Terminate();
}

void TFtdiDevice::ResumeThreads() {
    ReaderThread->Resume();
    ParserThread->Resume();
}

bool TFtdiDevice::ThreadsRunning() const { return ReaderThread->Running() && ParserThread->Running(); }

bool TFtdiDevice::IsActive() const { return Active.load(); }

void TFtdiDevice::SetActive(bool value) {
    {
        std::lock_guard g(Lock_);
        Active.store(value);
        Parser.SetHoldNotification(value);
    }
    // Only activation wakes the parser, since bytes appended while inactive stay pending and would
    // otherwise wait up to kIdleWaitMs.
    if (value) WakeParser();
}

void TFtdiDevice::SetHoldNotification(bool value) {
    std::lock_guard g(Lock_);
    Parser.SetHoldNotification(value);
}

void TFtdiDevice::ClearReceived() { SetPendingCount(0); }

uint32_t TFtdiDevice::GetPendingCount() const { return PendingCount.load(); }

uint64_t TFtdiDevice::GetDroppedCount() const { return DroppedCount.load(); }

void TFtdiDevice::SetPendingCount(uint32_t value) {
    std::lock_guard g(Lock_);
    // This only shrinks and keeps the front, which holds the oldest bytes. For example, 10 pending
    // and value 20 leaves all 10, while value 4 keeps the first 4.
    if (value < ReceiveStream.size()) ReceiveStream.resize(value);
    PendingCount.store(static_cast<uint32_t>(ReceiveStream.size()));
}

void TFtdiDevice::SetOwnerDevice(IReaderOwner* owner) {
    std::lock_guard g(Lock_);
    OwnerDevice = owner;
}

void TFtdiDevice::SetTimeBase(uint32_t value) {
    std::lock_guard g(Lock_);
    Parser.SetTimeBase(value);
}

void TFtdiDevice::SetAsciiMode(bool value) {
    std::lock_guard g(Lock_);
    Parser.SetAsciiMode(value);
}

void TFtdiDevice::SetAsciiChannelCount(int32_t value) {
    std::lock_guard g(Lock_);
    Parser.SetAsciiChannelCount(value);
}

bool TFtdiDevice::IsReaderPaused() const { return ReaderPaused.load(); }
void TFtdiDevice::SetReaderPaused(bool value) { ReaderPaused.store(value); }

std::recursive_mutex& TFtdiDevice::BufferLock() { return Lock_; }

void TFtdiDevice::ClearLastValues() {
    std::lock_guard g(Lock_);
    Parser.ClearLastValues();
}

void TFtdiDevice::StartReceiving() {
    std::lock_guard g(Lock_);
    ReceiveStream.clear();
    PendingCount.store(0);
    Parser.Reset();
    // Notifications counted for an earlier batch are dropped with it.
    ShortFrameNotifications = 0;
    // Stored directly rather than through SetActive, so no wake is sent; nothing is pending after
    // the clear anyway.
    Active.store(true);
    Parser.SetHoldNotification(true);
}

void TFtdiDevice::SetFTHandle(d2xx::Handle handle) {
    {
        std::lock_guard g(IdleLock);
        FTHandle.store(handle);
    }
    // A reader idling for want of a handle takes it up now instead of after up to kIdleWaitMs.
    LineSet.notify_all();
}
d2xx::Handle TFtdiDevice::GetFTHandle() const { return FTHandle.load(); }

void TFtdiDevice::ReadStep() {
    if (ReaderPaused.load()) return;
    const d2xx::Handle line = FTHandle.load();
    // With no line, the reader sleeps until a handle is set or stopping begins, then ends the
    // cycle.
    if (!line) {
        std::unique_lock g(IdleLock);
        LineSet.wait_for(g, z5::Scaled(kIdleWaitMs), [this] { return Stopping.load() || FTHandle.load(); });
        return;
    }
    // Without any lock: requests keep the line meanwhile, and a quiet line costs nothing.
    // An undecided frame waits for its rest no longer than kDecideMs.
    WaitForLineData(line, UndecidedSince ? TLineFrames::kDecideMs : kIdleWaitMs);
    if (Stopping.load()) return;
    // The guard raises a notification that ReadFrames found once D2XXLock is let go.
    D2XXGuard d2xx;
    // Tested again under the lock: once a pause is set, no read starts between the
    // pausing thread's exchanges.
    if (ReaderPaused.load()) return;
    // Loaded again under the lock because SetFTHandle may have changed it during the unlocked
    // wait.
    CurrentHandle = FTHandle.load();
    if (!CurrentHandle) return;
    TakeWaiting();
    // Once the walk is decided, the undecided timer is cleared.
    if (!Frames.Undecided()) {
        UndecidedSince.reset();
        return;
    }
    // The first cycle that finds Frames undecided stamps the tick, and later cycles keep it. For
    // example, a stamp at 100 and a cycle at 121 decides. The shortened wait above makes that
    // cycle come soon.
    if (!UndecidedSince) UndecidedSince = z5::Tick();
    if (z5::TicksSince(*UndecidedSince) < TLineFrames::kDecideMs) return;
    Decide();
    UndecidedSince.reset();
}

void TFtdiDevice::TakeWaiting() {
    const int n = ReadWaiting();
    // Only a positive count is walked. No Exchange is passed, so every frame other than a
    // notification goes to the stream.
    if (n > 0) Walk(std::span<const uint8_t>(ReceiveBuffer, static_cast<size_t>(n)));
}

namespace {
// Routes the frames and stray bytes of one walk (see TFtdiDevice::Walk); what goes
// to the stream is gathered, in order, and appended once.
class TRouting : public TLineFrames::ISink {
public:
    explicit TRouting(TFtdiDevice::IExchange* exchange) : Exchange(exchange) {}
    void Frame(std::span<const uint8_t> frame, bool beganBefore) override {
        if (TLineFrames::IsNotification(frame)) {
            // Notifications are only counted here; Route raises them after the walk.
            ++Notifications;
            return;
        }
        // A frame begun before the last request is never offered to the exchange.
        if (!beganBefore && Exchange && Exchange->Claim(frame)) return;
        Stream.insert(Stream.end(), frame.begin(), frame.end());
    }
    void Stray(std::span<const uint8_t> bytes) override { Stream.insert(Stream.end(), bytes.begin(), bytes.end()); }

    std::vector<uint8_t> Stream;
    unsigned Notifications = 0;

private:
    TFtdiDevice::IExchange* Exchange;
};
}  // namespace

template <class F>
void TFtdiDevice::Route(IExchange* Exchange, F&& Feed) {
    TRouting routing(Exchange);
    // Feed runs without Lock_, so Claim runs unlocked. Only the gathered bytes are appended, in
    // one step, so the parser never sees half a walk.
    Feed(routing);
    NoteNotifications(routing.Notifications);
    // With nothing for the stream, Lock_ is never taken.
    if (routing.Stream.empty()) return;
    std::lock_guard g(Lock_);
    Append(routing.Stream.data(), routing.Stream.size());
}

void TFtdiDevice::Walk(std::span<const uint8_t> Bytes, IExchange* Exchange) {
    // Decide is false here, so an undecided frame stays carried and ReadStep times it.
    Route(Exchange, [&](TLineFrames::ISink& sink) { Frames.Feed(Bytes, sink, false); });
}

void TFtdiDevice::Decide(IExchange* Exchange) {
    Route(Exchange, [&](TLineFrames::ISink& sink) { Frames.Decide(sink); });
}

void TFtdiDevice::Append(const uint8_t* Bytes, size_t Count) {
    ReceiveStream.insert(ReceiveStream.end(), Bytes, Bytes + Count);
    // For example, with the stream at kReceiveStreamLimit-10 bytes and 30 appended, the 20 oldest
    // bytes are erased and DroppedCount grows by 20.
    if (ReceiveStream.size() > kReceiveStreamLimit) {
        const size_t over = ReceiveStream.size() - kReceiveStreamLimit;
        ReceiveStream.erase(ReceiveStream.begin(), ReceiveStream.begin() + static_cast<std::ptrdiff_t>(over));
        DroppedCount += over;
    }
    PendingCount.store(static_cast<uint32_t>(ReceiveStream.size()));
    if (Active.load()) WakeParser();
}

void TFtdiDevice::WakeParser() {
    // Taken so that the wake cannot fall between the parser's test and its wait.
    { std::lock_guard g(IdleLock); }
    WorkArrived.notify_one();
}

void TFtdiDevice::WaitForWork() {
    std::unique_lock g(IdleLock);
    WorkArrived.wait_for(g, z5::Scaled(kIdleWaitMs),
                         [this] { return Stopping.load() || (PendingCount.load() > 0 && Active.load()); });
}

void TFtdiDevice::ParseReceived() {
    // This unlocked test avoids Lock_ on an idle wake.
    if (PendingCount.load() == 0 || !Active.load()) return;
    unsigned notifications = 0;
    {
        std::lock_guard g(Lock_);
        // Tested again under the lock, since SetActive(false) may have come in between.
        if (!Active.load()) return;
        // Counts come only from this batch, through RaiseNotification calls made by Parse.
        ShortFrameNotifications = 0;
        try {
            Parser.Parse(ReceiveStream);
        } catch (...) {
            // The rest of the batch is dropped with the stream below.
        }
        // The stream is emptied even when Parse throws.
        ReceiveStream.clear();
        PendingCount.store(0);
        // Copied to a local so the raising below needs no lock.
        notifications = ShortFrameNotifications;
        ShortFrameNotifications = 0;
    }
    // Raised without any lock held: a handler may call back into the library.
    while (notifications-- > 0) ::RaiseNotification();
}

void* TFtdiDevice::FindSensorByAddress(int32_t address) {
    // With no owner, the parser finds no sensor.
    return OwnerDevice ? OwnerDevice->FindSensorByAddressUnderBufferLock(address) : nullptr;
}

void* TFtdiDevice::GetSensor(int32_t index) {
    return OwnerDevice ? OwnerDevice->GetSensorUnderBufferLock(index) : nullptr;
}

int32_t TFtdiDevice::GetChannelCount(void* sensor) { return Sensor(sensor)->GetChannelCount(); }

bool TFtdiDevice::IsIdentity18(void* sensor) {
    return OwnerDevice && OwnerDevice->IsIdentity18(Sensor(sensor));
}

int32_t TFtdiDevice::GetSamplePeriod2(void* sensor) { return Sensor(sensor)->GetSamplePeriod2(); }

void TFtdiDevice::AddMeasurement(void* sensor, std::span<const int32_t> values, int64_t time) {
    // The value count is passed as the span's size.
    Sensor(sensor)->AddMeasurement(static_cast<int32_t>(values.size()), values, time);
}

int32_t TFtdiDevice::GetSensorCountSum() { return SensorCountSum.load(); }

// Also during a measurement: a radio base's reader parses only while one runs.
void TFtdiDevice::RaiseNotification() { ++ShortFrameNotifications; }
