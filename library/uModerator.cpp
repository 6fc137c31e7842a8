/*
 * Runs the device scan and the client-facing accessors of the moderator. The scan thread's
 * callback ScanDevices works under DeviceListLock: it adds devices the D2XX layer lists whose
 * serial has no node yet, drops those whose modem status query fails, and refreshes the sensor
 * nodes of the rest. It then publishes a deep copy in which handles replace objects. Clients copy
 * only that published structure under PublishedLock, and the live Changed byte, raised at publish
 * time, tells them it has news. Dropped devices and removed sensors wait in Dropped and
 * DroppedSensors until DestroyDropped frees them, sensors first, with no lock held.
 */
#include "uModerator.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "uD2XX.h"
#include "uDDS.h"
#include "uDLU.h"
#include "uDUU.h"
#include "uGlobalDev.h"
#include "uHandleRegistry.h"
#include "uRTUU.h"
#include "uSpeedofLight.h"
#include "uTemplateDevices.h"
#include "uTimer62.h"
#include "uUniversalCounter.h"
#include "uXray.h"
#include "z5clock.h"

namespace {

// Kept as the serial when the serial query fails; AddNewDevices skips every entry that still
// carries it.
constexpr const char* kNoSerial = "NONE";
// A description containing this marks the entry as NamedRadioMaster, which enables CheckOwnNetwork
// at creation and the MAC re-read in RefreshRadioMaster.
constexpr std::string_view kRadioMasterName = "Zelto5 Radio Master";
// Device parameter number used as the Radio Master's channel: read with GetRTUUParam and written
// with SetRTUUParam.
constexpr int32_t kChannelParam = 6;
// Means the networks file supplied no channel; a channel is written to the device only when it
// differs from this.
constexpr int32_t kNoChannel = -1;

// Kinds whose presence sets RadioMasterPresent, both when a device is added and on every scan that
// still finds its node.
bool IsBaseKind(uint8_t Kind) {
    return Kind == TOVAMOD_KIND_RADIO_MASTER || Kind == TOVAMOD_KIND_DESK_PORT || Kind == TOVAMOD_KIND_STARTER_PORT;
}

// RefreshRadioMaster re-reads a device's MAC only while this holds.
bool MACUnknown(const std::string& MAC) { return MAC.empty() || MAC == kNoMAC; }

// Lets a node built in AddDevice be freed if a step before the commit throws.
struct TNodeDeleter {
    void operator()(TDeviceStructure* Node) const { FreeDeviceNode(Node); }
};

// The live Changed byte is also written without DeviceListLock (by
// SetHardwareStructureProcessed), so every access is atomic.
std::atomic_ref<uint8_t> Changed(THardwareStructure& Root) { return std::atomic_ref<uint8_t>(Root.Changed); }

// A copy of the live structure made for clients: the objects become their handles.
void ObjectsToHandles(THardwareStructure& Copy) {
    // Runs only on the deep copy; the live structure keeps the object pointers that FindEntry
    // compares against.
    for (TDeviceStructure* node = Copy.First; node; node = node->Next) {
        node->Device = HandleOf(static_cast<TTemplateDevices*>(node->Device));
        for (TSensorStructure* unit = node->Sensors; unit; unit = unit->Next)
            unit->Sensor = HandleOf(static_cast<TTemplateSensors*>(unit->Sensor));
    }
}

}  // namespace

// An unlisted class yields nullptr, which AddDevice treats as a kind to skip without error.
std::unique_ptr<TTemplateDevices> TModerator::CreateDevice(TDeviceClass Class) {
    switch (Class) {
        case TDeviceClass::RTUU:
            return std::make_unique<TRTUU>();
        case TDeviceClass::DUU:
            return std::make_unique<TDUU>();
        case TDeviceClass::DLU:
            return std::make_unique<TDLU>();
        case TDeviceClass::Timer62:
            return std::make_unique<TTimer62>();
        case TDeviceClass::UNIZ:
            return std::make_unique<TUNIZ>();
        case TDeviceClass::LIGHTSPEED:
            return std::make_unique<TLIGHTSPEED>();
        case TDeviceClass::DDS:
            return std::make_unique<TDDS>();
        case TDeviceClass::XRAY:
            return std::make_unique<TXRAY>();
        default:
            return nullptr;
    }
}

