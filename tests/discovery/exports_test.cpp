// The library's life cycle, discovery and hardware structure through the
// exports of the shared library, against simulated devices.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "discovery_support.h"
#include "z5clock.h"
#include "z5test_clock.h"
#include "tovamod.h"
#include "z5sim_datalogger.h"
#include "z5sim_deskport.h"
#include "z5sim_generic.h"
#include "z5sim_radiomaster.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator replaces malloc's statistics.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
// Selects the sanitizer's byte counter in AllocatedBytes, since mallinfo2 does not see allocations
// made through the sanitizer's allocator.
#define Z5_SANITIZER_ALLOCATOR 1
#endif

using namespace discovery_test;
using namespace std::chrono_literals;

namespace {

// The MAC that every simulated Radio Master reports through kMACParam as 8 bytes; tests put it in
// the active network through MacText to make the master a member.
constexpr uint64_t kMasterMAC = 0x0011223344556677ull;
constexpr uint8_t kChannelParam = 6;
constexpr uint8_t kMACParam = 7;
// Command bytes that ParamRequests matches at frame offset 2, telling parameter writes from reads.
constexpr uint8_t kWriteParam = 0x11;
constexpr uint8_t kReadParam = 0x12;

// Gives the master its MAC and a 1-byte channel of 11, so that a later write of a network's
// channel (17 in these tests) shows as a changed value.
std::shared_ptr<z5sim::RadioMaster> RadioMaster(const std::string& serial,
                                                const std::string& description = "Zelto5 Radio Master") {
    auto rm = std::make_shared<z5sim::RadioMaster>(description, serial);
    rm->SetParam(kMACParam, kMasterMAC, 8);
    rm->SetParam(kChannelParam, 11, 1);
    return rm;
}

// Starter-Port and Starter-Port Plus devices reuse this Desk-Port model with only another
// description.
std::shared_ptr<z5sim::DeskPort> DeskPort(const std::string& serial,
                                          const std::string& description = "Zelto5 Desk-Port") {
    return std::make_shared<z5sim::DeskPort>(description, serial);
}

// Device parameter reads (or writes) of id that the device received.
size_t ParamRequests(const z5sim::Device& device, uint8_t cmd, uint8_t id) {
    // A frame counts when it has more than 5 bytes, byte 2 is cmd, bytes 3 and 4 are zero and byte
    // 5 is id; for example a frame with 0x12, 0, 0, 7 at offsets 2 to 5 counts as one MAC read.
    size_t n = 0;
    for (const auto& f : device.ReceivedFrames())
        if (f.size() > 5 && f[2] == cmd && f[3] == 0 && f[4] == 0 && f[5] == id) ++n;
    return n;
}

// Counts entries of /proc/self/task, one per thread of this process, skipping "." and "..";
// returns 0 if the directory cannot be opened.
size_t Threads() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

size_t AllocatedBytes() {
#ifdef Z5_SANITIZER_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    // uordblks is the number of bytes malloc currently has handed out, so the difference of two
    // readings shows growth.
    return mallinfo2().uordblks;
#endif
}

class Exports : public ::testing::Test {
protected:
    void TearDown() override {
        // Uninit comes first so that no scan or reader thread is left to call the data handler
        // while it is being cleared to null.
        tovamod_uninit();
        TonProcessData none{nullptr, nullptr};
        tovamod_getProcessData(&none);
    }

