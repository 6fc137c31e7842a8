/*
 * Implements the TRTUU device object. A TFtdiDevice reader, started in the constructor, serves the
 * line that SetLineSettings opens. The sensor tables change only under DeviceLock and then the
 * reader's BufferLock: Sensors keeps the order sensors were added, and SensorSlots serves lookup
 * by address. A removed sensor is revoked at once but kept in RemovedSensors until the moderator's
 * scan takes it for destruction outside the locks. The destructor closes the line, detaches the
 * reader, frees all sensors and only then stops the reader threads.
 */
#include "uRTUU.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <typeinfo>

#include "uD2XX.h"
#include "uHandleRegistry.h"
#include "uSensorRTCU.h"

// Raised by TDevicesBusy while sensors are removed or destroyed.
std::atomic<bool> DevicesBusy{false};

namespace {

constexpr int32_t kIdentity18 = 18;

// DevicesBusy for the length of a scope, cleared on every path.
class TDevicesBusy {
public:
    TDevicesBusy() { DevicesBusy.store(true); }
    ~TDevicesBusy() { DevicesBusy.store(false); }
    TDevicesBusy(const TDevicesBusy&) = delete;
    TDevicesBusy& operator=(const TDevicesBusy&) = delete;
};

// Read and write timeout, in milliseconds, given to SetFTTimeouts on each open.
constexpr uint32_t kLineTimeoutMs = 100;

}  // namespace

uint32_t CountBits(const uint8_t* Buffer, uint32_t Length) {
    // Sums the table entries for the low and high nibble of each of the Length bytes.
    static constexpr uint8_t kNibbleBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    uint32_t n = 0;
    for (uint32_t i = 0; i < Length; ++i) n += kNibbleBits[Buffer[i] & 0x0F] + kNibbleBits[Buffer[i] >> 4];
    return n;
}

uint32_t CountBits32(uint32_t Value) {
    // Splits Value into four bytes, lowest first, and counts them with CountBits; the byte order
    // does not change the total.
    const uint8_t bytes[4] = {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8),
                              static_cast<uint8_t>(Value >> 16), static_cast<uint8_t>(Value >> 24)};
    return CountBits(bytes, 4);
}

// ---- life cycle ----

TRTUU::TRTUU() {
    // Every node address starts at -1.
    NodeAddresses.fill(-1);
    Reader = std::make_unique<TFtdiDevice>();
    // The reader gets ReaderOwner rather than this, and binary mode; its threads start before any
    // line is open.
    Reader->SetOwnerDevice(&ReaderOwner);
    Reader->SetAsciiMode(false);
    Reader->ClearLastValues();
    Reader->ResumeThreads();
}

TRTUU::~TRTUU() {
    // Dropped first, so no further call reaches the networks file.
    SetOnSensorAllowed(nullptr);
    // From here the getters and OpenDevice return their empty results.
    IsDestroying.store(true);
    // Once the close has its D2XXLock, no exchange of this object runs any more;
    // exports cannot reach it (the moderator unregisters it first, which waits for them).
    TRTUU::CloseDevice();
    // From here the parser no longer asks this object for sensors.
    Reader->SetOwnerDevice(nullptr);
    // Frees the sensors, including ones removed but never taken by a scan.
    FreeAllSensors();
    // The threads end while Reader still names the object: a notification handler
    // that the reader runs may still call a getter here.
    Reader->StopThreads();
    Reader.reset();
    { std::lock_guard lock(DeviceLock); }
}

int32_t TRTUU::GetReaderPending() { return static_cast<int32_t>(Reader->GetPendingCount()); }

// 2 is this class's type code; -1 while destroying.
int32_t TRTUU::GetTyp() { return IsDestroying.load() ? -1 : 2; }

void TRTUU::GetName(std::u16string& Name) { Name = IsDestroying.load() ? u"" : u"RTUU"; }

void TRTUU::SetSerialNo(const std::string& Value) {
    if (IsDestroying.load()) return;
    std::lock_guard lock(TextLock);
    SerialNo = Value;
}

std::string TRTUU::GetSerialNo() {
    if (IsDestroying.load()) return {};
    std::lock_guard lock(TextLock);
    return SerialNo;
}

d2xx::Handle TRTUU::GetHandle() { return FTHandle.load(); }

// ---- line ----

int32_t TRTUU::OpenDevice(int32_t BaudRate, int32_t FlowControl) {
    // Returns -1 without touching the line once destroying.
    if (IsDestroying.load()) return -1;
    D2XXGuard guard;
    d2xx::Handle handle = nullptr;
    const int32_t r = SetLineSettings(GetSerialNo(), BaudRate, d2xx::kBits8, d2xx::kStopBits1, d2xx::kParityNone,
                                      static_cast<uint16_t>(FlowControl), handle);
    return r;
}

