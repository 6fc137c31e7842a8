/*
 * Maps 32-bit handle numbers to live device and sensor objects and counts the leases on each.
 * Under RegistryLock, one map links handle to entry and another links object to handle. Register
 * hands out the next LastHandle value, and Acquire and Release count the uses of an entry.
 * Unregister marks the entry Gone and Destroying, sleeps on LeaseReturned until its Uses reach
 * zero, and then erases both map entries. Revoke only stops new leases, and ThreadLeases counts
 * the calling thread's open leases.
 */
#include "uHandleRegistry.h"

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "uTemplateDevices.h"
#include "uTemplateSensors.h"

namespace {

using THandleValue = uint32_t;

struct TEntry {
    void* Object = nullptr;
    // Checked on each lease, so a device handle never leases a sensor, nor the reverse.
    bool Sensor = false;
    bool Gone = false;        // no new leases
    bool Destroying = false;  // unregistered; the destroyer waits for Uses to reach 0
    int Uses = 0;
};

std::mutex RegistryLock;
std::condition_variable LeaseReturned;
std::unordered_map<THandleValue, TEntry> ByHandle;
std::unordered_map<const void*, THandleValue> ByObject;
THandleValue LastHandle = 0;  // never reset: no value is given twice
// Acquire raises it and Release lowers it, per thread.
thread_local int ThreadLeases = 0;

// The number itself is the pointer value; for example, handle 5 is the pointer with value 5.
void* AsHandle(THandleValue Value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(Value)); }

// False for nil and for a pointer that no 32-bit handle can be.
bool HandleValue(const void* Handle, THandleValue& Value) {
    const auto raw = reinterpret_cast<uintptr_t>(Handle);
    // Nil and any address above the largest 32-bit value are rejected.
    if (raw == 0 || raw > std::numeric_limits<THandleValue>::max()) return false;
    Value = static_cast<THandleValue>(raw);
    return true;
}

TEntry* Find(const void* Handle) {
    THandleValue value;
    if (!HandleValue(Handle, value)) return nullptr;
    auto it = ByHandle.find(value);
    return it == ByHandle.end() ? nullptr : &it->second;
}

void* Register(void* Object, bool Sensor) {
    if (!Object) return nullptr;
    std::lock_guard lock(RegistryLock);
    // An object that is already registered keeps its handle, and no new number is used.
    if (auto known = ByObject.find(Object); known != ByObject.end()) return AsHandle(known->second);
    // Tested before the increment, so the value never wraps; the first handle is 1, so nil is
    // never given.
    if (LastHandle == std::numeric_limits<THandleValue>::max()) throw std::overflow_error("no handle left");
    const THandleValue value = ++LastHandle;
    ByHandle.emplace(value, TEntry{Object, Sensor, false, false, 0});
    ByObject.emplace(Object, value);
    return AsHandle(value);
}

void* Handle(const void* Object) {
    std::lock_guard lock(RegistryLock);
    auto it = ByObject.find(Object);
    return it == ByObject.end() ? nullptr : AsHandle(it->second);
}

bool Revoke(const void* Object) {
    std::lock_guard lock(RegistryLock);
    auto it = ByObject.find(Object);
    if (it == ByObject.end()) return false;
    TEntry& entry = ByHandle.at(it->second);
    entry.Gone = true;
    // Reports whether leases are still out, without waiting.
    return entry.Uses > 0;
}

void Unregister(const void* Object) {
    if (!Object) return;
    std::unique_lock lock(RegistryLock);
    auto it = ByObject.find(Object);
    if (it == ByObject.end()) return;
    const THandleValue value = it->second;
    // Elements keep their address when the map rehashes; iterators do not.
    TEntry& entry = ByHandle.at(value);
    // A second Unregister of the same object returns at once while the first still waits.
    if (entry.Destroying) return;
    entry.Gone = true;
    entry.Destroying = true;
    // The wait releases RegistryLock, so Release can lower Uses.
    LeaseReturned.wait(lock, [&] { return entry.Uses == 0; });
    ByHandle.erase(value);
    ByObject.erase(Object);
}

}  // namespace

namespace handle_registry_detail {

void* Acquire(const void* Handle, bool Sensor) {
    std::lock_guard lock(RegistryLock);
    TEntry* entry = Find(Handle);
    // A Gone entry or one of the wrong kind gives nullptr and leaves Uses untouched.
    if (!entry || entry->Gone || entry->Sensor != Sensor) return nullptr;
    ++entry->Uses;
    ++ThreadLeases;
    return entry->Object;
}

void Release(const void* Handle) {
    bool wake = false;
    {
        std::lock_guard lock(RegistryLock);
        TEntry* entry = Find(Handle);
        // An unknown handle changes neither count.
        if (!entry) return;
        --ThreadLeases;
        // Only the last lease on a destroying entry wakes the waiter.
        wake = --entry->Uses == 0 && entry->Destroying;
    }
    if (wake) LeaseReturned.notify_all();
}

}  // namespace handle_registry_detail

void* RegisterDevice(TTemplateDevices* Device) { return Register(Device, false); }
void* RegisterSensor(TTemplateSensors* Sensor) { return Register(Sensor, true); }
void* HandleOf(const TTemplateDevices* Device) { return Device ? Handle(Device) : nullptr; }
void* HandleOf(const TTemplateSensors* Sensor) { return Sensor ? Handle(Sensor) : nullptr; }
bool RevokeDevice(TTemplateDevices* Device) { return Revoke(Device); }
bool RevokeSensor(TTemplateSensors* Sensor) { return Revoke(Sensor); }
void UnregisterDevice(TTemplateDevices* Device) { Unregister(Device); }
void UnregisterSensor(TTemplateSensors* Sensor) { Unregister(Sensor); }

int LeasesHeldByThisThread() { return ThreadLeases; }

THandleLease<TTemplateDevices> LeaseDevice(void* Handle) {
    auto lease = LeaseHandle<TTemplateDevices>(Handle, false);
    // Returning an empty lease destroys this one, which releases the use just taken.
    if (lease && lease->IsDestroying.load()) return {};
    return lease;
}

THandleLease<TTemplateSensors> LeaseSensor(void* Handle) {
    auto lease = LeaseHandle<TTemplateSensors>(Handle, true);
    if (lease && lease->GetIsDestroying()) return {};
    return lease;
}