    // Device nodes of a fresh copy; nullopt while a scan rebuilds the structure.
    std::optional<std::vector<NodeValue>> Copy(int* changed = nullptr) {
        // A null copy means a scan is rebuilding the structure, so callers retry rather than treat
        // it as empty.
        THardwareStructure* copy = tovamod_GetHardwareStructure();
        if (!copy) return std::nullopt;
        // Counts each copy whose Changed flag is set, so tests can check that one change is
        // reported in exactly one copy.
        if (changed && copy->Changed) ++*changed;
        return Nodes(copy);
    }
    // Nodes of the next copy made outside a scan.
    std::vector<NodeValue> Current() {
        std::optional<std::vector<NodeValue>> nodes;
        // If no copy arrives before WaitUntil gives up, the expectation fails and an empty list is
        // returned instead of throwing.
        EXPECT_TRUE(WaitUntil([&] { return (nodes = Copy()).has_value(); }));
        return nodes.value_or(std::vector<NodeValue>{});
    }
    // Polls the structure until Done holds for a copy's nodes; counts the
    // copies that report a change.
    bool PollUntil(const std::function<bool(const std::vector<NodeValue>&)>& Done, int* changed = nullptr) {
        // Copies taken during a rebuild (nullopt) never satisfy Done, so polling continues until a
        // complete copy does.
        return WaitUntil([&] {
            auto nodes = Copy(changed);
            return nodes && Done(*nodes);
        });
    }
    // Polls for about three scans (one every 500 ms), counting changes.
    void PollScans(int* changed) {
        // The deadline goes through z5::Scaled, so it follows the fixture's time scale; polling
        // every 2 ms catches every copy taken in that window.
        const auto end = std::chrono::steady_clock::now() + z5::Scaled(1500);
        while (std::chrono::steady_clock::now() < end) {
            Copy(changed);
            std::this_thread::sleep_for(2ms);
        }
    }
    // True only for the same serials in the same order; a size mismatch fails at once.
    static bool Serials(const std::vector<NodeValue>& nodes, const std::vector<std::string>& serials) {
        if (nodes.size() != serials.size()) return false;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].serial != serials[i]) return false;
        return true;
    }

    // Half of real time: the replies that open and identify a device, and the
    // channel written to a Radio Master, come within the reply wait (250 ms) on a
    // busy machine.
    z5test::ScopedTimeScale scale{0.5};
    // The simulated bus and program folder that each test plugs devices into and writes files to.
    Scene scene;
};

// Before tovamod_init every export returns its failure value and leaves its out-arguments as the
// caller set them.
TEST_F(Exports, NotInitialised) {
    EXPECT_EQ(tovamod_uninit(), -1);
    EXPECT_EQ(tovamod_GetNumberOfAvailableDevice(), 0);
    const z5_char16* name = u"unchanged";
    EXPECT_EQ(tovamod_GetNthAvailableDevice(&name, 0), -1);
    // The name pointer still points at the caller's literal, so nothing was written through it.
    EXPECT_EQ(std::u16string(name), u"unchanged");
    int32_t max = 77;
    EXPECT_EQ(tovamod_OpenDevice(0, 921600, 0, &max), nullptr);
    EXPECT_EQ(max, 77);
    EXPECT_EQ(tovamod_GetHardwareStructure(), nullptr);
    EXPECT_EQ(tovamod_GetZ5NetsFileStructure(), nullptr);
    EXPECT_EQ(tovamod_GetRefreshingRecordStructure(), 0);
    EXPECT_EQ(tovamod_DisplayTracer(1), -1);
    EXPECT_EQ(tovamod_DevicesInMeasureMode(), 0);
    uint8_t exists = 9;
    // The caller's allocated text must survive the call untouched; it is freed by the caller
    // afterwards.
    z5_char16* description = z5::WideAlloc(u"mine");
    tovamod_GetDescriptionActiveNet(&exists, &description);
    EXPECT_EQ(exists, 9);
    EXPECT_EQ(z5::WideView(description), u"mine");
    z5_wstr_free(description);
    // These calls return nothing; they are only required to do nothing without an initialised
    // library.
    tovamod_DeactivateDevicesIdentification();
    tovamod_ActivateDevicesIdentification();
    tovamod_SetHardwareStructureProcessed(0);
    tovamod_SetZ5NetsFileStructure(nullptr);
    EXPECT_EQ(tovamod_CloseSensor(nullptr), -1);
}

