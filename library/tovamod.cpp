// The export table of the shared library tovamod. Each export is a thin entry
// into the common frame (uExportFrame.h); the version script tovamod.map keeps
// every other symbol local.
#include <string>

#include "uClientCopies.h"
#include "uD2XX.h"
#include "uExportFrame.h"
#include "uGlobalDev.h"
#include "uRTUU.h"
#include "uTemplateDevices.h"
#include "uTemplateSensors.h"
#include "z5widestring.h"

namespace {

// Status that tovamod_OpenSensor writes whenever it opens no sensor; a leased sensor reports its
// own kind byte instead (0 or 1).
constexpr uint8_t kNoSensorStatus = 3;
// The address handed out when no device or sensor supplies one: sixteen 'F' characters.
constexpr std::u16string_view kNoMAC16 = u"FFFFFFFFFFFFFFFF";
// Parameter numbers that tovamod_Sensor_SetSamplePeriode writes for modes 1 and 2, sent with Size
// 2 and Size 4 respectively.
constexpr int32_t kSamplePeriod1Param = 8, kSamplePeriod2Param = 9;
constexpr uint8_t kOwnRadioUnitKind = 1;     // the base's own radio unit (TSensorsRCU)
constexpr uint8_t kRemoteRadioUnitKind = 0;  // a remote radio sensor unit (TSensorsRTCU)

// The sensor kinds that choose between the two parameter paths: the kind byte
// tells the base's own radio unit (1) from a remote unit (0).
bool IsOwnRadioUnit(const TTemplateSensors& Sensor) { return Sensor.GetKind() == kOwnRadioUnitKind; }
// A kind other than 0 or 1 fails both tests, so tovamod_Sensor_SetRtcuParam routes it to
// SetRtcuParam while tovamod_Sensor_GetRtcuParam routes it to GetRcuParam.
bool IsRemoteRadioUnit(const TTemplateSensors& Sensor) { return Sensor.GetKind() == kRemoteRadioUnitKind; }

// Stores a new shared wide string in the caller's variable, releasing what it
// held; when no string can be made the variable is left alone.
void AssignWide(z5_char16** Variable, std::u16string_view Text) {
    // Without a variable there is nowhere to store the text, so nothing is allocated.
    if (!Variable) return;
    z5_char16* text = z5::WideAlloc(Text);
    // Allocation failure keeps the caller's previous string, which is still owned and valid.
    if (!text) return;
    // The old string is released only once its replacement exists, so the variable never ends up
    // pointing at freed memory.
    z5_wstr_free(*Variable);
    *Variable = text;
}

// A type code as zero-terminated UTF-16 that outlives the call: the kind
// table's literal, else the calling thread's kept copy.
const z5_char16* NameText(const std::u16string& Name) {
    // A name found in the kind table returns that table's own storage, so no per-thread copy is
    // made for known names.
    for (const auto& info : DeviceKinds)
        if (info.Name == Name) return info.Name.data();
    // An unknown name is kept in the thread's DeviceName slot and stays valid until this thread
    // hands out another unknown device name.
    return KeepClientText(TClientText::DeviceName, Name);
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

int32_t tovamod_init(void) { return LibraryInit(); }

int32_t tovamod_uninit(void) { return LibraryUninit(); }

// The uint8_t argument is ignored; the frame runs a body that only yields 0.
int32_t tovamod_DisplayTracer(uint8_t) {
    return WithModerator(false, -1, -1, [](TModerator&) { return 0; });
}

int32_t tovamod_GetNthAvailableDevice(const z5_char16** Name, int32_t Index) {
    return WithModerator(true, -1, -1, [&](TModerator& moderator) {
        // Count and name under one hold of the list: a scan cannot change it between them.
        std::lock_guard lock(moderator.GetDeviceListLock());
        // Both a negative index and one at or past the count yield -1, leaving *Name untouched;
        // for example, with 2 devices, Index 2 is refused.
        if (Index < 0 || Index >= moderator.GetDeviceCount()) return -1;
        std::u16string name;
        moderator.GetDeviceName(Index, name);
        // A null Name still gets the index checked, so the call can serve as a bounds test.
        if (Name) *Name = NameText(name);
        return 0;
    });
}

int32_t tovamod_GetNumberOfAvailableDevice(void) {
    return WithModerator(true, 0, -1, [](TModerator& moderator) { return moderator.GetDeviceCount(); });
}

void* tovamod_OpenDevice(int32_t Index, int32_t BaudRate, int32_t FlowControl, int32_t* MaxSensors) {
    return WithModerator<void*>(true, nullptr, nullptr, [&](TModerator& moderator) -> void* {
        std::lock_guard lock(moderator.GetDeviceListLock());
        if (Index > moderator.GetDeviceCount()) return nullptr;
        // MaxSensors is written before the open, and the handle is fetched afterwards under the
        // same list lock, so no scan can swap the entry between open and lookup.
        const int32_t maxSensors = moderator.GetDeviceMaxSensors(Index);
        if (MaxSensors) *MaxSensors = maxSensors;
        moderator.OpenDeviceByIndex(Index, BaudRate, FlowControl);
        return moderator.GetDeviceHandle(Index);
    });
}

int32_t tovamod_CloseDevice(void* Device) {
    return WithDevice(Device, -1, [](TTemplateDevices& device) { return device.CloseDevice(); });
}

int32_t tovamod_OpenSensor(void* Device, int32_t BaudRate, int32_t FlowControl, int32_t Index, void** Sensor,
                           uint8_t* Status) {
    // Every failure path writes kNoSensorStatus. The same lambda is also handed to WithDevice as
    // its final argument.
    auto fail = [&] {
        if (Status) *Status = kNoSensorStatus;
    };
    return WithDevice(
        Device, -1,
        [&](TTemplateDevices& device) {
            // Only a count below Index is refused here.
            if (device.GetSensorCount() < Index) {
                fail();
                return -1;
            }
            // The device may return null here; with a null pointer the check below is skipped and
            // HandleOf(nullptr) is what gets leased.
            TTemplateSensors* listed = device.GetSensor(Index);
            // The scan may remove the sensor meanwhile: it is read under a lease, and
            // only while the device still lists it at Index.
            void* handle = HandleOf(listed);
            THandleLease<TTemplateSensors> sensor = LeaseSensor(handle);
            // For a listed sensor, the open succeeds only if the lease holds and the device still
            // lists that same object at Index; otherwise the scan changed it in the meantime.
            if (listed && (!sensor || device.GetSensor(Index) != sensor.get())) {
                fail();
                return -1;
            }
            device.OpenDevice(BaudRate, FlowControl);
            if (Sensor) *Sensor = handle;
            // The status is the sensor's kind byte (1 for the base's own radio unit, 0 for a
            // remote unit), or 3 when there is no lease.
            if (Status) *Status = sensor ? sensor->GetKind() : kNoSensorStatus;
            return 0;
        },
        fail);
}

// Sensors are not closed individually; this export always reports -1.
int32_t tovamod_CloseSensor(void*) { return -1; }

void tovamod_getProcessData(const TonProcessData* Handler) {
    // A null handler changes nothing.
    if (!Handler) return;
    try {
        // A handler whose Code is null installs an all-null pair. The try block keeps any
        // exception from crossing the C boundary.
        SetProcessDataHandler(Handler->Code ? *Handler : TonProcessData{nullptr, nullptr});
    } catch (...) {
    }
}

void tovamod_DeactivateDevicesIdentification(void) {
    WithModerator(true, [](TModerator& moderator) { moderator.SetIdentificationActive(0); });
}

void tovamod_ActivateDevicesIdentification(void) {
    WithModerator(true, [](TModerator& moderator) { moderator.SetIdentificationActive(1); });
}

THardwareStructure* tovamod_GetHardwareStructure(void) {
    THardwareStructure* copy = WithModerator<THardwareStructure*>(
        false, nullptr, nullptr, [](TModerator& moderator) { return moderator.CopyHardwareStructure(); });
    // Every result, null included, passes through KeepHardwareCopy. The client never frees it, and
    // it lives until this thread calls the export twice more.
    return KeepHardwareCopy(copy);
}

void tovamod_SetHardwareStructureProcessed(uint8_t Processed) {
    WithModerator(false, [&](TModerator& moderator) { moderator.SetHardwareStructureProcessed(Processed); });
}

uint8_t tovamod_GetRefreshingRecordStructure(void) {
    return WithModerator<uint8_t>(false, 0, 0,
                                  [](TModerator& moderator) { return moderator.GetRefreshingRecordStructure(); });
}

// Read directly from the atomic flag, without entering the moderator frame.
uint8_t tovamod_DevicesInMeasureMode(void) { return MeasureMode.load() ? 1 : 0; }

TZ5_HardLock_Networks* tovamod_GetZ5NetsFileStructure(void) {
    TZ5_HardLock_Networks* copy = WithModerator<TZ5_HardLock_Networks*>(
        false, nullptr, nullptr, [](TModerator& moderator) { return moderator.GetNetworksCopy(); });
    // The copy follows the same per-thread lifetime as the hardware structure copy.
    return KeepNetworksCopy(copy);
}

void tovamod_SetZ5NetsFileStructure(const TZ5_HardLock_Networks* Tree) {
    WithModerator(false, [&](TModerator& moderator) { moderator.SaveNetworks(Tree); });
}

void tovamod_GetDescriptionActiveNet(uint8_t* Exists, z5_char16** Description) {
    WithModerator(false, [&](TModerator& moderator) {
        uint8_t exists = 0;
        std::u16string description;
        moderator.GetDescriptionActiveNet(exists, description);
        // An empty description is handed out as a null pointer rather than an empty string.
        z5_char16* text = nullptr;
        if (!description.empty()) {
            text = z5::WideAlloc(description);
            // Allocation failure returns before either output is written, so Exists and
            // *Description keep their old values.
            if (!text) return;
        }
        if (Exists) *Exists = exists;
        if (Description) {
            // The caller's previous string is freed, so *Description must hold null or a string
            // this library handed out.
            z5_wstr_free(*Description);
            *Description = text;
        } else {
            // When the caller wants no description, the copy made above is released so it does not
            // leak.
            z5_wstr_free(text);
        }
    });
}

// ---- devices ----

int32_t tovamod_Device_SendCmdAndGetResponse(void* Device, const char* Cmd, int32_t Reply) {
    return WithDevice(Device, -1, [&](TTemplateDevices& device) { return device.SendCmdAndGetResponse(Cmd, Reply); });
}

int32_t tovamod_Device_SetRTUUParam(void* Device, int32_t Param, int32_t Size, int32_t Value) {
    return WithDevice(Device, -1, [&](TTemplateDevices& device) { return device.SetRTUUParam(Param, Size, Value); });
}

int32_t tovamod_Device_GetRTUUParam(void* Device, int32_t Param) {
    // The parameter value is converted to int32_t for the C return.
    return WithDevice(Device, -1,
                      [&](TTemplateDevices& device) { return static_cast<int32_t>(device.GetRTUUParam(Param)); });
}

int32_t tovamod_Device_GetRTUUParams(void* Device, TRTUUParams* P) {
    return WithDevice(Device, -1, [&](TTemplateDevices& device) { return device.GetRTUUParams(P); });
}

int32_t tovamod_Device_GetVersion(void* Device, const char** Version) {
    return WithDevice(Device, -1, [&](TTemplateDevices& device) {
        std::string version = device.GetVersion();
        // The version text lives in the thread's Version slot until the same thread asks for a
        // version again.
        if (Version) *Version = KeepClientText(TClientText::Version, std::move(version));
        return 0;
    });
}

int32_t tovamod_Device_GetDLUFileData(void* Device, TDLUFileInfo* P) {
    return WithDevice(Device, -1, [&](TTemplateDevices& device) { return device.GetDLUFileData(P); });
}

int32_t tovamod_Device_GetDLUValues(void* Device, TDLUFileInfo* P, int32_t Index) {
    return WithDevice(Device, -1, [&](TTemplateDevices& device) { return device.GetDLUValues(P, Index); });
}

int32_t tovamod_Device_Update_Start(void* Device, int32_t Address, int32_t NewFirmware, int32_t PartIndex,
                                    int32_t PartCount, int32_t FileSize, int32_t DeviceClass, int32_t HardwareCount,
                                    const uint8_t* HardwareList) {
    return WithDevice(Device, -1, [&](TTemplateDevices& device) {
        return device.UpdateStart(Address, NewFirmware, PartIndex, PartCount, FileSize, DeviceClass, HardwareCount,
                                  HardwareList);
    });
}

int32_t tovamod_Device_Update_Finish(void* Device, int32_t Address, int32_t CheckValue) {
    return WithDevice(Device, -1, [&](TTemplateDevices& device) {
        // The signed check value is reinterpreted bit for bit; for example, -1 reaches
        // UpdateFinish as 0xFFFFFFFF.
        return device.UpdateFinish(Address, static_cast<uint32_t>(CheckValue));
    });
}

// The parameter named Unused is still passed on to UpdateBlocks unchanged.
int32_t tovamod_Device_Update(void* Device, int32_t Address, int32_t Unused, FirmwareStream* const* Stream) {
    return WithDevice(Device, -1,
                      [&](TTemplateDevices& device) { return device.UpdateBlocks(Address, Unused, Stream); });
}

void tovamod_Device_GetMACExtAddr(void* Device, z5_char16** Addr) {
    // Starts as the all-'F' default. It is replaced only when the handle resolves to a TRTUU,
    // whose narrow address is converted from Latin-1 to UTF-16.
    std::u16string mac(kNoMAC16);
    WithDevice(Device, 0, [&](TTemplateDevices& device) {
        if (auto* base = dynamic_cast<TRTUU*>(&device)) mac = z5::Latin1ToUtf16(base->GetMACExtAddr(0, false));
        return 0;
    });
    // The string is stored after the frame has returned, so an invalid handle still hands out the
    // default address.
    AssignWide(Addr, mac);
}

// ---- sensors ----

int32_t tovamod_Sensor_SetSamplePeriode(void* Sensor, int32_t Mode, int32_t Value) {
    return WithSensor(Sensor, -1, [&](TTemplateSensors& sensor) {
        // The period is kept (and the parser's time base moved) only once the
        // device has taken it: a refused write reads as a failure.
        switch (Mode) {
            case 1:
                // Mode 1 writes parameter 8 with Size 2. A result of -1 stops the call before the
                // cached period changes.
                if (sensor.SetRtcuParam(kSamplePeriod1Param, 2, Value) == -1) return -1;
                sensor.SetSamplePeriod1(Value);
                // The return value is the period read back after storing it, not the Value that
                // was passed in.
                return sensor.GetSamplePeriod1();
            case 2:
                // Mode 2 writes parameter 9 with Size 4 and follows the same check-then-store
                // order as mode 1.
                if (sensor.SetRtcuParam(kSamplePeriod2Param, 4, Value) == -1) return -1;
                sensor.SetSamplePeriod2(Value);
                return sensor.GetSamplePeriod2();
            default:
                return -1;  // no such period: nothing is sent
        }
    });
}

int64_t tovamod_Sensor_GetNumMeasureAvailable(void* Sensor) {
    // Failure is reported as the 64-bit -1, matching the export's wider return type.
    return WithSensor(Sensor, int64_t{-1}, [](TTemplateSensors& sensor) { return sensor.GetNumMeasureAvailable(); });
}

int32_t tovamod_Sensor_ReadRawMeasurement(void* Sensor, int64_t* Time, int32_t Count, int32_t* Values) {
    return WithSensor(Sensor, -1,
                      [&](TTemplateSensors& sensor) { return sensor.ReadRawMeasurement(Time, Count, Values); });
}

int32_t tovamod_Sensor_ReadLatestMeasurement(void* Sensor, int32_t Count, int32_t* Values, int32_t Mode) {
    // One such read at a time in the whole library; the handle is tested inside the lock.
    return WithModerator(true, -1, -1, [&](TModerator& moderator) {
        // The lock is held across both the handle lookup and the read, so two such reads never
        // overlap, even on different sensors.
        std::lock_guard lock(moderator.CriticalSectionAccessObjs());
        return WithSensor(Sensor, -1, [&](TTemplateSensors& sensor) {
            return sensor.ReadLatestMeasurement(Count, Values, Mode);
        });
    });
}

int32_t tovamod_Sensor_SetRtcuParam(void* Sensor, int32_t Param, int32_t Size, int32_t Value) {
    return WithSensor(Sensor, -1, [&](TTemplateSensors& sensor) {
        // Kind 1 writes through the RCU path; every other kind writes through the RTCU path.
        return IsOwnRadioUnit(sensor) ? sensor.SetRcuParam(Param, Size, Value) : sensor.SetRtcuParam(Param, Size, Value);
    });
}

int64_t tovamod_Sensor_GetRtcuParam(void* Sensor, int32_t Param) {
    return WithSensor(Sensor, int64_t{-1}, [&](TTemplateSensors& sensor) -> int64_t {
        // Kind 0 returns the RTCU value at its full 64-bit width. For other kinds, an RCU value of
        // 0xFFFFFFFF becomes -1 after narrowing and then widening.
        if (IsRemoteRadioUnit(sensor)) return sensor.GetRtcuParam(Param);
        // The low 32 bits, widened with their sign.
        return static_cast<int32_t>(sensor.GetRcuParam(Param));
    });
}

int32_t tovamod_Sensor_SetEEPROMData(void* Sensor, int32_t Param, int32_t Size, int32_t Value) {
    return WithSensor(Sensor, -1, [&](TTemplateSensors& sensor) {
        // Value is widened with its sign kept; for example, -5 reaches SetEEPROMData as the 64-bit
        // -5.
        return sensor.SetEEPROMData(Param, Size, static_cast<int64_t>(Value));
    });
}

int32_t tovamod_Sensor_GetSUParam(void* Sensor, int32_t Param) {
    return WithSensor(Sensor, -1,
                      [&](TTemplateSensors& sensor) { return static_cast<int32_t>(sensor.GetSUParam(Param)); });
}

int32_t tovamod_Sensor_GetName(void* Sensor, const z5_char16** Name) {
    return WithSensor(
        Sensor, -1,
        [&](TTemplateSensors& sensor) {
            std::u16string name = sensor.GetName();
            // The name is kept in the thread's SensorName slot until that thread asks for a sensor
            // name again.
            if (Name) *Name = KeepClientText(TClientText::SensorName, std::move(name));
            return 0;
        },
        [&] {
            // On failure, *Name points to an empty literal, which never needs freeing.
            if (Name) *Name = u"";
        });
}

int32_t tovamod_Sensor_GetEEPROMData(void* Sensor, TSensorEEPROMData* P) {
    // Selector 0 fills the TSensorEEPROMData block and passes null for the other two outputs;
    // selectors 1 and 2 below fill the calibration and trim floats instead.
    return WithSensor(Sensor, -1,
                      [&](TTemplateSensors& sensor) { return sensor.GetEEPROMData(0, P, nullptr, nullptr); });
}

int32_t tovamod_Sensor_GetEEPROMDataCal(void* Sensor, float* P) {
    return WithSensor(Sensor, -1,
                      [&](TTemplateSensors& sensor) { return sensor.GetEEPROMData(1, nullptr, P, nullptr); });
}

int32_t tovamod_Sensor_GetEEPROMDataTrim(void* Sensor, float* P) {
    return WithSensor(Sensor, -1,
                      [&](TTemplateSensors& sensor) { return sensor.GetEEPROMData(2, nullptr, nullptr, P); });
}

int32_t tovamod_Sensor_SetEEPROMDataCal(void* Sensor, int32_t Param, float Value) {
    return WithSensor(Sensor, -1, [&](TTemplateSensors& sensor) { return sensor.SetEEPROMDataCal(Param, Value); });
}

int32_t tovamod_Sensor_SetEEPROMDataTrim(void* Sensor, int32_t Param, float Value) {
    return WithSensor(Sensor, -1, [&](TTemplateSensors& sensor) { return sensor.SetEEPROMDataTrim(Param, Value); });
}

int32_t tovamod_Sensor_GetRTCUParams(void* Sensor, TRTCUParam* P) {
    return WithSensor(Sensor, -1, [&](TTemplateSensors& sensor) { return sensor.GetRTCUParams(P); });
}

int32_t tovamod_Sensor_SetRange(void* Sensor, int32_t Value1, int32_t Value2) {
    return WithSensor(Sensor, -1, [&](TTemplateSensors& sensor) { return sensor.SetRange(Value1, Value2); });
}

int32_t tovamod_Sensor_GetRange(void* Sensor, int32_t Value) {
    return WithSensor(Sensor, -1, [&](TTemplateSensors& sensor) { return sensor.GetRange(Value); });
}

int32_t tovamod_Sensor_SetCommand(void* Sensor, int32_t Value1, int32_t Value2) {
    return WithSensor(Sensor, -1, [&](TTemplateSensors& sensor) { return sensor.SetCommand(Value1, Value2); });
}

void tovamod_Sensor_GetRtcuMACExtAddr(void* Sensor, z5_char16** Addr) {
    std::u16string mac(kNoMAC16);
    WithSensor(Sensor, 0, [&](TTemplateSensors& sensor) {
        // An empty text leaves the all-'F' default in place.
        std::u16string text = sensor.GetMACExtAddr();
        // A sensor class without a MAC knows no address.
        if (!text.empty()) mac = std::move(text);
        return 0;
    });
    // As with devices, the address is stored outside the frame, so an invalid handle still yields
    // the default.
    AssignWide(Addr, mac);
}

int32_t tovamod_Sensor_SetValueToZero(void* Sensor, int32_t Value) {
    return WithSensor(Sensor, -1, [&](TTemplateSensors& sensor) { return sensor.SetValueToZero(Value); });
}

}  // extern "C"
#pragma GCC visibility pop
