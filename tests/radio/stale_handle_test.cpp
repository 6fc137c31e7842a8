// Handles of objects that have gone, used through every export while another
// object of the same kind has taken the gone one's place: the scan drops a Radio
// Master and makes the next one, a refresh removes a radio unit and admits the
// next one. Every call must fail without a byte reaching any device.
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "radio_support.h"
#include "tovamod.h"
#include "z5test_exports.h"
#include "z5test_library.h"
#include "z5widestring.h"

using namespace radio_test;

namespace {

constexpr int kRounds = 20;
constexpr uint64_t kMacOf[] = {0, 0, 0, 0, 0, 0xA0A0A0A0A0A0A0A5ull, 0xB0B0B0B0B0B0B0B6ull};

// The device node of the only device of a fresh copy, when its serial is this.
struct Listed {
    void* device = nullptr;
    std::vector<int32_t> addresses;
    std::vector<void*> sensors;
};

std::optional<Listed> Look(const std::string& serial) {
    THardwareStructure* copy = tovamod_GetHardwareStructure();
    if (!copy || !copy->First || copy->First->Next) return std::nullopt;
    if (z5::Utf16ToUtf8(z5::WideView(copy->First->SerialNo)) != serial) return std::nullopt;
    Listed l;
    l.device = copy->First->Device;
    for (const TSensorStructure* q = copy->First->Sensors; q; q = q->Next) {
        l.addresses.push_back(q->Address);
        l.sensors.push_back(q->Sensor);
    }
    return l;
}

bool NothingListed() {
    THardwareStructure* copy = tovamod_GetHardwareStructure();
    return copy && !copy->First;
}

// Every device and sensor export through Stale (in both places) gives its failure
// value, and Listener receives nothing meanwhile. The scan is off during the calls.
void ExpectNothingReachesAnything(void* Stale, z5sim::Device& Listener) {
    tovamod_DeactivateDevicesIdentification();
    Listener.ClearReceived();
    for (const z5test::ExportCase& e : z5test::AllExports()) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.call(Stale, Stale), e.failure);
    }
    EXPECT_EQ(tovamod_CloseDevice(Stale), -1);
    void* sensor = nullptr;
    uint8_t status = 0;
    EXPECT_EQ(tovamod_OpenSensor(Stale, 921600, 0, 0, &sensor, &status), -1);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(sensor, nullptr);
    EXPECT_TRUE(Listener.ReceivedBytes().empty()) << Listener.ReceivedBytes().size() << " bytes reached the device";
    tovamod_ActivateDevicesIdentification();
}

class StaleHandle : public z5test::LibraryOnBus {
protected:
    ScopedTimeScale scale{0.2};
    std::set<void*> given;  // every handle seen so far
};

TEST_F(StaleHandle, ADroppedRadioMastersHandleNeverReachesTheNextOne) {
    void* stale = nullptr;
    for (int round = 0; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string serial = "RMS" + std::to_string(round);
        auto rm = std::make_shared<z5sim::RadioMaster>(z5sim::RadioMaster::kDescription, serial);
        ASSERT_TRUE(bus.Plug(rm));
        std::optional<Listed> now;
        ASSERT_TRUE(WaitUntil([&] { return (now = Look(serial)).has_value(); }));
        ASSERT_NE(now->device, nullptr);
        EXPECT_TRUE(given.insert(now->device).second) << "a handle given before";
        EXPECT_LE(reinterpret_cast<uintptr_t>(now->device), uintptr_t{0xFFFFFFFF});
        if (stale) ExpectNothingReachesAnything(stale, *rm);
        stale = now->device;

        ASSERT_TRUE(bus.Unplug(serial));
        if (round == kRounds / 2) {
            // Values are never given again after the library starts anew either.
            ASSERT_EQ(tovamod_uninit(), 0);
            ASSERT_EQ(tovamod_init(), 0);
        }
        ASSERT_TRUE(WaitUntil(NothingListed));
    }
}

TEST_F(StaleHandle, ARemovedRadioUnitsHandleNeverReachesTheNextOne) {
    auto rm = std::make_shared<z5sim::RadioMaster>(z5sim::RadioMaster::kDescription, "RMU");
    rm->Join(Own(1, kOwnMAC, 1, 2));
    int32_t unit = 5;
    rm->Join(Remote({static_cast<uint16_t>(unit), kMacOf[unit]}));
    ASSERT_TRUE(bus.Plug(rm));  // no active network: every unit is admitted
    std::optional<Listed> now;
    ASSERT_TRUE(WaitUntil([&] { return (now = Look("RMU")) && now->addresses == std::vector<int32_t>{1, unit}; }));
    void* stale = now->sensors[1];
    given.insert(stale);

    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Unit 5 leaves and unit 6 joins once it has gone, then the other way round.
        rm->Leave(static_cast<uint16_t>(unit));
        ASSERT_TRUE(WaitUntil([&] { return (now = Look("RMU")) && now->addresses == std::vector<int32_t>{1}; }));
        unit = unit == 5 ? 6 : 5;
        rm->Join(Remote({static_cast<uint16_t>(unit), kMacOf[unit]}));
        ASSERT_TRUE(WaitUntil([&] { return (now = Look("RMU")) && now->addresses == std::vector<int32_t>{1, unit}; }));
        ASSERT_NE(now->sensors[1], nullptr);
        EXPECT_TRUE(given.insert(now->sensors[1]).second) << "a handle given before";
        ExpectNothingReachesAnything(stale, *rm);
        stale = now->sensors[1];
    }
}

}  // namespace