TEST_F(Exports, InitUninitInit) {
    ASSERT_TRUE(scene.bus.Plug(DeskPort("D1")));
    ASSERT_EQ(tovamod_init(), 0);
    // A second init while initialised succeeds and does not start anything new.
    EXPECT_EQ(tovamod_init(), 0) << "already initialised: nothing changes";
    EXPECT_EQ(tovamod_DisplayTracer(0), 0);
    ASSERT_TRUE(PollUntil([](const auto& n) { return n.size() == 1; }));
    EXPECT_EQ(tovamod_GetNumberOfAvailableDevice(), 1) << "one moderator, one device object";
    EXPECT_EQ(tovamod_uninit(), 0);
    // A second uninit fails because nothing is initialised any more.
    EXPECT_EQ(tovamod_uninit(), -1);
    // After uninit no copy is handed out.
    EXPECT_EQ(tovamod_GetHardwareStructure(), nullptr);

    ASSERT_EQ(tovamod_init(), 0);
    int changed = 0;
    // After re-initialising, the device is found again and exactly one copy reports the change.
    ASSERT_TRUE(PollUntil([](const auto& n) { return n.size() == 1; }, &changed)) << "found anew";
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(tovamod_GetNumberOfAvailableDevice(), 1);
    EXPECT_EQ(tovamod_uninit(), 0);
}

TEST_F(Exports, FailingInitLeavesNothingBehind) {
    // Writes a networks file that cannot be parsed, so init must fail while reading it.
    std::ofstream(scene.Program() / "Z5NETS.XML") << "<Document";  // unreadable networks file
    // The thread count taken before init must be unchanged after the failed init, so every thread
    // it started has been stopped.
    const size_t threads = Threads();
    EXPECT_EQ(tovamod_init(), -1);
    EXPECT_EQ(Threads(), threads);
    EXPECT_EQ(tovamod_GetNumberOfAvailableDevice(), 0) << "still uninitialised";
    EXPECT_EQ(tovamod_uninit(), -1);

    // Without the unreadable file, the same init succeeds.
    std::filesystem::remove(scene.Program() / "Z5NETS.XML");
    EXPECT_EQ(tovamod_init(), 0);
    EXPECT_EQ(tovamod_uninit(), 0);
}

TEST_F(Exports, HotPlugUnplugAndPlugAgain) {
    ASSERT_TRUE(scene.bus.Plug(DeskPort("D1")));
    ASSERT_EQ(tovamod_init(), 0);
    ASSERT_TRUE(PollUntil([](const auto& n) { return n.size() == 1; }));

    int changed = 0;
    auto rm = RadioMaster("RM1");
    ASSERT_TRUE(scene.bus.Plug(rm));
    std::vector<NodeValue> nodes;
    ASSERT_TRUE(PollUntil(
        [&](const auto& n) {
            nodes = n;
            return n.size() == 2;
        },
        &changed));
    // The master plugged later follows the Desk-Port in the node list.
    EXPECT_EQ(nodes, (std::vector<NodeValue>{{5, "D1"}, {4, "RM1"}}));
    // Polls about three more scans; no further copy may set Changed, so the total stays 1.
    PollScans(&changed);
    EXPECT_EQ(changed, 1) << "Changed is 1 in exactly one copy";

    changed = 0;
    // Unplugging is also reported as exactly one changed copy.
    ASSERT_TRUE(scene.bus.Unplug("RM1"));
    ASSERT_TRUE(PollUntil([&](const auto& n) { return Serials(n, {"D1"}); }, &changed));
    PollScans(&changed);
    EXPECT_EQ(changed, 1);

    ASSERT_TRUE(scene.bus.Plug(DeskPort("S1", "Zelto5 Starter-Port")));
    ASSERT_TRUE(PollUntil([&](const auto& n) { return Serials(n, {"D1", "S1"}); }));
    // Plugging the same serial again after S1 puts it at the tail rather than at its former place.
    ASSERT_TRUE(scene.bus.Plug(RadioMaster("RM1")));
    ASSERT_TRUE(PollUntil([&](const auto& n) {
        nodes = n;
        return n.size() == 3;
    }));
    EXPECT_EQ(nodes, (std::vector<NodeValue>{{5, "D1"}, {11, "S1"}, {4, "RM1"}})) << "a new node at the tail";
}

