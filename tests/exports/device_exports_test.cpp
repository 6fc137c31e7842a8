// The device and sensor exports: their frame for every export, the choices and
// conversions they add, and one firmware part through the exports to the
// simulated Radio Master. The export table is built into the test, so that
// DevicesBusy and the handle registry can be set from here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tovamod.h"
#include "uDLU.h"
#include "uExportFrame.h"
#include "uHandleRegistry.h"
#include "uRTUU.h"
#include "uTemplateDevices.h"
#include "uTemplateSensors.h"
#include "z5clock.h"
#include "z5sim_bus.h"
#include "z5sim_firmware.h"
#include "z5sim_radiomaster.h"
#include "z5test_exports.h"
#include "z5widestring.h"

namespace {

// The handles of objects these tests register by hand.
void* H(TTemplateDevices& Device) { return HandleOf(&Device); }
void* H(TTemplateSensors& Sensor) { return HandleOf(&Sensor); }

namespace fs = std::filesystem;

// Records every operation that reaches it, with its arguments.
struct Calls {
    // Names in call order. The arguments of all calls go flat into `args`, so a case compares
    // everything passed with one equality.
    std::vector<std::string> names;
    std::vector<int64_t> args;
    void Add(const char* name, std::initializer_list<int64_t> a = {}) {
        names.push_back(name);
        args.insert(args.end(), a.begin(), a.end());
    }
};

// Each override records its call through the comma operator, then returns a fixed value or
// `value`. This lets a test see both what reached the device and what the export made of the
// result.
class ProbeDevice : public TTemplateDevices {
public:
    std::string GetVersion() override { return calls.Add("GetVersion"), "1.2/3"; }
    // Records the Reply that came in by reference and returns 5. The test expects 42 to arrive and
    // 5 to be passed back.
    int32_t SendCmdAndGetResponse(const char*, int32_t& Reply) override { return calls.Add("Cmd", {Reply}), 5; }
    int32_t UpdateStart(int32_t a, int32_t v, int32_t i, int32_t c, int32_t s, int32_t d, int32_t n,
                        const uint8_t*) override {
        return calls.Add("UpdateStart", {a, v, i, c, s, d, n}), 0;
    }
    int32_t UpdateFinish(int32_t a, uint32_t check) override { return calls.Add("UpdateFinish", {a, check}), 0; }
    int32_t UpdateBlocks(int32_t a, int32_t r, FirmwareStream* const*) override {
        return calls.Add("UpdateBlocks", {a, r}), 0;
    }
    int32_t SetRTUUParam(int32_t p, int32_t s, int32_t v) override { return calls.Add("SetRTUUParam", {p, s, v}), 0; }
    int64_t GetRTUUParam(int32_t p) override { return calls.Add("GetRTUUParam", {p}), value; }
    int32_t GetRTUUParams(TRTUUParams*) override { return calls.Add("GetRTUUParams"), 1; }
    int32_t GetDLUFileData(TDLUFileInfo*) override { return calls.Add("GetDLUFileData"), 2; }
    int32_t GetDLUValues(TDLUFileInfo*, int32_t i) override { return calls.Add("GetDLUValues", {i}), 0; }
    Calls calls;
    int64_t value = 0;
};

// The kind set in the constructor decides which operation an export picks. The fixture uses 0 for
// a remote unit and 1 for the base's own unit.
class ProbeSensor : public TTemplateSensors {
public:
    explicit ProbeSensor(uint8_t kind) { SetKind(kind); }
    ~ProbeSensor() override { BeginDestruction(); }
    std::u16string GetName() override { return calls.Add("GetName"), u"RCU"; }
    int64_t GetNumMeasureAvailable() override { return calls.Add("GetNumMeasureAvailable"), 7; }
    int32_t GetSamplePeriod1() override { return calls.Add("GetSamplePeriod1"), period1; }
    void SetSamplePeriod1(int32_t v) override { calls.Add("SetSamplePeriod1", {v}), period1 = v; }
    int32_t GetSamplePeriod2() override { return calls.Add("GetSamplePeriod2"), period2; }
    void SetSamplePeriod2(int32_t v) override { calls.Add("SetSamplePeriod2", {v}), period2 = v; }
    int32_t ReadRawMeasurement(int64_t*, int32_t n, int32_t*) override { return calls.Add("ReadRaw", {n}), 0; }
    int32_t ReadLatestMeasurement(int32_t n, int32_t*, int32_t m) override {
        return calls.Add("ReadLatest", {n, m}), 0;
    }
    int32_t SetRtcuParam(int32_t p, int32_t s, int32_t v) override { return calls.Add("SetRtcuParam", {p, s, v}), 0; }
    int64_t GetRtcuParam(int32_t p) override { return calls.Add("GetRtcuParam", {p}), value; }
    std::u16string GetMACExtAddr() override { return calls.Add("GetMACExtAddr"), mac; }
    int32_t GetRTCUParams(TRTCUParam*) override { return calls.Add("GetRTCUParams"), 1; }
    int32_t SetRcuParam(int32_t p, int32_t s, int32_t v) override { return calls.Add("SetRcuParam", {p, s, v}), 0; }
    int64_t GetRcuParam(int32_t p) override { return calls.Add("GetRcuParam", {p}), value; }
    int32_t SetEEPROMData(int32_t p, int32_t s, int64_t v) override { return calls.Add("SetEEPROMData", {p, s, v}), 0; }
    int32_t SetEEPROMDataCal(int32_t p, float v) override {
        // Multiplying the float by 10 and truncating fits it into the integer argument list, so
        // 2.5 is recorded as 25.
        return calls.Add("SetEEPROMDataCal", {p, static_cast<int64_t>(v * 10)}), 0;
    }
    int32_t SetEEPROMDataTrim(int32_t p, float v) override {
        return calls.Add("SetEEPROMDataTrim", {p, static_cast<int64_t>(v * 10)}), 0;
    }
    int64_t GetSUParam(int32_t p) override { return calls.Add("GetSUParam", {p}), value; }
    // Records the kind and, as 0 or 1, which of the three out-pointers were given. A data-record
    // read is therefore recorded as {0, 1, 0, 0}.
    int32_t GetEEPROMData(int32_t kind, TSensorEEPROMData* d, float* c, float* t) override {
        return calls.Add("GetEEPROMData", {kind, d != nullptr, c != nullptr, t != nullptr}), 1;
    }
    int32_t SetRange(int32_t a, int32_t b) override { return calls.Add("SetRange", {a, b}), 0; }
    int32_t GetRange(int32_t a) override { return calls.Add("GetRange", {a}), 9; }
    int32_t SetCommand(int32_t a, int32_t b) override { return calls.Add("SetCommand", {a, b}), 0; }
    int32_t SetValueToZero(int32_t a) override { return calls.Add("SetValueToZero", {a}), 0; }
    Calls calls;
    int64_t value = 0;
    int32_t period1 = 10, period2 = 2000;
    std::u16string mac = u"0123456789ABCDEF";
};

// A shared wide string (length-prefixed) and a plain zero-terminated text.
std::string Text(const z5_char16* s) { return z5::Utf16ToUtf8(z5::WideView(s)); }
// A null pointer gives "(nil)", so a null result cannot pass for an empty text.
std::string Plain(const z5_char16* s) { return s ? z5::Utf16ToUtf8(s) : "(nil)"; }

class DeviceExports : public ::testing::Test {
protected:
    void SetUp() override {
        // Time runs at 0.05 scale here, so any waits in these tests pass quickly.
        z5::SetTimeScale(0.05);
        RegisterDevice(&device);
        RegisterSensor(&remote);
        RegisterSensor(&own);
    }
    void TearDown() override {
        // DevicesBusy is cleared before unregistering, so a test that failed while it was set does
        // not leave it set for the next test.
        DevicesBusy = false;
        UnregisterDevice(&device);
        UnregisterSensor(&remote);
        UnregisterSensor(&own);
    }
    ProbeDevice device;
    ProbeSensor remote{0};  // a remote radio sensor unit
    ProbeSensor own{1};     // the base's own radio unit
};

using z5test::AllExports;

TEST_F(DeviceExports, EveryExportGivesItsFailureValueWithoutTouchingAnything) {
    const auto exports = AllExports();
    // The count pins the export table at 31 entries, so a new export fails here until its failure
    // value is covered.
    ASSERT_EQ(exports.size(), 31u);
    struct Situation {
        const char* name;
        std::function<void()> enter, leave;
        void* device;
        void* sensor;
    };
    auto none = [] {};
    // The situations are null handles, swapped handles (a sensor where a device is expected and
    // the reverse), the busy flag, and objects marked as being destroyed.
    const std::vector<Situation> situations = {
        {"nil handles", none, none, nullptr, nullptr},
        {"each other's handle", none, none, H(own), H(device)},
        {"devices busy", [] { DevicesBusy = true; }, [] { DevicesBusy = false; }, H(device), H(own)},
        {"being destroyed",
         [&] {
             device.IsDestroying = true;
             own.SetIsDestroying(true);
         },
         none, H(device), H(own)},
    };
    for (const auto& s : situations) {
        s.enter();
        for (const auto& e : exports) {
            SCOPED_TRACE(std::string(s.name) + ": " + e.name);
            // Each export must return its own listed failure value in every situation.
            EXPECT_EQ(e.call(s.device, s.sensor), e.failure);
        }
        s.leave();
    }
    // Besides the return values, no situation let any call reach the probes.
    EXPECT_TRUE(device.calls.names.empty());
    EXPECT_TRUE(own.calls.names.empty());
}

TEST_F(DeviceExports, LiveHandlesReachTheirOperations) {
    const auto exports = AllExports();
    // The library's files and its scan stay in the test's own folders.
    z5sim::Bus bus;
    bus.Export();
    const fs::path program = bus.Root() / "program";
    fs::create_directories(program);
    ::setenv("ZELTO5_PROGRAM_DIR", program.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", program.c_str(), 1);
    // tovamod_init runs with the program and configuration folders pointed into the bus root set
    // up above.
    ASSERT_EQ(tovamod_init(), 0);
    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        // Skipped because this export asks radio bases only, and the probe device is not one.
        if (std::string(e.name) == "GetMACExtAddr") continue;  // asks radio bases only
        const size_t before = device.calls.names.size() + remote.calls.names.size();
        e.call(H(device), H(remote));
        // Every other export must reach at least one operation of the device or the remote sensor.
        EXPECT_GT(device.calls.names.size() + remote.calls.names.size(), before);
    }
    EXPECT_EQ(tovamod_uninit(), 0);
    // Without the library the latest-values read is refused.
    remote.calls = {};
    int32_t values[2];
    // After tovamod_uninit the latest-values read returns -1 and never reaches the sensor.
    EXPECT_EQ(tovamod_Sensor_ReadLatestMeasurement(H(remote), 2, values, 0), -1);
    EXPECT_TRUE(remote.calls.names.empty());
}

TEST_F(DeviceExports, NameAndVersionTexts) {
    const z5_char16* name = u"unchanged";
    // With a nil handle the name is replaced by an empty text, while the version below is left
    // unchanged.
    EXPECT_EQ(tovamod_Sensor_GetName(nullptr, &name), -1);
    EXPECT_EQ(Plain(name), "") << "nil handle: an empty text";
    EXPECT_EQ(tovamod_Sensor_GetName(H(own), &name), 0);
    EXPECT_EQ(Plain(name), "RCU");

    const char* version = "unchanged";
    EXPECT_EQ(tovamod_Device_GetVersion(nullptr, &version), -1);
    EXPECT_STREQ(version, "unchanged");
    EXPECT_EQ(tovamod_Device_GetVersion(H(device), &version), 0);
    EXPECT_STREQ(version, "1.2/3");
}

// The choices and conversions the exports make, as one table.
TEST_F(DeviceExports, ChoicesAndConversions) {
    struct Case {
        const char* name;
        std::function<int64_t()> call;
        int64_t result;
        ProbeSensor* sensor;  // nullptr: the device
        std::vector<std::string> calls;
        std::vector<int64_t> args;
    };
    // The low half 0x80000001 has bit 31 set. Read as a signed 32-bit value it is -2147483647,
    // which is what the exports that keep only the low 32 bits must return.
    const int64_t high = 0x0000000580000001;  // bit 31 of the low half set
    own.value = remote.value = device.value = high;
    // Sample period mode 1 sends parameter 8 with size 2, sets the period, and returns what
    // GetSamplePeriod1 reads back. Mode 2 does the same with parameter 9 and size 4. Modes 0 and 3
    // return -1 with no call. The base's own unit is routed to the Rcu operations, a remote unit
    // to the Rtcu ones.
    const std::vector<Case> cases = {
        {"GetRtcuParam of the base's own unit: low 32 bits, sign-widened", [&] { return tovamod_Sensor_GetRtcuParam(H(own), 4); },
         int64_t{-2147483647}, &own, {"GetRcuParam"}, {4}},
        {"GetRtcuParam of a remote unit: all 64 bits", [&] { return tovamod_Sensor_GetRtcuParam(H(remote), 4); }, high,
         &remote, {"GetRtcuParam"}, {4}},
        {"SetRtcuParam of the base's own unit", [&] { return tovamod_Sensor_SetRtcuParam(H(own), 29, 1, 7); }, 0, &own,
         {"SetRcuParam"}, {29, 1, 7}},
        {"SetRtcuParam of a remote unit", [&] { return tovamod_Sensor_SetRtcuParam(H(remote), 29, 1, 7); }, 0, &remote,
         {"SetRtcuParam"}, {29, 1, 7}},
        {"SetSamplePeriode mode 1", [&] { return tovamod_Sensor_SetSamplePeriode(H(remote), 1, 25); }, 25, &remote,
         {"SetRtcuParam", "SetSamplePeriod1", "GetSamplePeriod1"}, {8, 2, 25, 25}},
        {"SetSamplePeriode mode 2", [&] { return tovamod_Sensor_SetSamplePeriode(H(remote), 2, 70000); }, 70000,
         &remote, {"SetRtcuParam", "SetSamplePeriod2", "GetSamplePeriod2"}, {9, 4, 70000, 70000}},
        {"SetSamplePeriode mode 3: nothing sent", [&] { return tovamod_Sensor_SetSamplePeriode(H(remote), 3, 5); }, -1,
         &remote, {}, {}},
        {"SetSamplePeriode mode 0: nothing sent", [&] { return tovamod_Sensor_SetSamplePeriode(H(remote), 0, 5); }, -1,
         &remote, {}, {}},
        {"GetRTUUParam: low 32 bits", [&] { return tovamod_Device_GetRTUUParam(H(device), 1); },
         int64_t{-2147483647}, nullptr, {"GetRTUUParam"}, {1}},
        {"GetSUParam: low 32 bits", [&] { return tovamod_Sensor_GetSUParam(H(remote), 3); }, int64_t{-2147483647},
         &remote, {"GetSUParam"}, {3}},
        {"SetEEPROMData: value sign-widened", [&] { return tovamod_Sensor_SetEEPROMData(H(remote), 2, 4, -2); }, 0,
         &remote, {"SetEEPROMData"}, {2, 4, -2}},
        {"GetEEPROMData: data record", [&] {
             // The record is never filled by the probe. Only whether its pointer is non-null is
             // recorded.
             TSensorEEPROMData d;
             return tovamod_Sensor_GetEEPROMData(H(remote), &d);
         }, 1, &remote, {"GetEEPROMData"}, {0, 1, 0, 0}},
        {"GetEEPROMDataCal: calibration record", [&] {
             float c[15];
             return tovamod_Sensor_GetEEPROMDataCal(H(remote), c);
         }, 1, &remote, {"GetEEPROMData"}, {1, 0, 1, 0}},
        {"GetEEPROMDataTrim: trim record", [&] {
             float t[10];
             return tovamod_Sensor_GetEEPROMDataTrim(H(remote), t);
         }, 1, &remote, {"GetEEPROMData"}, {2, 0, 0, 1}},
        {"Update_Finish: check value unsigned",
         [&] { return tovamod_Device_Update_Finish(H(device), 1, static_cast<int32_t>(0xDEADBEEF)); }, 0, nullptr,
         {"UpdateFinish"}, {1, 0xDEADBEEF}},
        {"Update_Start: arguments in order", [&] {
             // Two hardware bytes, so the count argument n is 2.
             const uint8_t hw[] = {1, 2};
             return tovamod_Device_Update_Start(H(device), 1, 0x0105, 2, 3, 70000, 4, 2, hw);
         }, 0, nullptr, {"UpdateStart"}, {1, 0x0105, 2, 3, 70000, 4, 2}},
        {"Update: address and the reserved value", [&] {
             // A null stream pointer passes through the export unchanged to UpdateBlocks, which
             // the probe accepts.
             FirmwareStream* none = nullptr;
             return tovamod_Device_Update(H(device), 1, 1, &none);
         }, 0, nullptr, {"UpdateBlocks"}, {1, 1}},
        {"SendCmdAndGetResponse: the reply passed on", [&] {
             return tovamod_Device_SendCmdAndGetResponse(H(device), "0025,1,\r", 42);
         }, 5, nullptr, {"Cmd"}, {42}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Recorded calls are reset before each case, so only that case's calls are compared.
        own.calls = remote.calls = {};
        device.calls = {};
        EXPECT_EQ(c.call(), c.result);
        // Cases with a null sensor check the device's calls instead.
        const Calls& got = c.sensor ? c.sensor->calls : device.calls;
        EXPECT_EQ(got.names, c.calls);
        EXPECT_EQ(got.args, c.args);
    }
    // The mode 2 case changed only the second period, so the first still holds 25 from mode 1.
    EXPECT_EQ(remote.period1, 25) << "mode 2 leaves the first period alone";
}

TEST_F(DeviceExports, MacTexts) {
    auto mac = [](void (*fn)(void*, z5_char16**), void* handle) {
        z5_char16* text = z5::WideAlloc(u"previous");  // released by the export
        fn(handle, &text);
        std::string s = Text(text);
        z5_wstr_free(text);
        return s;
    };
    EXPECT_EQ(mac(tovamod_Sensor_GetRtcuMACExtAddr, H(own)), "0123456789ABCDEF");
    own.mac.clear();
    // A sensor with an empty MAC gives sixteen F characters.
    EXPECT_EQ(mac(tovamod_Sensor_GetRtcuMACExtAddr, H(own)), "FFFFFFFFFFFFFFFF") << "a sensor without MAC";
    EXPECT_EQ(mac(tovamod_Device_GetMACExtAddr, H(device)), "FFFFFFFFFFFFFFFF") << "no radio base";
    // The device export answered "no radio base" without calling the probe device.
    EXPECT_TRUE(device.calls.names.empty());

    TDLU logger;
    RegisterDevice(&logger);
    // A data logger also gets sixteen F characters.
    EXPECT_EQ(mac(tovamod_Device_GetMACExtAddr, H(logger)), "FFFFFFFFFFFFFFFF") << "a data logger";
    UnregisterDevice(&logger);
}

// A radio base on a line: its MAC and one firmware part through the exports.
class RadioMasterExports : public ::testing::Test {
protected:
    void SetUp() override {
        z5::SetTimeScale(0.2);
        rm->SetParam(0, 3);
        bus.Export();
        ASSERT_TRUE(bus.Plug(rm));
        dev.SetSerialNo("RMX1");
        ASSERT_EQ(dev.OpenDevice(921600, 0), 0);
        RegisterDevice(&dev);
    }
    void TearDown() override { UnregisterDevice(&dev); }
    z5sim::Bus bus;
    std::shared_ptr<z5sim::RadioMaster> rm = std::make_shared<z5sim::RadioMaster>(z5sim::RadioMaster::kDescription, "RMX1");
    TRTUU dev;
};

// A firmware source over a byte vector. Size always reports the whole vector, whatever has been
// read.
struct Stream {
    std::vector<uint8_t> data;
    size_t pos = 0;
    static int64_t Size(void* c) { return static_cast<int64_t>(static_cast<Stream*>(c)->data.size()); }
    static int32_t Read(void* c, void* buffer, int32_t count) {
        auto* s = static_cast<Stream*>(c);
        // Copies at most what is left after pos, so a read at the end returns 0.
        const size_t n = std::min(static_cast<size_t>(count), s->data.size() - s->pos);
        std::copy_n(s->data.begin() + static_cast<std::ptrdiff_t>(s->pos), n, static_cast<uint8_t*>(buffer));
        s->pos += n;
        return static_cast<int32_t>(n);
    }
};

TEST_F(RadioMasterExports, MacAndOnePartToTheRadioUnit) {
    z5_char16* text = nullptr;
    tovamod_Device_GetMACExtAddr(H(dev), &text);
    EXPECT_EQ(Text(text), "0011223344556677");
    z5_wstr_free(text);

    rm->EditUnit(1, [](z5sim::RadioUnit& u) { u.params[0].value = 3; });
    Stream image{std::vector<uint8_t>(260)};
    // XOR with 0x5A gives each byte a value that follows from its index, so the image is
    // deterministic.
    for (size_t i = 0; i < image.data.size(); ++i) image.data[i] = static_cast<uint8_t>(i ^ 0x5A);
    FirmwareStream stream{&image, Stream::Size, Stream::Read};
    FirmwareStream* holder = &stream;
    const uint8_t hardware[] = {3};
    ASSERT_EQ(tovamod_Device_Update_Start(H(dev), 1, 0x0207, 1, 1, 260, 4, 1, hardware), 0);
    ASSERT_EQ(tovamod_Device_Update(H(dev), 1, 1, &holder), 0);
    // The CRC is computed with the same function the simulated receiver uses, so only a deliberate
    // change makes it differ.
    const auto crc = static_cast<int32_t>(z5sim::FirmwareCrc32(image.data));
    // Flipping bit 8 of the check value makes the receiver answer kErrorCheck.
    EXPECT_EQ(tovamod_Device_Update_Finish(H(dev), 1, crc ^ 0x100), z5sim::FirmwareReceiver::kErrorCheck);
    // After the refused finish the part is started again from scratch.
    ASSERT_EQ(tovamod_Device_Update_Start(H(dev), 1, 0x0207, 1, 1, 260, 4, 1, hardware), 0);
    // Rewinding is needed because the first pass left pos at the end, so the second pass reads the
    // image from its first byte.
    image.pos = 0;
    ASSERT_EQ(tovamod_Device_Update(H(dev), 1, 1, &holder), 0);
    EXPECT_EQ(tovamod_Device_Update_Finish(H(dev), 1, crc), 0);
    // After the accepted finish, the unit reports the version 0x0207 given to Update_Start.
    EXPECT_EQ(dev.ReadParam(1, 1), 0x0207);
}

}  // namespace
