// Registry of the live device and sensor objects, the objects that clients hold
// as handles. An export reaches an object only through a lease: a handle that
// is not registered (never was, or its object has gone or is going) gives an
// empty lease, and a registered object is not destroyed while a lease on it is
// held, because its destroyer unregisters it first and that waits for the leases.
//
// A handle is a 32-bit number that the registry gives the object when it is
// registered, never the object's address: no two objects ever get the same
// value in the life of the process (across tovamod_uninit and tovamod_init
// too), so the handle of an object that has gone never reaches another one.
// The live hardware structure holds the objects; the copies handed to clients
// hold their handles.
#pragma once

#include <cstdint>
#include <utility>

class TTemplateDevices;
class TTemplateSensors;

// The moderator registers each device it creates; a device class registers each
// sensor object it creates, as soon as the object exists. Returns the object's
// handle (the one it has when it is registered already). Throws
// std::overflow_error once every 32-bit value has been given out.
void* RegisterDevice(TTemplateDevices* Device);
void* RegisterSensor(TTemplateSensors* Sensor);

// The handle of a registered object (also while it is going); nullptr otherwise.
void* HandleOf(const TTemplateDevices* Device);
void* HandleOf(const TTemplateSensors* Sensor);

// New leases on the object fail from now on; returns at once, true while an
// export still holds a lease on it. The object stays registered until it is
// unregistered.
bool RevokeDevice(TTemplateDevices* Device);
bool RevokeSensor(TTemplateSensors* Sensor);

// Removes the object from the registry (new leases fail at once), then waits
// until every lease on it has been given back; unknown objects return at once.
// Call before the object is destroyed, and not while holding a lock that a
// leaseholder may wait for (a device lock, D2XXLock, a reader's buffer lock,
// the sensor-read lock, and DeviceListLock while the library is initialised: a
// notification handler inside an export may call the listing exports).
void UnregisterDevice(TTemplateDevices* Device);
void UnregisterSensor(TTemplateSensors* Sensor);

// Leases the calling thread holds now. A thread that holds one must not destroy
// the library (it would wait for itself).
int LeasesHeldByThisThread();

namespace handle_registry_detail {
// The object of a live handle of that kind, counted as used; nullptr otherwise.
void* Acquire(const void* Handle, bool Sensor);
void Release(const void* Handle);
}  // namespace handle_registry_detail

// The use of one object for the length of an export.
template <class T>
class THandleLease {
public:
    THandleLease() = default;
    ~THandleLease() { Reset(); }
    THandleLease(THandleLease&& Other) noexcept
        : Object(std::exchange(Other.Object, nullptr)), Handle(std::exchange(Other.Handle, nullptr)) {}
    THandleLease& operator=(THandleLease&& Other) noexcept {
        if (this != &Other) {
            Reset();
            Object = std::exchange(Other.Object, nullptr);
            Handle = std::exchange(Other.Handle, nullptr);
        }
        return *this;
    }
    THandleLease(const THandleLease&) = delete;
    THandleLease& operator=(const THandleLease&) = delete;

    explicit operator bool() const { return Object != nullptr; }
    T* get() const { return Object; }
    T* operator->() const { return Object; }
    T& operator*() const { return *Object; }

private:
    template <class U>
    friend THandleLease<U> LeaseHandle(void* Handle, bool Sensor);
    THandleLease(T* Taken, void* Handle) : Object(Taken), Handle(Handle) {}
    void Reset() {
        if (Object) handle_registry_detail::Release(Handle);
        Object = nullptr;
        Handle = nullptr;
    }
    T* Object = nullptr;
    void* Handle = nullptr;
};

// The registry keeps each object as the void* of its TTemplateDevices* or
// TTemplateSensors*, so the cast back gives the object.
template <class U>
THandleLease<U> LeaseHandle(void* Handle, bool Sensor) {
    void* object = Handle ? handle_registry_detail::Acquire(Handle, Sensor) : nullptr;
    if (!object) return {};
    return THandleLease<U>(static_cast<U*>(object), Handle);
}

// Empty for nil, for a handle of no live object of that kind, and for an object
// whose IsDestroying is set.
THandleLease<TTemplateDevices> LeaseDevice(void* Handle);
THandleLease<TTemplateSensors> LeaseSensor(void* Handle);