TEST_F(Exports, KnownDevicesMakeTheirClasses) {
    // Unknown and not yet supported descriptions create nothing; the scan that
    // finds the known ones has looked at them too.
    ASSERT_TRUE(scene.bus.Plug(std::make_shared<z5sim::GenericDevice>("Unknown Gadget", "U1")));
    ASSERT_TRUE(scene.bus.Plug(DeskPort("ST1", "Zelto5 Starter-Port")));
    ASSERT_TRUE(scene.bus.Plug(DeskPort("ST2", "Zelto5 Starter-Port")));
    ASSERT_TRUE(scene.bus.Plug(RadioMaster("RM1")));
    ASSERT_TRUE(scene.bus.Plug(DeskPort("DP1", "Zelto5 Starter-Port Plus")));
    ASSERT_EQ(tovamod_init(), 0);
    std::vector<NodeValue> nodes;
    ASSERT_TRUE(PollUntil([&](const auto& n) {
        nodes = n;
        return n.size() == 3;
    }));
    EXPECT_EQ(nodes, (std::vector<NodeValue>{{11, "ST1"}, {4, "RM1"}, {5, "DP1"}}));
    // Objects are counted in plug order (ST1, ST2, RM1, DP1), so four, matching the names list
    // below.
    EXPECT_EQ(tovamod_GetNumberOfAvailableDevice(), 4) << "both Starter-Ports have objects";
    const std::vector<std::u16string> names{u"DUU", u"DUU", u"RTUU", u"DUU"};
    for (int32_t i = 0; i < 4; ++i) {
        const z5_char16* name = nullptr;
        ASSERT_EQ(tovamod_GetNthAvailableDevice(&name, i), 0);
        EXPECT_EQ(std::u16string(name), names[static_cast<size_t>(i)]);
    }
}

TEST_F(Exports, RadioMasterOutsideTheActiveNetwork) {
    ASSERT_EQ(tovamod_init(), 0);
    // An active network that does not list kMasterMAC, so the master plugged next stays outside
    // it.
    TZ5_HardLock_Networks* other = ActiveNetwork({{"AAAABBBBCCCCDDDD", 5}});
    tovamod_SetZ5NetsFileStructure(other);
    ReleaseTree(other);

    auto rm = RadioMaster("RM1");
    ASSERT_TRUE(scene.bus.Plug(rm));
    ASSERT_TRUE(scene.bus.Plug(DeskPort("D1")));
    ASSERT_TRUE(PollUntil([](const auto& n) { return n.size() == 1; }));
    // The master has a device object although only the Desk-Port is listed as a node.
    EXPECT_EQ(tovamod_GetNumberOfAvailableDevice(), 2) << "the Radio Master has its object";
    int changed = 0;
    // Polling for about three scans makes sure the master is still left out after repeated scans,
    // not just after the first.
    PollScans(&changed);
    ASSERT_EQ(Current(), (std::vector<NodeValue>{{5, "D1"}})) << "an inactive node is not handed out";
    // No channel is written to a master outside the active network.
    EXPECT_EQ(ParamRequests(*rm, kWriteParam, kChannelParam), 0u);

    // The same network with kMasterMAC added on channel 17; the next scan must list the master and
    // write that channel.
    TZ5_HardLock_Networks* listed = ActiveNetwork({{"AAAABBBBCCCCDDDD", 5}, {MacText(kMasterMAC), 17}});
    tovamod_SetZ5NetsFileStructure(listed);
    ReleaseTree(listed);
    changed = 0;
    std::vector<NodeValue> nodes;
    ASSERT_TRUE(PollUntil(
        [&](const auto& n) {
            nodes = n;
            return n.size() == 2;
        },
        &changed));
    // The newly listed master now comes before the Desk-Port.
    EXPECT_EQ(nodes, (std::vector<NodeValue>{{4, "RM1"}, {5, "D1"}}));
    EXPECT_EQ(changed, 1);
    // The scan writes the channel as it lists the node; the device takes it on its own thread.
    EXPECT_TRUE(WaitUntil([&] { return rm->GetParam(kChannelParam)->value == 17u; })) << "the network's channel is written";
    // The channel is written exactly once, not on every scan.
    EXPECT_EQ(ParamRequests(*rm, kWriteParam, kChannelParam), 1u);

    uint8_t exists = 0;
    z5_char16* description = nullptr;
    tovamod_GetDescriptionActiveNet(&exists, &description);
    EXPECT_EQ(exists, 1);
    // The description that ActiveNetwork gives the network it builds.
    EXPECT_EQ(z5::WideView(description), u"Lab A");
    z5_wstr_free(description);
}

