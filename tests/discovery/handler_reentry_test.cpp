// Notification handlers that call back into the library while the scan drops
// their device or removes the radio unit they were called for, call
// tovamod_uninit, or wait for a stream that was unplugged: real Radio Master
// objects made by the scan from simulated devices, driven through the exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "discovery_support.h"
#include "tovamod.h"
#include "uExportFrame.h"
#include "uHandleRegistry.h"
#include "z5sim_radiomaster.h"
#include "z5test_clock.h"

using namespace discovery_test;

namespace {

// The unsolicited frame that raises a notification outside a measurement.
const z5sim::Bytes kNotification{0x7D, 0x04, 0x0A, 0x01, 0x02, 0x03, 0x7E};
constexpr uint8_t kReadParam = 0x12;
constexpr uint8_t kNodeList = 0x1F;
constexpr int32_t kOwnAddressParam = 4;

// Where the notification is raised: on the device's reader thread, or on the
// client's thread inside a parameter read that finds it ahead of its reply.
enum class RaisedOn { ReaderThread, InsideARequest };

void PrintTo(RaisedOn r, std::ostream* os) { *os << (r == RaisedOn::ReaderThread ? "ReaderThread" : "InsideARequest"); }

class Handler : public ::testing::Test {
protected:
    void SetUp() override {
        TonProcessData handler{&Handler::OnData, this};
        tovamod_getProcessData(&handler);
        ASSERT_EQ(tovamod_init(), 0);
    }
    void TearDown() override {
        tovamod_uninit();
        TonProcessData none{nullptr, nullptr};
        tovamod_getProcessData(&none);
    }

    // Plugs a Radio Master (Prepare, where given, sets its model up first) and
    // returns its device handle once a copy lists it.
    void* Plug(const std::string& serial, const std::function<void(z5sim::RadioMaster&)>& Prepare = {}) {
        auto rm = std::make_shared<z5sim::RadioMaster>(z5sim::RadioMaster::kDescription, serial);
        if (Prepare) Prepare(*rm);
        masters.push_back(rm);
        EXPECT_TRUE(scene.bus.Plug(rm));
        void* device = nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            for (const NodeValue& n : Nodes(tovamod_GetHardwareStructure()))
                if (n.serial == serial) device = n.device;
            return device != nullptr;
        }));
        return device;
    }

    // Makes the device raise one notification as the case says; returns once the
    // handler has run (the request's own result is not judged).
    void Raise(RaisedOn where, z5sim::RadioMaster& rm, void* device) {
        if (where == RaisedOn::ReaderThread) {
            ASSERT_TRUE(rm.Send(kNotification));
        } else {
            rm.PushFault(z5sim::Fault::Unsolicited(kNotification).OnCommand(kReadParam));
            tovamod_Device_GetRTUUParam(device, kOwnAddressParam);
        }
        ASSERT_TRUE(WaitUntil([&] { return Calls() >= 1; })) << "the handler was not called";
    }

    // Counts afresh from the next notification.
    void ResetCalls() {
        std::lock_guard g(lock);
        calls = 0;
        inFirstCall = false;
    }
    int Calls() {
        std::lock_guard g(lock);
        return calls;
    }
    std::thread::id HandlerThread() {
        std::lock_guard g(lock);
        return handlerThread;
    }

    // The moderator, for the moment at which a scan begins to drop a device.
    static uint32_t DropsBegun() {
        TModeratorUse moderator;
        return moderator ? moderator->GetDropsBegun() : 0;
    }

    Scene scene;
    std::vector<std::shared_ptr<z5sim::RadioMaster>> masters;
    // What the handler does on its first call (run before the call is counted);
    // set under the handler's lock, since the reader thread may already run it.
    void OnFirstCall(std::function<void()> action) {
        std::lock_guard g(lock);
        onFirstCall = std::move(action);
    }

private:
    static void OnData(void* context, pOnChangeData* record) {
        auto* self = static_cast<Handler*>(context);
        std::free(*record);
        bool first;
        std::function<void()> action;
        {
            std::lock_guard g(self->lock);
            first = self->calls == 0 && !self->inFirstCall;
            if (first) {
                self->inFirstCall = true;
                action = self->onFirstCall;
            }
        }
        if (action) action();
        std::lock_guard g(self->lock);
        if (first) self->handlerThread = std::this_thread::get_id();
        ++self->calls;
    }

    std::mutex lock;
    std::function<void()> onFirstCall;
    int calls = 0;
    bool inFirstCall = false;
    std::thread::id handlerThread;
};