void TModerator::TRootDeleter::operator()(THardwareStructure* Root) const {
    // Tolerates null. The nodes are freed before the root itself is deleted.
    if (!Root) return;
    FreeDeviceNodes(*Root);
    delete Root;
}

// ---- life cycle ----

TModerator::TModerator(TDeviceFactory MakeDevice)
    : Factory(MakeDevice ? std::move(MakeDevice) : TDeviceFactory(CreateDevice)),
      HardwareRoot(new THardwareStructure()),
      Published(new THardwareStructure()) {
    // The networks file is ready before the scan thread exists, since CheckOwnNetwork and
    // RefreshRadioMaster dereference NetsFile without a check.
    NetsFile = std::make_unique<TZ5NetsFileController>();
    NetsFile->InitNetworksFile();
    SensorCountSum = 0;
    fFtdiDeviceController = std::make_unique<TFtdiDeviceController>();
    // The callback captures this, so the thread must be ended (WaitFor in the destructor) before
    // the members it touches go away.
    fFtdiDeviceController->SetScanEvent([this](TFtdiDeviceController* Sender) { ScanDevices(Sender); });
    // Started last, so no scan runs against a half-built moderator.
    fFtdiDeviceController->Resume();
}

TModerator::~TModerator() {
    // A scan may wait behind an export (a firmware update holds D2XXLock).
    EndDeviceExports();
    // A failure while ending the scan thread is swallowed, so the destructor does not throw.
    try {
        fFtdiDeviceController->WaitFor();
    } catch (...) {
    }
    // Frees what the last scan parked in Dropped and DroppedSensors before the remaining listed
    // devices are destroyed.
    DestroyDropped();
    std::lock_guard lock(DeviceListLock);
    for (TDeviceEntry& entry : DeviceList) DestroyDevice(entry);
    DeviceList.clear();
    FreeDeviceNodes(*HardwareRoot);
}

// ---- device list ----

TTemplateDevices* TModerator::DeviceAt(int32_t Index) {
    // A negative index fails the access itself.
    return DeviceList.at(static_cast<size_t>(Index)).Device.get();
}

int32_t TModerator::GetDeviceCount() {
    std::lock_guard lock(DeviceListLock);
    return static_cast<int32_t>(DeviceList.size());
}

// The bound is Index > size - 1 in signed terms. With size 3, Index 3 gives nullptr and Index 2
// the last device, while Index -1 passes and DeviceAt's at() throws std::out_of_range. With an
// empty list every Index >= 0 gives nullptr.
void* TModerator::GetDeviceHandle(int32_t Index) {
    std::lock_guard lock(DeviceListLock);
    if (Index > static_cast<int32_t>(DeviceList.size()) - 1) return nullptr;
    return HandleOf(DeviceAt(Index));
}

void TModerator::GetDeviceName(int32_t Index, std::u16string& Name) {
    std::lock_guard lock(DeviceListLock);
    TTemplateDevices* device = Index > static_cast<int32_t>(DeviceList.size()) - 1 ? nullptr : DeviceAt(Index);
    if (device) device->GetName(Name);
    else Name = u"-1";
}

// The pointer outlives this lock: a caller must hold GetDeviceListLock while using it, or a scan
// may drop the device and DestroyDropped delete it.
TTemplateDevices* TModerator::GetDeviceObject(int32_t Index) {
    std::lock_guard lock(DeviceListLock);
    if (Index > static_cast<int32_t>(DeviceList.size()) - 1) return nullptr;
    return DeviceAt(Index);
}

