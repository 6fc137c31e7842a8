// Counts the library's notifications while an object of it lives: its handler is
// installed on construction (the count starts at 0) and removed on destruction.
#pragma once
#include <atomic>
#include <cstdlib>

#include "tovamod.h"

namespace z5test {

class NotificationCount {
public:
    NotificationCount() {
        Raised() = 0;
        const TonProcessData handler{&Count, nullptr};
        tovamod_getProcessData(&handler);
    }
    ~NotificationCount() {
        const TonProcessData none{nullptr, nullptr};
        tovamod_getProcessData(&none);
    }
    NotificationCount(const NotificationCount&) = delete;
    NotificationCount& operator=(const NotificationCount&) = delete;

    int Get() const { return Raised().load(); }

private:
    static std::atomic<int>& Raised() {
        static std::atomic<int> raised{0};
        return raised;
    }
    static void Count(void*, pOnChangeData* record) {
        if (record && *record && (*record)->Flag == 1) ++Raised();
        std::free(*record);
    }
};

}  // namespace z5test