TEST_F(Exports, RadioMasterInTheNetworkGetsItsChannelAtOnce) {
    ASSERT_EQ(tovamod_init(), 0);
    TZ5_HardLock_Networks* listed = ActiveNetwork({{MacText(kMasterMAC), 17}});
    tovamod_SetZ5NetsFileStructure(listed);
    ReleaseTree(listed);
    auto rm = RadioMaster("RM1");
    ASSERT_TRUE(scene.bus.Plug(rm));
    ASSERT_TRUE(PollUntil([](const auto& n) { return n.size() == 1; }));
    // Because the master is in the network when it is plugged, the channel is already 17 once its
    // node is listed.
    EXPECT_EQ(rm->GetParam(kChannelParam)->value, 17u);
}

TEST_F(Exports, OwnMACUnreadAtCreationIsReadAgain) {
    ASSERT_EQ(tovamod_init(), 0);
    TZ5_HardLock_Networks* listed = ActiveNetwork({{MacText(kMasterMAC), 17}});
    tovamod_SetZ5NetsFileStructure(listed);
    ReleaseTree(listed);
    auto rm = RadioMaster("RM1");
    // Four pushed faults leave every MAC read made while the object is created unanswered, so the
    // MAC stays unread at creation.
    for (int i = 0; i < 4; ++i) rm->PushFault(z5sim::Fault::NoAnswer().OnCommand(kReadParam));  // every attempt
    ASSERT_TRUE(scene.bus.Plug(rm));
    std::vector<NodeValue> nodes;
    ASSERT_TRUE(PollUntil([&](const auto& n) {
        nodes = n;
        return n.size() == 1;
    }));
    EXPECT_EQ(nodes, (std::vector<NodeValue>{{4, "RM1"}}));
    // At least five MAC reads: the four unanswered ones plus at least one later read that
    // succeeds, which lets the master join the network.
    EXPECT_GE(ParamRequests(*rm, kReadParam, kMACParam), 5u);
    EXPECT_EQ(rm->GetParam(kChannelParam)->value, 17u);
}

TEST_F(Exports, MatchThroughSerialAloneSkipsTheNetworkCheck) {
    ASSERT_EQ(tovamod_init(), 0);
    TZ5_HardLock_Networks* listed = ActiveNetwork({{MacText(kMasterMAC), 17}});
    tovamod_SetZ5NetsFileStructure(listed);
    ReleaseTree(listed);
    // A Radio Master model under a generic serial-port description, so it is matched through its
    // serial alone.
    auto rm = RadioMaster("RS1", "USB Serial Port");
    ASSERT_TRUE(scene.bus.Plug(rm));
    ASSERT_TRUE(scene.bus.Plug(DeskPort("D1")));
    ASSERT_TRUE(PollUntil([](const auto& n) { return n.size() == 1; }));
    PollScans(nullptr);
    EXPECT_EQ(Current(), (std::vector<NodeValue>{{5, "D1"}})) << "its own MAC stays unknown: outside the network";
    EXPECT_EQ(tovamod_GetNumberOfAvailableDevice(), 2);
    // No MAC read is ever sent, so its MAC stays unknown and it is not listed, although it has an
    // object (2 above).
    EXPECT_EQ(ParamRequests(*rm, kReadParam, kMACParam), 0u);
}