class HandlerWhileDropped : public Handler, public ::testing::WithParamInterface<RaisedOn> {};

TEST_P(HandlerWhileDropped, ListingExportsInTheHandlerDoNotHang) {
    void* device = Plug("RM1");
    ASSERT_NE(device, nullptr);
    int32_t count = -2;
    THardwareStructure* copy = nullptr;
    OnFirstCall([&] {
        scene.bus.Unplug("RM1");
        // The scan has taken the device out and will destroy it.
        EXPECT_TRUE(WaitUntil([] { return DropsBegun() >= 1; }));
        // Refused (-1, nil) while the scan frees the sensor objects or rebuilds the
        // structure; answered once it has, the handler still running.
        EXPECT_TRUE(WaitUntil([&] { return (count = tovamod_GetNumberOfAvailableDevice()) != -1; }));
        EXPECT_TRUE(WaitUntil([&] { return (copy = tovamod_GetHardwareStructure()) != nullptr; }));
    });
    Raise(GetParam(), *masters[0], device);
    EXPECT_EQ(HandlerThread() == std::this_thread::get_id(), GetParam() == RaisedOn::InsideARequest);
    EXPECT_EQ(count, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->First, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return !LeaseDevice(device); })) << "the device object goes";
    EXPECT_EQ(tovamod_uninit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Raised, HandlerWhileDropped,
                         ::testing::Values(RaisedOn::ReaderThread, RaisedOn::InsideARequest),
                         [](const auto& info) {
                             return info.param == RaisedOn::ReaderThread ? "OnTheReaderThread" : "InsideARequest";
                         });

// A handler inside a sensor export while the scan removes that very sensor: the
// export's handler makes its unit leave the network and calls into the library
// once the scan that removes the unit holds the device list.
struct InHandler {
    const char* name;
    // Run by the handler; device: the Radio Master's handle.
    std::function<void(void* device)> call;
};

void PrintTo(const InHandler& c, std::ostream* os) { *os << c.name; }

class HandlerInsideARemovedSensor : public Handler, public ::testing::WithParamInterface<InHandler> {
protected:
    // Calls Run on a thread of its own and waits for it within a bound. A library
    // that deadlocks cannot be torn down: the test process ends failed instead of
    // hanging.
    static void WithinBound(const std::function<void()>& Run, const char* what) {
        std::atomic<bool> done{false};
        std::thread caller([&] {
            Run();
            done = true;
        });
        if (!WaitUntil([&] { return done.load(); }, std::chrono::seconds(30))) {
            ADD_FAILURE() << what << " never returned: the library is deadlocked";
            std::fflush(nullptr);
            std::_Exit(1);
        }
        caller.join();
    }
    static bool NodeListAsked(const z5sim::RadioMaster& rm) {
        for (const z5sim::Message& m : rm.ReceivedMessages())
            if (m.IsFrame() && m.Cmd() == kNodeList) return true;
        return false;
    }

    z5test::ScopedTimeScale scale{0.2};
};