int32_t TModerator::GetDeviceMaxSensors(int32_t Index) {
    std::lock_guard lock(DeviceListLock);
    TTemplateDevices* device = Index > static_cast<int32_t>(DeviceList.size()) - 1 ? nullptr : DeviceAt(Index);
    return device ? device->GetMaxSensors() : -1;
}

// Past the end gives -1, the same value TRTUU::GetTyp returns while its object is being destroyed.
int32_t TModerator::GetDeviceTyp(int32_t Index) {
    std::lock_guard lock(DeviceListLock);
    TTemplateDevices* device = Index > static_cast<int32_t>(DeviceList.size()) - 1 ? nullptr : DeviceAt(Index);
    return device ? device->GetTyp() : -1;
}

// The lock is released on return; only the wait remains.
void TModerator::LockDeviceList() { std::lock_guard lock(DeviceListLock); }

void TModerator::OpenDeviceByIndex(int32_t Index, int32_t BaudRate, int32_t FlowControl) {
    std::lock_guard lock(DeviceListLock);
    if (Index > static_cast<int32_t>(DeviceList.size()) - 1) return;
    // The scan erases emptied entries before releasing the lock, so a null Device here is not
    // expected; the check keeps the call harmless.
    if (TTemplateDevices* device = DeviceAt(Index)) device->OpenDevice(BaudRate, FlowControl);
}

void TModerator::SetIdentificationActive(uint8_t Value) {
    {
        std::lock_guard lock(DeviceListLock);
        // Stored under the lock, so a running scan finishes first and a scan waiting for the lock
        // sees the new value on its recheck.
        IdentificationActive.store(Value);
    }
    // 0 pauses the thread; any other value resumes it.
    fFtdiDeviceController->SetPaused(Value == 0);
}

// ---- hardware structure ----

THardwareStructure* TModerator::CopyHardwareStructure() {
    std::lock_guard lock(PublishedLock);
    // Changed is the live one (written without a lock by
    // SetHardwareStructureProcessed), the rest is the published structure's.
    THardwareStructure root{};
    // A stack root pointing at the published nodes. PublishedLock keeps Publish from swapping them
    // out while they are deep-copied.
    root.First = Published->First;
    root.RadioMasterPresent = Published->RadioMasterPresent;
    root.ScanTime = Published->ScanTime;
    // Taken and cleared in one atomic step: live 1 gives this copy Changed 1 and leaves 0 for the
    // next caller.
    root.Changed = Changed(*HardwareRoot).exchange(0);
    try {
        return DeepCopyHardwareStructure(root);
    } catch (...) {
        // If the copy fails, the flag is restored so a later copy still reports the change.
        if (root.Changed) Changed(*HardwareRoot).store(1);
        throw;
    }
}

void TModerator::SetHardwareStructureProcessed(uint8_t Processed) {
    // Any value other than 0 or 1 leaves the flag as it is.
    if (Processed == 1) Changed(*HardwareRoot).store(0);
    else if (Processed == 0) Changed(*HardwareRoot).store(1);
}

uint8_t TModerator::GetRefreshingRecordStructure() {
    std::lock_guard lock(FCriticalSectionAcessRefreshingRecordStructure);
    return RefreshingRecordStructure;
}

void TModerator::SetRefreshingRecordStructure(uint8_t Value) {
    std::lock_guard lock(FCriticalSectionAcessRefreshingRecordStructure);
    RefreshingRecordStructure = Value;
}

// Becomes the live Changed when the scan publishes, so that the copy that first
// shows a change is the one that reports it.
void TModerator::SetChanged() { PendingChanged = true; }