// Works through D2XX globals: the line values go into ::BaudRate and its neighbours before each
// SetFT call, and CurrentHandle after the open becomes the device's handle. The whole sequence
// therefore stays under one D2XXGuard.
int32_t TRTUU::SetLineSettings(const std::string& Serial, int32_t Baud, uint8_t Word, uint8_t Stop, uint8_t Par,
                               uint16_t Flow, d2xx::Handle& Handle) {
    D2XXGuard guard;
    // -1 when no device is listed or the serial cannot be opened.
    if (GetFTDeviceCount() != d2xx::kOk || FTDeviceCount == 0) return -1;
    if (OpenBySerialNo(Serial) != d2xx::kOk) return -1;
    ::BaudRate = static_cast<uint32_t>(Baud);
    ::WordLength = Word;
    ::StopBits = Stop;
    ::Parity = Par;
    ::FlowControl = Flow;
    ResetFTDevice();
    SetFTBaudRate();
    SetFTDataCharacteristics();
    SetFTFlowControl();
    SetFTTimeouts(kLineTimeoutMs, kLineTimeoutMs);
    Handle = CurrentHandle;
    FTHandle.store(CurrentHandle);
    LineOpen.store(true);
    // The reader gets the handle only after the line is configured.
    Reader->SetFTHandle(CurrentHandle);
    return 0;
}

int32_t TRTUU::CloseDevice() {
    D2XXGuard guard;
    // The exchange makes the close happen once; later calls return kInvalidHandle as an int.
    if (!LineOpen.exchange(false)) return static_cast<int32_t>(d2xx::kInvalidHandle);
    // The reader must not poll a handle that the layer may hand out again.
    Reader->SetFTHandle(nullptr);
    // CurrentHandle is pointed at this device's handle, since CloseFTDevice acts on it.
    CurrentHandle = FTHandle.load();
    return static_cast<int32_t>(CloseFTDevice());
}

int32_t TRTUU::Identify(d2xx::Handle Handle, int64_t& OwnAddress) {
    if (IsDestroying.load()) return 0;
    {
        D2XXGuard guard;
        CurrentHandle = Handle;
    }
    // Returns -1 while the reader is active, with CurrentHandle already set.
    if (Reader->IsActive()) return -1;
    OwnAddress = GetRTUUParam(4);
    // A failed read (-1) is no address either.
    OwnAddressValid.store(OwnAddress != 0xFFFF && OwnAddress != -1);
    return static_cast<int32_t>(GetRTUUParam(11));
}

// ---- sensor tables ----

int32_t TRTUU::GetSensorCount() {
    if (IsDestroying.load()) return 0;
    // DeviceLock before BufferLock, the order every method here uses.
    std::lock_guard device(DeviceLock);
    std::lock_guard buffer(Reader->BufferLock());
    return static_cast<int32_t>(Sensors.size());
}

// The current sensor count, not a fixed capacity.
int32_t TRTUU::GetMaxSensors() { return GetSensorCount(); }

TTemplateSensors* TRTUU::GetSensor(int32_t Index) {
    if (IsDestroying.load()) return nullptr;
    std::lock_guard device(DeviceLock);
    std::lock_guard buffer(Reader->BufferLock());
    // A negative index throws; one past the end gives nullptr.
    if (Index < 0) throw std::out_of_range("list index out of bounds (" + std::to_string(Index) + ")");
    return static_cast<size_t>(Index) < Sensors.size() ? Sensors[static_cast<size_t>(Index)] : nullptr;
}

TTemplateSensors* TRTUU::FindSensorByAddress(int32_t Address) {
    if (IsDestroying.load()) return nullptr;
    std::lock_guard device(DeviceLock);
    std::lock_guard buffer(Reader->BufferLock());
    return FindSensorByAddressUnderBufferLock(Address);
}

TTemplateSensors* TRTUU::FindSensorByAddressUnderBufferLock(int32_t Address) {
    // With this flag set, any address maps to the first sensor, or nullptr when there is none.
    if (OneSensorForEveryAddress.load()) return Sensors.empty() ? nullptr : Sensors.front();
    for (TTemplateSensors* s : SensorSlots)
        if (s && s->GetAddress() == Address) return s;
    return nullptr;
}

TTemplateSensors* TRTUU::GetSensorUnderBufferLock(int32_t Index) {
    // Caller holds BufferLock; out of range gives nullptr rather than throwing.
    if (Index < 0 || static_cast<size_t>(Index) >= Sensors.size()) return nullptr;
    return Sensors[static_cast<size_t>(Index)];
}

