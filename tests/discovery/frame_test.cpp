// The common frame of the exports, with the export table built into the test
// so that DevicesBusy and the registry can be set from here.
#include <gtest/gtest.h>

#include <stdexcept>

#include "discovery_support.h"
#include "tovamod.h"
#include "uExportFrame.h"
#include "uHandleRegistry.h"
#include "uRTUU.h"
#include "uTemplateDevices.h"
#include "uTemplateSensors.h"
#include "z5sim_deskport.h"

using namespace discovery_test;
using namespace std::chrono_literals;

namespace {

// The handles of objects these tests register by hand.
void* H(TTemplateDevices& Device) { return HandleOf(&Device); }
// The handles are what the exports receive; they pass only while the objects are registered.
void* H(TTemplateSensors& Sensor) { return HandleOf(&Sensor); }

// Reports one sensor but throws from GetSensor, so exceptions raised inside an export's operation
// can be checked; closes counts how often CloseDevice reached it.
class CountingDevice : public TTemplateDevices {
public:
    int32_t CloseDevice() override {
        ++closes;
        return 0;
    }
    int32_t GetSensorCount() override { return 1; }
    TTemplateSensors* GetSensor(int32_t) override { throw std::runtime_error("broken"); }
    int closes = 0;
};

class CountingSensor : public TTemplateSensors {
public:
    // Calls BeginDestruction before the base destructor runs.
    ~CountingSensor() override { BeginDestruction(); }
};

class Frame : public ::testing::Test {
protected:
    // Registering by hand lets these objects' handles pass the registry's handle test without any
    // scan.
    void SetUp() override {
        RegisterDevice(&device);
        RegisterSensor(&sensor);
    }
    void TearDown() override {
        // Cleared first, so a test that fails while busy does not leave later steps refused.
        DevicesBusy = false;
        UnregisterDevice(&device);
        UnregisterSensor(&sensor);
        tovamod_uninit();
    }
    Scene scene;
    CountingDevice device;
    CountingSensor sensor;
};

TEST_F(Frame, RefusedWhileDevicesAreBusy) {
    ASSERT_EQ(tovamod_init(), 0);
    DevicesBusy = true;
    // While DevicesBusy is set, device exports refuse without calling the device: closes stays 0.
    EXPECT_EQ(tovamod_CloseDevice(H(device)), -1);
    EXPECT_EQ(device.closes, 0) << "the device is not touched";
    void* sensorOut = nullptr;
    uint8_t status = 0;
    EXPECT_EQ(tovamod_OpenSensor(H(device), 921600, 0, 0, &sensorOut, &status), -1);
    EXPECT_EQ(status, 3);
    // Busy returns -1 here, unlike the 0 returned when not initialised.
    EXPECT_EQ(tovamod_GetNumberOfAvailableDevice(), -1);
    const z5_char16* name = u"unchanged";
    EXPECT_EQ(tovamod_GetNthAvailableDevice(&name, 0), -1);
    EXPECT_EQ(std::u16string(name), u"unchanged");
    int32_t max = 77;
    EXPECT_EQ(tovamod_OpenDevice(0, 921600, 0, &max), nullptr);
    EXPECT_EQ(max, 77);
    // Refused while busy; the desk port found below proves identification stayed on.
    tovamod_DeactivateDevicesIdentification();  // refused: identification stays on
    // The structure copy and the tracer are still answered while busy.
    EXPECT_NE(tovamod_GetHardwareStructure(), nullptr) << "no refusal for the copy";
    EXPECT_EQ(tovamod_DisplayTracer(1), 0);

    DevicesBusy = false;
    ASSERT_TRUE(scene.bus.Plug(std::make_shared<z5sim::DeskPort>("Zelto5 Desk-Port", "D1")));
    EXPECT_TRUE(WaitUntil([] { return tovamod_GetNumberOfAvailableDevice() == 1; }));
    // Once no longer busy, the call reaches the device and closes becomes 1.
    EXPECT_EQ(tovamod_CloseDevice(H(device)), 0);
    EXPECT_EQ(device.closes, 1);
}

TEST_F(Frame, HandleTestAndCaughtExceptions) {
    bool refused = false;
    auto refuse = [&] { refused = true; };
    auto close = [](TTemplateDevices& d) { return d.CloseDevice(); };
    // Null, a sensor handle and a device marked IsDestroying each fail with the given value -1 and
    // call the refuse action; std::exchange reads and resets the flag.
    EXPECT_EQ(WithDevice(nullptr, -1, close, refuse), -1);
    EXPECT_TRUE(std::exchange(refused, false));
    EXPECT_EQ(WithDevice(H(sensor), -1, close, refuse), -1) << "a sensor is no device";
    EXPECT_TRUE(std::exchange(refused, false));
    device.IsDestroying = true;
    EXPECT_EQ(WithDevice(H(device), -1, close, refuse), -1);
    EXPECT_TRUE(std::exchange(refused, false));
    device.IsDestroying = false;
    EXPECT_EQ(WithDevice(H(device), -1, close, refuse), 0);
    EXPECT_FALSE(refused);

    int out = 5;
    // GetSensor throws inside the operation: the failure value -1 is returned and refuse is not
    // called, since the handle itself passed.
    EXPECT_EQ(WithDevice(
                  H(device), -1,
                  [&](TTemplateDevices& d) {
                      out = 6;
                      return d.GetSensor(0) ? 0 : 1;
                  },
                  refuse),
              -1);
    EXPECT_EQ(out, 6) << "after an exception the out-arguments stay as the operation left them";
    EXPECT_FALSE(refused);

    void* sensorOut = nullptr;
    uint8_t status = 9;
    // Index 0 reaches the throwing GetSensor: -1 with the status left at 9; index 2 is above the
    // count of 1 and is refused with status 3.
    EXPECT_EQ(tovamod_OpenSensor(H(device), 921600, 0, 0, &sensorOut, &status), -1);
    EXPECT_EQ(status, 9);
    EXPECT_EQ(tovamod_OpenSensor(H(device), 921600, 0, 2, &sensorOut, &status), -1) << "above the sensor count";
    EXPECT_EQ(status, 3);

    EXPECT_EQ(WithSensor(H(sensor), int64_t{-1}, [](TTemplateSensors& s) { return s.GetNumMeasureAvailable(); }), 0);
    // A device handle fails the sensor check, giving the failure value -1.
    EXPECT_EQ(WithSensor(H(device), int64_t{-1}, [](TTemplateSensors& s) { return s.GetNumMeasureAvailable(); }), -1);
    // No lease is left held by this thread after any of the calls above, including the one that
    // threw.
    EXPECT_EQ(LeasesHeldByThisThread(), 0);
}

TEST_F(Frame, UninitFromInsideAnExportIsRefused) {
    ASSERT_EQ(tovamod_init(), 0);
    // A notification handler runs inside an export; uninit there would wait for itself.
    EXPECT_EQ(WithDevice(H(device), -2, [](TTemplateDevices&) { return tovamod_uninit(); }), -1);
    EXPECT_EQ(WithModerator(false, -2, -2, [](TModerator&) { return tovamod_uninit(); }), -1);
    // Init inside an export returns 0 because the library is already initialised.
    EXPECT_EQ(WithModerator(false, -2, -2, [](TModerator&) { return tovamod_init(); }), 0);
    EXPECT_EQ(tovamod_DisplayTracer(0), 0) << "still initialised";
    EXPECT_EQ(tovamod_uninit(), 0);
}

TEST_F(Frame, ModeratorFrame) {
    auto count = [](TModerator& m) { return m.GetDeviceCount(); };
    // With these arguments the frame returns 0 before init and -1 when busy or when the operation
    // throws.
    EXPECT_EQ(WithModerator(true, 0, -1, count), 0) << "not initialised";
    ASSERT_EQ(tovamod_init(), 0);
    EXPECT_EQ(WithModerator(true, 0, -1, count), 0);
    // GetDeviceMaxSensors(-1) fails on the list's index; the frame catches it and returns -1.
    EXPECT_EQ(WithModerator(true, 0, -1, [](TModerator& m) { return m.GetDeviceMaxSensors(-1); }), -1)
        << "the list's index failure is caught";
    DevicesBusy = true;
    EXPECT_EQ(WithModerator(true, 0, -1, count), -1);
    // With false as the first argument, DevicesBusy is not checked and the count is returned.
    EXPECT_EQ(WithModerator(false, 0, -1, count), 0);
}

}  // namespace