void TModerator::Publish() {
    // The live root's Changed is left out of the copy; it is raised separately below.
    THardwareStructure live{};
    live.First = HardwareRoot->First;
    live.RadioMasterPresent = HardwareRoot->RadioMasterPresent;
    live.ScanTime = HardwareRoot->ScanTime;
    // Copying and handle conversion happen before PublishedLock is taken, so a client waits only
    // for the swap.
    std::unique_ptr<THardwareStructure, TCopyDeleter> next(DeepCopyHardwareStructure(live));
    ObjectsToHandles(*next);
    {
        std::lock_guard lock(PublishedLock);
        // After the swap, next holds the previous published copy; TCopyDeleter frees it when the
        // function returns, outside the lock.
        Published.swap(next);
        // Raised in the same locked step as the swap, so a client that sees Changed 1 copies a
        // structure that already holds the change.
        if (PendingChanged) Changed(*HardwareRoot).store(1);
    }
    // Reached only when the copy succeeded; after a throw PendingChanged stays set and goes out
    // with the next publish.
    PendingChanged = false;
}

// ---- networks file ----

TZ5_HardLock_Networks* TModerator::GetNetworksCopy() { return NetsFile ? NetsFile->GetNetworksCopy() : nullptr; }

// Each networks call does nothing, or returns nullptr, when NetsFile is absent.
void TModerator::SaveNetworks(const TZ5_HardLock_Networks* Tree) {
    if (NetsFile) NetsFile->SaveNetworks(Tree);
}

void TModerator::GetDescriptionActiveNet(uint8_t& Exists, std::u16string& Description) {
    if (NetsFile) NetsFile->GetDescriptionActiveNet(Exists, Description);
}

// ---- the scan ----

void TModerator::ScanDevices(TFtdiDeviceController*) {
    // Checked first without the lock, so a paused moderator returns at once.
    if (!IdentificationActive.load()) return;
    // Stays 1 from before the wait for DeviceListLock until after the publish; the early return
    // below resets it too.
    SetRefreshingRecordStructure(1);
    {
        std::lock_guard lock(DeviceListLock);
        // Identification may have been switched off while this scan waited for the
        // lock (a firmware update starts then): no scan.
        if (!IdentificationActive.load()) {
            SetRefreshingRecordStructure(0);
            return;
        }
        const uint32_t start = z5::Tick();
        // Holds the start tick during the scan and the elapsed ticks at its end. For example,
        // start 1000 and end 1040 publish 40.
        HardwareRoot->ScanTime = start;
        try {
            // Reset on each scan; AddDevice and DropDeadDevices raise it again for every base-kind
            // device.
            HardwareRoot->RadioMasterPresent = 0;
            std::this_thread::yield();
            // New devices are added before the modem-status pass, so each one is checked in the
            // same scan, and only the survivors are refreshed.
            AddNewDevices();
            DropDeadDevices();
            RefreshDevices();
        } catch (...) {
            // Only this scan ends; the next one starts afresh.
        }
        try {
            // In its own try, so removed sensors are taken even when a step above threw.
            TakeRemovedSensors();
        } catch (...) {
            // Taken by the next scan, or freed with their device.
        }
        // Removes the entries whose Device DropDeadDevices moved to Dropped; no empty entry is
        // left once the lock is released.
        std::erase_if(DeviceList, [](const TDeviceEntry& e) { return !e.Device; });
        HardwareRoot->ScanTime = z5::Tick() - start;
        try {
            Publish();
        } catch (...) {
            // The clients keep the last structure; the changes go out with the next scan.
        }
        SetRefreshingRecordStructure(0);
    }
    // Runs only after the block has released DeviceListLock; a scan that returned early because
    // identification was off destroys nothing.
    DestroyDropped();
}

// Each D2XX query has its own D2XXGuard, so the globals FTDeviceCount and FTListText are read
// under the same guard that filled them, and the lock is not held across AddDevice.
void TModerator::AddNewDevices() {
    uint32_t count = 0;
    {
        D2XXGuard d2xx;
        // A failed count query leaves count 0, and no device is added in this scan.
        if (GetFTDeviceCount() == d2xx::kOk) count = FTDeviceCount;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::string serial = kNoSerial;
        {
            D2XXGuard d2xx;
            if (GetFTDeviceSerialNo(i) == d2xx::kOk) serial = FTListText;
            else GetFTDeviceSerialNo(i);  // asked once more; the entry waits for the next scan all the same
        }
        // Skips unreadable serials and serials already in the live structure, which keeps one node
        // per serial.
        if (serial == kNoSerial || serial.empty()) continue;
        if (FindDeviceNode(*HardwareRoot, serial)) continue;
        std::string description;
        {
            D2XXGuard d2xx;
            // A failed description read leaves the entry for a later scan.
            if (GetFTDeviceDescription(i) != d2xx::kOk) continue;
            description = FTListText;
        }
        AddDevice(serial, description);
    }
}

