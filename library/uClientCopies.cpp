#include "uClientCopies.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "uGlobalDev.h"

namespace {

// The calling thread's number, given on its first call from a counter: unlike a
// thread id, which the system gives again once its thread has ended, no two
// threads of the process ever get the same one.
uint64_t ThreadSerial() {
    static std::atomic<uint64_t> Last{0};
    thread_local const uint64_t Serial = ++Last;
    return Serial;
}

// Per thread the two latest copies: the one handed out last and the one
// before, so that a client may hold a copy it passed back in next to a fresh one.
// The copies of a thread that has ended stay until FreeAll.
template <class T, void (*Free)(T*)>
class TKeptCopies {
public:
    ~TKeptCopies() { FreeAll(); }

    T* Keep(T* Copy) noexcept {
        T* oldest = nullptr;
        try {
            std::lock_guard lock(Lock);
            Slots& slots = Copies[ThreadSerial()];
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
        std::unordered_map<uint64_t, Slots> copies;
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
    std::unordered_map<uint64_t, Slots> Copies;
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