TEST_P(HandlerInsideARemovedSensor, CallsIntoTheLibraryAndTheScanGoesOn) {
    void* device = Plug("RM1", [](z5sim::RadioMaster& rm) {
        rm.Join(z5sim::RadioUnit::Own(1, 0x1000000000000001ull));
        rm.Join(z5sim::RadioUnit::Remote(5, 0xA0A0A0A0A0A0A0A5ull));
    });
    ASSERT_NE(device, nullptr);
    z5sim::RadioMaster& rm = *masters[0];
    void* unit5 = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        THardwareStructure* copy = tovamod_GetHardwareStructure();
        if (!copy || !copy->First) return false;
        for (const TSensorStructure* q = copy->First->Sensors; q; q = q->Next)
            if (q->Address == 5) unit5 = q->Sensor;
        return unit5 != nullptr;
    }));

    // The notification comes ahead of the reply to the export's parameter read.
    tovamod_DeactivateDevicesIdentification();
    rm.PushFault(z5sim::Fault::Unsolicited(kNotification).OnCommand(kReadParam));
    OnFirstCall([&] {
        rm.ClearReceived();
        rm.Leave(5);
        rm.PushFault(z5sim::Fault::Late(400).OnCommand(kNodeList));
        tovamod_ActivateDevicesIdentification();
        // The scan that removes unit 5 has begun and holds the device list.
        EXPECT_TRUE(WaitUntil([&] { return tovamod_GetRefreshingRecordStructure() == 1 && NodeListAsked(rm); }));
        GetParam().call(device);
    });
    WithinBound([&] { tovamod_Sensor_GetRtcuParam(unit5, 19); }, "the export whose handler calls into the library");
    EXPECT_EQ(Calls(), 1);

    // The scan went on: unit 5 is gone, its handle with it, and the library answers.
    EXPECT_TRUE(WaitUntil([&] {
        THardwareStructure* copy = tovamod_GetHardwareStructure();
        return copy && copy->First && copy->First->Sensors && !copy->First->Sensors->Next;
    }));
    EXPECT_TRUE(WaitUntil([&] { return !LeaseSensor(unit5); }));
    EXPECT_TRUE(WaitUntil([] { return tovamod_GetRefreshingRecordStructure() == 0; }));
    // Refused (-1) while the scan still frees unit 5's object after its flag went to 0.
    EXPECT_TRUE(WaitUntil([&] { return tovamod_Device_GetRTUUParam(device, kOwnAddressParam) != -1; }));
    WithinBound([] { EXPECT_EQ(tovamod_uninit(), 0); }, "tovamod_uninit");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HandlerInsideARemovedSensor,
    ::testing::Values(
        // Refused (-1, nil) while the device frees sensor objects: called again then.
        InHandler{"GetNumberOfAvailableDevice",
                  [](void*) {
                      int32_t count = -1;
                      EXPECT_TRUE(WaitUntil([&] { return (count = tovamod_GetNumberOfAvailableDevice()) != -1; }));
                      EXPECT_EQ(count, 1);
                  }},
        InHandler{"GetNthAvailableDevice",
                  [](void*) {
                      const z5_char16* name = nullptr;
                      EXPECT_TRUE(WaitUntil([&] { return tovamod_GetNthAvailableDevice(&name, 0) == 0; }));
                      EXPECT_EQ(name ? std::u16string(name) : u"", u"RTUU");
                  }},
        InHandler{"OpenDevice",
                  [](void* device) {
                      void* opened = nullptr;
                      int32_t max = -2;
                      EXPECT_TRUE(
                          WaitUntil([&] { return (opened = tovamod_OpenDevice(0, 921600, 0, &max)) != nullptr; }));
                      EXPECT_EQ(opened, device);
                      EXPECT_GE(max, 1) << "its sensor count";
                  }},
        InHandler{"DeactivateAndActivateDevicesIdentification",
                  [](void*) {
                      // Returns once the running scan has ended (a refused call changes nothing).
                      EXPECT_TRUE(WaitUntil([] {
                          tovamod_DeactivateDevicesIdentification();
                          return tovamod_GetRefreshingRecordStructure() == 0;
                      }));
                      tovamod_ActivateDevicesIdentification();
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Handler, UninitInTheHandlerIsRefused) {
    void* device = Plug("RM1");
    ASSERT_NE(device, nullptr);
    for (RaisedOn where : {RaisedOn::ReaderThread, RaisedOn::InsideARequest}) {
        SCOPED_TRACE(::testing::PrintToString(where));
        int32_t result = -2;
        OnFirstCall([&] { result = tovamod_uninit(); });
        Raise(where, *masters[0], device);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(tovamod_GetNumberOfAvailableDevice(), 1) << "still initialised";
        ResetCalls();
    }
    EXPECT_EQ(tovamod_uninit(), 0);
}

TEST_F(Handler, AStreamUnpluggedEndsItsMeasurement) {
    void* streaming = Plug("RM1");
    void* other = Plug("RM2");
    ASSERT_TRUE(streaming && other);
    ASSERT_EQ(tovamod_Device_SendCmdAndGetResponse(streaming, "0005,1,\r", 0), 0);
    ASSERT_EQ(tovamod_DevicesInMeasureMode(), 1);
    ASSERT_TRUE(scene.bus.Unplug("RM1"));
    ASSERT_TRUE(WaitUntil([] {
        const auto nodes = Nodes(tovamod_GetHardwareStructure());
        return nodes.size() == 1 && nodes[0].serial == "RM2";
    })) << "the scan drops the streaming device";
    EXPECT_EQ(tovamod_DevicesInMeasureMode(), 0);
    ASSERT_TRUE(masters[1]->Send(kNotification));
    EXPECT_TRUE(WaitUntil([&] { return Calls() == 1; })) << "the other device's notification is raised";
}

}  // namespace