void TModerator::AddDevice(const std::string& Serial, const std::string& Description) {
    const uint8_t kind = RecognizeDeviceKind(Description);
    const TDeviceKindInfo* info = FindDeviceKind(kind);
    // When the kind is unknown to FindDeviceKind, or the factory builds nothing, nothing is added
    // and nothing is left behind.
    if (!info) return;
    std::unique_ptr<TTemplateDevices> device = Factory(info->Class);
    if (!device) return;
    // dynamic_cast guards against a factory that returns some other type for the Radio Master
    // kind.
    TRTUU* radioMaster = kind == TOVAMOD_KIND_RADIO_MASTER ? dynamic_cast<TRTUU*>(device.get()) : nullptr;
    if (radioMaster) {
        TZ5NetsFileController* nets = NetsFile.get();
        // Captures the raw NetsFile pointer. The destructor body destroys the devices before
        // NetsFile goes, and a TRTUU clears this callback in its own destructor.
        radioMaster->SetOnSensorAllowed([nets](const std::string& SensorMAC, const std::string& OwnMAC) {
            return nets->IsSensorOfHardware(SensorMAC, OwnMAC);
        });
    }
    device->SetSerialNo(Serial);
    device->OpenDevice(kScanBaudRate, kScanFlowControl);

    // The node stays owned by the TNodeDeleter pointer until the commit, so a throw from the Radio
    // Master calls below frees both node and device.
    std::unique_ptr<TDeviceStructure, TNodeDeleter> node(NewDeviceNode(kind, device.get(), Serial));
    if (radioMaster) radioMaster->SetNetworkLock(true);
    if (IsBaseKind(kind)) HardwareRoot->RadioMasterPresent = 1;
    const bool named = Description.find(kRadioMasterName) != std::string::npos;
    if (radioMaster && named) CheckOwnNetwork(*radioMaster, *node);

    // Commit: nothing below fails once the list has room and the handle is known.
    DeviceList.reserve(DeviceList.size() + 1);
    // Gives the device its handle before it enters DeviceList; the reserve above means push_back
    // cannot throw after this.
    AddRegistered(device.get());
    DeviceList.push_back(TDeviceEntry{std::move(device), named});
    AppendDeviceNode(*HardwareRoot, node.release());
    SetChanged();
}

// The Radio Master's own MAC against the active network, at creation.
void TModerator::CheckOwnNetwork(TRTUU& Device, TDeviceStructure& Node) {
    // The MAC read is stored as the own MAC whatever it holds; if it is unknown,
    // RefreshRadioMaster later retries the read.
    const std::string mac = Device.GetMACExtAddr(0, false);
    Device.SetOwnMAC(mac);
    int32_t channel = kNoChannel;
    if (NetsFile->IsMACInActiveNet(mac, channel)) {
        const int64_t current = Device.GetRTUUParam(kChannelParam);
        // Written only when the file gives a channel that differs from the device's. For example,
        // device on 11 and file on 15 writes 15, while file on 11 writes nothing.
        if (current != channel && channel != kNoChannel) Device.SetRTUUParam(kChannelParam, 1, channel);
        Device.SetNetworkLock(true);
    } else {
        Device.SetNetworkLock(false);
        // Outside the active network the node is marked inactive and the lock opened;
        // RefreshRadioMaster reverses both once the MAC is in the network.
        Node.Active = 0;
    }
}