TEST_F(Exports, IdentificationOff) {
    ASSERT_EQ(tovamod_init(), 0);
    tovamod_DeactivateDevicesIdentification();
    ASSERT_TRUE(scene.bus.Plug(DeskPort("D1")));
    // With identification off, a device plugged now stays unfound through three scan periods.
    z5::SleepMs(1500);  // three scan periods
    EXPECT_EQ(tovamod_GetNumberOfAvailableDevice(), 0);
    EXPECT_EQ(Current(), std::vector<NodeValue>{});
    tovamod_ActivateDevicesIdentification();
    // Turning identification back on lets the next scan find the device.
    EXPECT_TRUE(PollUntil([](const auto& n) { return n.size() == 1; }));
}

TEST_F(Exports, ListingAndOpening) {
    ASSERT_TRUE(scene.bus.Plug(RadioMaster("RM1")));
    ASSERT_TRUE(scene.bus.Plug(DeskPort("D1")));
    ASSERT_EQ(tovamod_init(), 0);
    std::vector<NodeValue> nodes;
    ASSERT_TRUE(PollUntil([&](const auto& n) {
        nodes = n;
        return n.size() == 2;
    }));
    ASSERT_EQ(tovamod_GetNumberOfAvailableDevice(), 2);

    const z5_char16* name = u"unchanged";
    // Index 2 equals the count of 2 and -1 is negative; both fail without writing the name.
    EXPECT_EQ(tovamod_GetNthAvailableDevice(&name, 2), -1);
    EXPECT_EQ(tovamod_GetNthAvailableDevice(&name, -1), -1);
    EXPECT_EQ(std::u16string(name), u"unchanged");
    ASSERT_EQ(tovamod_GetNthAvailableDevice(&name, 0), 0);
    EXPECT_EQ(std::u16string(name), u"RTUU");

    int32_t max = 77;
    EXPECT_EQ(tovamod_OpenDevice(2, 921600, 0, &max), nullptr);
    // An index equal to the count sets max to -1, while indexes above it or below 0 leave max as
    // it was.
    EXPECT_EQ(max, -1) << "Index equal to the count";
    max = 77;
    EXPECT_EQ(tovamod_OpenDevice(3, 921600, 0, &max), nullptr);
    EXPECT_EQ(max, 77);
    EXPECT_EQ(tovamod_OpenDevice(-1, 921600, 0, &max), nullptr);
    EXPECT_EQ(max, 77);
    void* master = tovamod_OpenDevice(0, 921600, 0, &max);
    // The opened handle is the same pointer the structure copy lists for the master, and its
    // sensor count is 0.
    EXPECT_EQ(master, nodes[0].device);
    EXPECT_EQ(max, 0);

    // Starts the sensor out-argument non-null so that the null written by the call is seen.
    void* sensor = &max;
    uint8_t status = 0;
    // Index 0 equals the sensor count of 0: the call returns 0, sets the sensor to null and the
    // status to 3.
    EXPECT_EQ(tovamod_OpenSensor(master, 921600, 0, 0, &sensor, &status), 0) << "Index equal to the sensor count";
    EXPECT_EQ(sensor, nullptr);
    EXPECT_EQ(status, 3);
    status = 0;
    EXPECT_EQ(tovamod_OpenSensor(master, 921600, 0, 1, &sensor, &status), -1);
    EXPECT_EQ(status, 3);
    status = 0;
    EXPECT_EQ(tovamod_OpenSensor(master, 921600, 0, -1, &sensor, &status), -1);
    // A negative index fails inside the device, which leaves the status as it was, unlike the
    // refusals around it, which set 3.
    EXPECT_EQ(status, 0) << "a failure inside leaves Status alone";
    EXPECT_EQ(tovamod_OpenSensor(nullptr, 921600, 0, 0, &sensor, &status), -1);
    EXPECT_EQ(status, 3);
    status = 0;
    // The address of a local is registered as no object, so the handle test refuses it.
    EXPECT_EQ(tovamod_OpenSensor(&max, 921600, 0, 0, &sensor, &status), -1) << "no device object there";
    EXPECT_EQ(status, 3);

    EXPECT_EQ(tovamod_CloseSensor(nullptr), -1);
    // A device handle is refused where a sensor is expected.
    EXPECT_EQ(tovamod_CloseSensor(master), -1);
    EXPECT_EQ(tovamod_CloseDevice(nullptr), -1);
    EXPECT_EQ(tovamod_CloseDevice(&max), -1);
    EXPECT_EQ(tovamod_CloseDevice(master), 0);
}

