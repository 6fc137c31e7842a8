#include "uClientCopies.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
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

// Per thread the latest text of each kind.
class TKeptTexts {
public:
    template <class Text>
    const typename Text::value_type* Keep(TClientText Kind, Text Value) {
        std::lock_guard lock(Lock);
        Text& kept = Slot<Text>(Texts[ThreadSerial()], Kind);
        kept = std::move(Value);
        return kept.c_str();
    }

    void FreeAll() noexcept {
        std::unordered_map<uint64_t, TThreadTexts> texts;
        {
            std::lock_guard lock(Lock);
            texts.swap(Texts);
        }
    }

private:
    static constexpr size_t kKinds = 3;
    struct TThreadTexts {
        std::array<std::string, kKinds> Narrow;
        std::array<std::u16string, kKinds> Wide;
    };
    template <class Text>
    static Text& Slot(TThreadTexts& Texts, TClientText Kind) {
        if constexpr (std::is_same_v<Text, std::string>) return Texts.Narrow.at(static_cast<size_t>(Kind));
        else return Texts.Wide.at(static_cast<size_t>(Kind));
    }

    std::mutex Lock;
    std::unordered_map<uint64_t, TThreadTexts> Texts;  // a node keeps its address
};

TKeptCopies<THardwareStructure, FreeHardwareStructureCopy> HardwareCopies;
TKeptCopies<TZ5_HardLock_Networks, FreeNetworksCopy> NetworksCopies;
TKeptTexts ClientTexts;

}  // namespace

THardwareStructure* KeepHardwareCopy(THardwareStructure* Copy) noexcept { return HardwareCopies.Keep(Copy); }

TZ5_HardLock_Networks* KeepNetworksCopy(TZ5_HardLock_Networks* Copy) noexcept { return NetworksCopies.Keep(Copy); }

const char* KeepClientText(TClientText Kind, std::string Text) { return ClientTexts.Keep(Kind, std::move(Text)); }

const char16_t* KeepClientText(TClientText Kind, std::u16string Text) {
    return ClientTexts.Keep(Kind, std::move(Text));
}

void FreeClientCopies() noexcept {
    HardwareCopies.FreeAll();
    NetworksCopies.FreeAll();
    ClientTexts.FreeAll();
}