void TModerator::DropDeadDevices() {
    for (TDeviceStructure* node = HardwareRoot->First; node;) {
        // Saved first because the node may be unlinked and freed in this iteration.
        TDeviceStructure* next = node->Next;
        TDeviceEntry* entry = FindEntry(node->Device);
        const d2xx::Handle handle = entry ? entry->Device->GetHandle() : nullptr;
        bool alive;
        {
            D2XXGuard d2xx;
            // CurrentHandle is set and queried under one D2XXGuard, so no other D2XX user changes
            // it in between.
            CurrentHandle = handle;
            alive = GetFTModemStatus() == d2xx::kOk;
        }
        // Counted before the liveness check, so a base-kind device dropped in this pass still
        // marks RadioMasterPresent for this scan.
        if (IsBaseKind(node->Kind)) HardwareRoot->RadioMasterPresent = 1;
        if (!alive) {
            if (entry) {
                // Out of the list now, destroyed once the scan has let its locks go.
                Dropped.reserve(Dropped.size() + 1);
                std::unique_ptr<TTemplateDevices> device = std::move(entry->Device);
                RevokeDevice(device.get());
                DropsBegun.fetch_add(1);
                // Runs after the entry's Device has been moved out, so the dropped device is not
                // counted among the others still measuring.
                EndMeasurementOf(*device);
                Dropped.push_back(std::move(device));
            }
            SetChanged();
            // Sensor nodes are freed first, then the node is unlinked and freed.
            FreeSensorNodes(*node);
            UnlinkDeviceNode(*HardwareRoot, node);
            FreeDeviceNode(node);
        }
        node = next;
    }
}

void TModerator::RefreshDevices() {
    // Built aside and published once: the stream parser reads the sum meanwhile.
    int32_t sum = 0;
    for (TDeviceStructure* node = HardwareRoot->First; node; node = node->Next) {
        TDeviceEntry* entry = FindEntry(node->Device);
        if (!entry) continue;
        TTemplateDevices& device = *entry->Device;
        bool changed = false;
        switch (node->Kind) {
            // For a Radio Master the count is taken before RefreshSensors, for the port kinds
            // after it; other kinds add nothing to the sum.
            case TOVAMOD_KIND_RADIO_MASTER:
                if (auto* radioMaster = dynamic_cast<TRTUU*>(&device))
                    RefreshRadioMaster(*entry, *radioMaster, *node);
                // A negative count adds 0.
                sum += std::max(0, device.GetSensorCount());
                changed = device.RefreshSensors(node);
                break;
            case TOVAMOD_KIND_DESK_PORT:
            case TOVAMOD_KIND_STARTER_PORT:
                changed = device.RefreshSensors(node);
                sum += std::max(0, device.GetSensorCount());
                break;
            default:
                changed = device.RefreshSensors(node);
                break;
        }
        if (changed) SetChanged();
    }
    SensorCountSum = sum;
}

void TModerator::RefreshRadioMaster(TDeviceEntry& Entry, TRTUU& Device, TDeviceStructure& Node) {
    int32_t channel = kNoChannel;
    bool inNet = NetsFile->IsMACInActiveNet(Device.GetOwnMAC(), channel);
    // A Radio Master whose MAC could not be read at creation would stay outside
    // an active network for good: read it again while it is unknown.
    if (!inNet && Entry.NamedRadioMaster && MACUnknown(Device.GetOwnMAC())) {
        const std::string mac = Device.GetMACExtAddr(0, false);
        if (!MACUnknown(mac)) {
            Device.SetOwnMAC(mac);
            channel = kNoChannel;
            inNet = NetsFile->IsMACInActiveNet(mac, channel);
        }
    }
    // Only a change of membership acts; a node that already matches raises no change. For example,
    // Active 1 and the MAC no longer in the network give Active 0, an open lock and a published
    // change.
    if (!inNet && Node.Active) {
        Node.Active = 0;
        Device.SetNetworkLock(false);
        SetChanged();
    } else if (inNet && !Node.Active) {
        Node.Active = 1;
        Device.SetNetworkLock(true);
        // On joining, the channel is written whenever the file gives one, without the comparison
        // CheckOwnNetwork makes.
        if (channel != kNoChannel) Device.SetRTUUParam(kChannelParam, 1, channel);
        SetChanged();
    }
}