TEST_F(Exports, HandleOfAFreedDeviceFails) {
    ASSERT_TRUE(scene.bus.Plug(DeskPort("D1")));
    ASSERT_EQ(tovamod_init(), 0);
    std::vector<NodeValue> nodes;
    ASSERT_TRUE(PollUntil([&](const auto& n) {
        nodes = n;
        return n.size() == 1;
    }));
    // Keeps the handle after the device goes, to check it is refused rather than used.
    void* handle = nodes[0].device;
    ASSERT_TRUE(scene.bus.Unplug("D1"));
    ASSERT_TRUE(PollUntil([](const auto& n) { return n.empty(); }));
    // Refused (-1) while the scan still frees the dropped device's sensors.
    EXPECT_TRUE(WaitUntil([] { return tovamod_GetNumberOfAvailableDevice() == 0; }));
    EXPECT_EQ(tovamod_CloseDevice(handle), -1);
    void* sensor = nullptr;
    uint8_t status = 0;
    EXPECT_EQ(tovamod_OpenSensor(handle, 921600, 0, 0, &sensor, &status), -1);
    EXPECT_EQ(status, 3);
}

TEST_F(Exports, SetHardwareStructureProcessed) {
    ASSERT_TRUE(scene.bus.Plug(DeskPort("D1")));
    ASSERT_EQ(tovamod_init(), 0);
    ASSERT_TRUE(PollUntil([](const auto& n) { return n.size() == 1; }));
    // Passing 0 marks the structure unprocessed, so the next copy reports a change even without a
    // scan.
    tovamod_SetHardwareStructureProcessed(0);
    int changed = 0;
    Copy(&changed);
    EXPECT_EQ(changed, 1);
    // Passing 1 after 0 marks it processed again, so the next copy does not report a change and
    // the count stays 1.
    tovamod_SetHardwareStructureProcessed(0);
    tovamod_SetHardwareStructureProcessed(1);
    Copy(&changed);
    EXPECT_EQ(changed, 1);
}

TEST_F(Exports, LongPollingDoesNotGrowMemory) {
    ASSERT_TRUE(scene.bus.Plug(RadioMaster("RM1")));
    ASSERT_TRUE(scene.bus.Plug(DeskPort("D1")));
    ASSERT_EQ(tovamod_init(), 0);
    // Two nodes are needed so that First->Next is not null in the check below.
    ASSERT_TRUE(PollUntil([](const auto& n) { return n.size() == 2; }));

    auto poll = [](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            THardwareStructure* copy = tovamod_GetHardwareStructure();
            TZ5_HardLock_Networks* nets = tovamod_GetZ5NetsFileStructure();
            // Each copy stays whole until this thread asks again.
            if (copy && copy->First) {
                // Reaches through the second node back to the first, which only holds if the copy
                // is still whole.
                EXPECT_EQ(copy->First->Next->Prev, copy->First);
            }
            if (nets) {
                // No network was set in this test, so the tree has no first entry.
                EXPECT_EQ(nets->First, nullptr);
            }
        }
    };
    // Warm-up rounds first, so that allocations made once do not count as growth.
    poll(200);
    const size_t before = AllocatedBytes();
    poll(4000);
    const size_t after = AllocatedBytes();
    // 4000 kept copies would hold several hundred kilobytes.
    EXPECT_LT(after, before + 64 * 1024) << before << " -> " << after;

    // Copies of another thread stay valid while this one polls.
    THardwareStructure* mine = tovamod_GetHardwareStructure();
    // Retries while a scan rebuilds, so that mine is a whole copy.
    ASSERT_TRUE(WaitUntil([&] { return (mine = tovamod_GetHardwareStructure()) != nullptr; }));
    std::thread other([&] { poll(50); });
    other.join();
    // Another thread's 50 copies did not free or change this thread's copy.
    EXPECT_EQ(Nodes(mine).size(), 2u);
}

