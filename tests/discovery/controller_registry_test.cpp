// The scan thread and the registry of live device and sensor objects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "discovery_support.h"
#include "uFtdiController.h"
#include "uHandleRegistry.h"
#include "uTemplateDevices.h"
#include "uTemplateSensors.h"
#include "z5clock.h"

using discovery_test::WaitUntil;
using namespace std::chrono_literals;

namespace {

// Odd-numbered scans throw (the 1st, 3rd, 5th), so reaching five scans shows that the thread goes
// on after each exception. The event runs on the scan thread and gets its controller as sender.
TEST(ScanThread, ScansUntilDestroyedEvenWhenAScanThrows) {
    std::atomic<int> scans{0};
    std::atomic<bool> onScanThread{false};
    auto controller = std::make_unique<TFtdiDeviceController>();
    TFtdiDeviceController* const self = controller.get();
    controller->SetScanEvent([&](TFtdiDeviceController* sender) {
        EXPECT_EQ(sender, self);
        onScanThread = TFtdiDeviceController::OnScanThread();
        if (++scans % 2) throw std::runtime_error("scan failed");
    });
    std::this_thread::sleep_for(60ms);
    // The 60 ms wait without a scan shows that nothing scans before Resume.
    EXPECT_EQ(scans.load(), 0) << "created suspended";
    controller->Resume();
    ASSERT_TRUE(WaitUntil([&] { return scans.load() >= 5; }));
    EXPECT_TRUE(onScanThread.load());
    EXPECT_FALSE(TFtdiDeviceController::OnScanThread());

    // If a scan could still run after the destructor returned, the count taken here would grow
    // during the 100 ms wait.
    controller.reset();  // waits for the thread
    const int after = scans.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(scans.load(), after);
}

TEST(ScanThread, PausedSkipsScans) {
    std::atomic<int> scans{0};
    TFtdiDeviceController controller;
    controller.SetScanEvent([&](TFtdiDeviceController*) { ++scans; });
    controller.SetPaused(true);
    controller.Resume();
    // Being resumed is not enough while paused. Clearing the pause must then let at least two
    // scans through.
    std::this_thread::sleep_for(150ms);  // six periods at the test scale
    EXPECT_EQ(scans.load(), 0);
    controller.SetPaused(false);
    EXPECT_TRUE(WaitUntil([&] { return scans.load() >= 2; }));
}

TEST(ScanThread, DestructionCutsTheSleepShort) {
    const double scale = z5::TimeScale();
    std::atomic<int> scans{0};
    auto controller = std::make_unique<TFtdiDeviceController>();
    controller->SetScanEvent([&](TFtdiDeviceController*) {
        // Raising the time scale inside the first scan stretches the sleep that follows it. The
        // reset can then finish under 5 s only if destruction wakes that sleep.
        z5::SetTimeScale(20.0);  // the sleep behind the first scan lasts 10 s
        ++scans;
    });
    controller->Resume();
    ASSERT_TRUE(WaitUntil([&] { return scans.load() >= 1; }));
    const auto start = std::chrono::steady_clock::now();
    controller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    z5::SetTimeScale(scale);
}

class Dummy : public TTemplateDevices {};
class DummySensor : public TTemplateSensors {
public:
    ~DummySensor() override { BeginDestruction(); }
};

// A handle is a distinct value handed out by the registry, never the object's address. Registering
// an object again returns the same handle, and each handle leases only objects of its own kind. A
// destroying flag blocks new leases, and so does unregistration. After registering again, the
// object has a new handle and the old one stays dead.
TEST(HandleRegistry, LeasesOnlyLiveObjectsOfTheirKind) {
    auto device = std::make_unique<Dummy>();
    auto sensor = std::make_unique<DummySensor>();
    EXPECT_FALSE(LeaseDevice(nullptr));
    EXPECT_FALSE(LeaseDevice(device.get())) << "an address is no handle";
    EXPECT_EQ(HandleOf(device.get()), nullptr) << "not registered";

    void* d = RegisterDevice(device.get());
    void* s = RegisterSensor(sensor.get());
    ASSERT_TRUE(d && s);
    EXPECT_NE(d, s);
    EXPECT_EQ(RegisterDevice(device.get()), d) << "registered already: the same handle";
    EXPECT_EQ(HandleOf(device.get()), d);
    EXPECT_EQ(HandleOf(sensor.get()), s);
    EXPECT_LE(reinterpret_cast<uintptr_t>(d), uintptr_t{0xFFFFFFFF}) << "handles are 32-bit values";
    EXPECT_EQ(LeaseDevice(d).get(), device.get());
    EXPECT_EQ(LeaseSensor(s).get(), sensor.get());
    EXPECT_FALSE(LeaseSensor(d)) << "a device handle is no sensor handle";
    EXPECT_FALSE(LeaseDevice(s));

    device->IsDestroying = true;
    EXPECT_FALSE(LeaseDevice(d));
    sensor->SetIsDestroying(true);
    EXPECT_FALSE(LeaseSensor(s));

    UnregisterDevice(device.get());
    UnregisterSensor(sensor.get());
    // The flag is cleared so that the refusal on the next line comes only from the unregistration.
    device->IsDestroying = false;
    EXPECT_FALSE(LeaseDevice(d)) << "gone";
    EXPECT_EQ(HandleOf(device.get()), nullptr);
    // The same object registered again is a new object to clients: a new handle.
    void* again = RegisterDevice(device.get());
    EXPECT_NE(again, d);
    EXPECT_FALSE(LeaseDevice(d));
    UnregisterDevice(device.get());
    // Every lease in this test was temporary, so none is still counted for this thread.
    EXPECT_EQ(LeasesHeldByThisThread(), 0);
}

// A revoked object refuses new leases but keeps its handle. UnregisterDevice still blocks until
// the lease taken before the revocation is released: it is still pending after 50 ms and returns
// once the lease is dropped.
TEST(HandleRegistry, RevokedObjectsTakeNoNewLeaseButStayUntilUnregistered) {
    Dummy device;
    void* d = RegisterDevice(&device);
    auto lease = LeaseDevice(d);
    ASSERT_TRUE(lease);
    RevokeDevice(&device);
    EXPECT_FALSE(LeaseDevice(d));
    EXPECT_EQ(HandleOf(&device), d);
    std::atomic<bool> done{false};
    auto destroyer = std::async(std::launch::async, [&] {
        UnregisterDevice(&device);
        done = true;
    });
    EXPECT_EQ(destroyer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(done.load()) << "the lease taken before the revocation is waited for";
    lease = {};
    destroyer.get();
    EXPECT_EQ(HandleOf(&device), nullptr);
}

// Both leases taken on this thread are counted. The unregistration must wait for each of them, and
// it refuses new leases while it waits.
TEST(HandleRegistry, UnregisterWaitsForTheLeases) {
    Dummy device;
    void* d = RegisterDevice(&device);
    auto lease = LeaseDevice(d);
    auto second = LeaseDevice(d);
    ASSERT_TRUE(lease && second);
    EXPECT_EQ(LeasesHeldByThisThread(), 2);

    std::atomic<bool> done{false};
    auto destroyer = std::async(std::launch::async, [&] {
        UnregisterDevice(&device);
        done = true;
    });
    // Leases fail from the moment the destroyer has begun.
    ASSERT_TRUE(WaitUntil([&] { return !LeaseDevice(d); })) << "no new lease once it is going";
    EXPECT_FALSE(done.load());
    lease = {};
    EXPECT_FALSE(done.load()) << "one lease is still out";
    second = {};
    destroyer.get();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(LeasesHeldByThisThread(), 0);
}

// gone becomes true only after UnregisterDevice has returned. Since that call waits for
// outstanding leases and refuses new ones, no user can hold a lease while seeing gone. Waiting for
// a first lease makes the object go while the four users (2000 tries each) are still at work.
TEST(HandleRegistry, ManyThreadsLeaseWhileTheObjectGoes) {
    Dummy device;
    void* d = RegisterDevice(&device);
    std::atomic<bool> gone{false};
    std::atomic<int> usedAfterGone{0};
    std::atomic<int> leased{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t)
        users.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (auto lease = LeaseDevice(d)) {
                    ++leased;
                    if (gone.load()) ++usedAfterGone;
                }
            }
        });
    // The object goes while the users are at work.
    EXPECT_TRUE(WaitUntil([&] { return leased.load() > 0; }));
    UnregisterDevice(&device);
    gone = true;
    for (auto& t : users) t.join();
    EXPECT_EQ(usedAfterGone.load(), 0);
}

}  // namespace