// A stream that the dropped device was running ends with it: MeasureMode is
// cleared unless another device's start still holds it.
void TModerator::EndMeasurementOf(TTemplateDevices& Device) {
    auto* dropped = dynamic_cast<TRTUU*>(&Device);
    // Nothing happens unless the dropped device is a TRTUU with a measurement started.
    if (!dropped || !dropped->GetMeasureStarted()) return;
    for (const TDeviceEntry& entry : DeviceList) {
        auto* other = dynamic_cast<TRTUU*>(entry.Device.get());
        // Any other TRTUU still measuring keeps MeasureMode set.
        if (other && other->GetMeasureStarted()) return;
    }
    MeasureMode.store(false);
}

void TModerator::TakeRemovedSensors() {
    for (TDeviceEntry& entry : DeviceList) {
        auto* device = dynamic_cast<TRTUU*>(entry.Device.get());
        if (!device) continue;
        // Room first, so that nothing taken is freed here, under the lock.
        DroppedSensors.emplace_back();
        DroppedSensors.back() = device->TakeRemovedSensors();
        // Empty takes are popped, so DroppedSensors holds only non-empty batches in device order.
        if (DroppedSensors.back().empty()) DroppedSensors.pop_back();
    }
}

void TModerator::DestroyDropped() {
    std::vector<std::vector<TRemovedSensor>> sensors;
    std::vector<std::unique_ptr<TTemplateDevices>> dropped;
    {
        std::lock_guard lock(DeviceListLock);
        // Both lists are swapped out under the lock and destroyed after it is released.
        sensors.swap(DroppedSensors);
        dropped.swap(Dropped);
    }
    // Sensors before devices: a sensor may still use its device.
    sensors.clear();
    for (auto& device : dropped) {
        // Wrapped in an entry, so a dropped device goes through the same revoke, unregister and
        // delete path as a listed one.
        TDeviceEntry entry{std::move(device), false};
        DestroyDevice(entry);
    }
}

TModerator::TDeviceEntry* TModerator::FindEntry(const void* Device) {
    for (TDeviceEntry& entry : DeviceList)
        if (entry.Device && entry.Device.get() == Device) return &entry;
    return nullptr;
}

// No export may still be inside the object when it goes: the registry waits.
void TModerator::DestroyDevice(TDeviceEntry& Entry) {
    TTemplateDevices* device = Entry.Device.get();
    if (!device) return;
    // IsDestroying is set only when RevokeDevice returns true, as in EndDeviceExports.
    if (RevokeDevice(device)) device->IsDestroying.store(true);
    UnregisterDevice(device);
    // Leaves Registered before deletion, so EndDeviceExports never reaches a freed device.
    RemoveRegistered(device);
    Entry.Device.reset();
}

void TModerator::EndDeviceExports() noexcept {
    try {
        // Takes only RegisteredLock, never DeviceListLock.
        std::lock_guard lock(RegisteredLock);
        for (TTemplateDevices* device : Registered)
            if (RevokeDevice(device)) device->IsDestroying.store(true);
    } catch (...) {
        // Each device is still cut short as it is destroyed.
    }
}

void TModerator::AddRegistered(TTemplateDevices* Device) {
    std::lock_guard lock(RegisteredLock);
    // Reserved first, so push_back cannot throw once RegisterDevice has run.
    Registered.reserve(Registered.size() + 1);
    RegisterDevice(Device);
    Registered.push_back(Device);
}

void TModerator::RemoveRegistered(TTemplateDevices* Device) {
    std::lock_guard lock(RegisteredLock);
    // Removes every occurrence; a pointer that was never added changes nothing.
    std::erase(Registered, Device);
}
