#include "uClientCopies.h"

#include <array>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "uGlobalDev.h"

namespace {

// Per thread the two latest copies: the one handed out last and the one
// before, so that a client may hold a copy it passed back in next to a fresh one.
template <class T, void (*Free)(T*)>
class TKeptCopies {
public:
    ~TKeptCopies() { FreeAll(); }

    T* Keep(T* Copy) noexcept {
        T* oldest = nullptr;
        try {
            std::lock_guard lock(Lock);
            Slots& slots = Copies[std::this_thread::get_id()];
            oldest = slots[1];
            slots[1] = slots[0];
            slots[0] = Copy;
        } catch (...) {
            Free(Copy);
            Copy = nullptr;
        }
        Free(oldest);
        return Copy;
    }

    void FreeAll() noexcept {
        std::unordered_map<std::thread::id, Slots> copies;
        {
            std::lock_guard lock(Lock);
            copies.swap(Copies);
        }
        for (auto& [thread, slots] : copies)
            for (T* copy : slots) Free(copy);
    }

private:
    using Slots = std::array<T*, 2>;  // latest first
    std::mutex Lock;
    std::unordered_map<std::thread::id, Slots> Copies;
};

void FreeNetworksCopy(TZ5_HardLock_Networks* Copy) { z5_nets_free(Copy); }

TKeptCopies<THardwareStructure, FreeHardwareStructureCopy> HardwareCopies;
TKeptCopies<TZ5_HardLock_Networks, FreeNetworksCopy> NetworksCopies;

}  // namespace

THardwareStructure* KeepHardwareCopy(THardwareStructure* Copy) noexcept { return HardwareCopies.Keep(Copy); }

TZ5_HardLock_Networks* KeepNetworksCopy(TZ5_HardLock_Networks* Copy) noexcept { return NetworksCopies.Keep(Copy); }

void FreeClientCopies() noexcept {
    HardwareCopies.FreeAll();
    NetworksCopies.FreeAll();
}