// Workers one after another, each handing its copies to the main thread: the
// system gives an ended thread's id to the next one, and no later worker frees
// what an earlier one handed on.
TEST_F(Exports, CopiesOfEndedThreadsStayValidUntilUninit) {
    ASSERT_TRUE(scene.bus.Plug(RadioMaster("RM1")));
    ASSERT_TRUE(scene.bus.Plug(DeskPort("D1")));
    ASSERT_EQ(tovamod_init(), 0);
    TZ5_HardLock_Networks* listed = ActiveNetwork({{MacText(kMasterMAC), 17}});
    tovamod_SetZ5NetsFileStructure(listed);
    ReleaseTree(listed);
    ASSERT_TRUE(PollUntil([](const auto& n) { return n.size() == 2; }));
    const std::vector<NodeValue> expected = Current();

    // Workers run one at a time, joined before the next starts, so ended threads' ids can be
    // reused.
    constexpr int kWorkers = 40;
    std::vector<THardwareStructure*> copies(kWorkers, nullptr);
    std::vector<TZ5_HardLock_Networks*> trees(kWorkers, nullptr);
    for (int i = 0; i < kWorkers; ++i) {
        std::thread worker([&, i] {
            // Retries while a scan rebuilds, so every worker hands on a non-null copy.
            WaitUntil([&] { return (copies[i] = tovamod_GetHardwareStructure()) != nullptr; });
            trees[i] = tovamod_GetZ5NetsFileStructure();
        });
        worker.join();
    }
    for (int i = 0; i < kWorkers; ++i) {
        SCOPED_TRACE(i);
        // All copies and trees are read only after every worker has ended.
        EXPECT_EQ(Nodes(copies[i]), expected);
        ASSERT_NE(trees[i], nullptr);
        ASSERT_NE(trees[i]->First, nullptr);
        EXPECT_EQ(z5::Utf16ToUtf8(z5::WideView(trees[i]->First->Description)), "Lab A");
        ASSERT_NE(trees[i]->First->Hardwares, nullptr);
        EXPECT_EQ(z5::Utf16ToUtf8(z5::WideView(trees[i]->First->Hardwares->MAC_ID)), MacText(kMasterMAC));
    }
}

// The same for the texts the exports hand out through a pointer.
TEST_F(Exports, TextsOfEndedThreadsStayValidUntilUninit) {
    const std::vector<std::pair<std::string, std::string>> loggers{{"FP1", "1.09/2"}, {"FP2", "2.11/3"}};
    for (const auto& [serial, version] : loggers) {
        auto logger = std::make_shared<z5sim::DataLogger>(z5sim::DataLogger::kDescription, serial);
        logger->SetVersion(version);
        ASSERT_TRUE(scene.bus.Plug(logger));
    }
    ASSERT_EQ(tovamod_init(), 0);
    ASSERT_TRUE(PollUntil([](const auto& n) { return n.size() == 2; }));
    std::map<std::string, void*> devices;
    // Maps each serial to its device handle, so workers can pick a logger by serial.
    for (const NodeValue& node : Current()) devices[node.serial] = node.device;

    // The loggers' replies at their real time, so that each read gets its own.
    z5test::ScopedTimeScale scale(1.0);
    constexpr int kWorkers = 20;
    std::vector<const char*> versions(kWorkers, nullptr);
    for (int i = 0; i < kWorkers; ++i) {
        std::thread worker([&, i] {
            // Even workers ask FP1, odd ones FP2; the returned text pointer is kept after the
            // worker ends and checked below.
            EXPECT_EQ(tovamod_Device_GetVersion(devices[loggers[i % 2].first], &versions[i]), 0);
        });
        worker.join();
    }
    for (int i = 0; i < kWorkers; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(versions[i], nullptr);
        EXPECT_EQ(std::string(versions[i]), loggers[i % 2].second);
    }
}

}  // namespace