bool TRTUU::IsIdentity18(TTemplateSensors* Sensor) {
    // typeid needs the exact type, so a subclass of TSensorsRTCU does not count.
    if (!Sensor || typeid(*Sensor) != typeid(TSensorsRTCU)) return false;
    return static_cast<TSensorsRTCU*>(Sensor)->GetIdentity() == kIdentity18;
}

bool TRTUU::AddSensor(TTemplateSensors* Sensor) {
    if (!Sensor) return false;
    // Known to the registry before any client can find it.
    RegisterSensor(Sensor);
    bool added = false;
    try {
        std::lock_guard device(DeviceLock);
        std::lock_guard buffer(Reader->BufferLock());
        // A free slot, never one of a sensor still present: each stays findable by address.
        const auto slot = std::find(SensorSlots.begin(), SensorSlots.end(), nullptr);
        if (slot != SensorSlots.end()) {
            Sensors.push_back(Sensor);
            *slot = Sensor;
            added = true;
        }
    } catch (...) {
        UnregisterSensor(Sensor);
        throw;
    }
    // Without a free slot the sensor is unregistered again and false returned.
    if (!added) UnregisterSensor(Sensor);
    return added;
}

void TSensorDestroyer::operator()(TTemplateSensors* Sensor) const {
    if (!Sensor) return;
    try {
        // Unregistered first, then flagged so its own operations stop, then deleted with
        // DevicesBusy raised.
        UnregisterSensor(Sensor);
        TDevicesBusy busy;
        Sensor->SetIsDestroying(true);
        delete Sensor;
    } catch (...) {
        // A sensor that fails to go must not keep the others.
    }
}

bool TRTUU::RemoveSensor(TTemplateSensors* Sensor, uint8_t) {
    if (!Sensor) return false;
    try {
        TDevicesBusy busy;
        std::lock_guard device(DeviceLock);
        // Room is reserved before the buffer lock, so emplace_back cannot fail once the sensor is
        // unlinked.
        RemovedSensors.reserve(RemovedSensors.size() + 1);
        std::lock_guard buffer(Reader->BufferLock());
        const auto slot = std::find(SensorSlots.begin(), SensorSlots.end(), Sensor);
        // The slot is cleared even when the sensor is missing from Sensors, a case that returns
        // false.
        if (slot != SensorSlots.end()) *slot = nullptr;
        // Searched from the end, so the latest entry is removed.
        const auto it = std::find(Sensors.rbegin(), Sensors.rend(), Sensor);
        if (it == Sensors.rend()) return false;
        Sensors.erase(std::next(it).base());
        // Once BufferLock has been let go the parser holds no reference to it.
        RevokeSensor(Sensor);
        RemovedSensors.emplace_back(Sensor);
        return true;
    } catch (...) {
        return false;
    }
}

std::vector<TRemovedSensor> TRTUU::TakeRemovedSensors() {
    std::vector<TRemovedSensor> taken;
    std::lock_guard device(DeviceLock);
    // Only DeviceLock is taken; whoever holds the returned vector destroys the sensors.
    taken.swap(RemovedSensors);
    return taken;
}

void TRTUU::FreeAllSensors() {
    std::vector<TRemovedSensor> taken;
    try {
        {
            TDevicesBusy busy;
            std::lock_guard device(DeviceLock);
            std::lock_guard buffer(Reader->BufferLock());
            // Sensors already removed but not yet taken are included, so these go too.
            taken.swap(RemovedSensors);
            taken.reserve(taken.size() + Sensors.size());
            // Both kinds, the last added first.
            for (auto it = Sensors.rbegin(); it != Sensors.rend(); ++it)
                if (*it) taken.emplace_back(*it);
            Sensors.clear();
            // Every slot is emptied along with the list.
            SensorSlots.fill(nullptr);
        }
        // Freed outside the locks, so their destruction waits stall neither the
        // reader nor requests.
        for (TRemovedSensor& sensor : taken) sensor.reset();
    } catch (...) {
    }
}

// ---- settings ----

void TRTUU::SetOnSensorAllowed(TSensorAllowedEvent Event) {
    std::lock_guard lock(TextLock);
    OnSensorAllowed = std::move(Event);
}

bool TRTUU::SensorAllowed(const std::string& SensorMAC, const std::string& Own) {
    TSensorAllowedEvent event;
    {
        std::lock_guard lock(TextLock);
        event = OnSensorAllowed;
    }
    // The callback is copied under TextLock and called outside it; with none set, every sensor is
    // refused.
    return event && event(SensorMAC, Own);
}

void TRTUU::SetOwnMAC(const std::string& Value) {
    std::lock_guard lock(TextLock);
    OwnMAC = Value;
}

std::string TRTUU::GetOwnMAC() {
    std::lock_guard lock(TextLock);
    return OwnMAC;
}

void TRTUU::SetReaderTimeBase(uint32_t Value) { Reader->SetTimeBase(Value); }
