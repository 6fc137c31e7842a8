// Every device and sensor export of the library once, as a table: for tests that
// call them all through one pair of handles.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "tovamod.h"
#include "z5widestring.h"

namespace z5test {

// Every export once: called with (device, sensor) handles it returns the
// export's result as 64 bits; `failure` is its failure value.
struct ExportCase {
    // Label of the export; callers that loop over the table pass it to SCOPED_TRACE so a failing
    // expectation names the export.
    const char* name;
    // Each entry uses only one of the two handles and ignores the other, so a caller can pass the
    // same handle in both places. The result is widened to 64 bits so every entry compares with
    // one `failure` type.
    std::function<int64_t(void* device, void* sensor)> call;
    // Stays -1 unless the entry gives another; the two MAC entries give 0, because the `mac`
    // helper reports 0 for "no address".
    int64_t failure = -1;
};

// Builds a new table on each call. The output targets below are function statics, so every table
// and every call writes into the same buffers; the tests only check return values, never these
// contents.
inline std::vector<ExportCase> AllExports() {
    // Eight slots, more than the count of 2 that ReadRawMeasurement and ReadLatestMeasurement ask
    // for.
    static int32_t values[8];
    static int64_t time;
    static TRTUUParams rtuu;
    static TRTCUParam rtcu;
    static TSensorEEPROMData eeprom;
    // Shared by the calibration and trim reads.
    static float floats[15];
    // Starts null; Update receives its address as the out-parameter.
    static FirmwareStream* stream = nullptr;
    static const uint8_t hardware[] = {3};
    // The two MAC exports have no result: 0 when they gave "FFFFFFFFFFFFFFFF", else 1.
    auto mac = [](void (*fn)(void*, z5_char16**), void* handle) -> int64_t {
        // Starts null, so nothing is left over from an earlier call; the export writes the text it
        // gives through this pointer.
        z5_char16* text = nullptr;
        fn(handle, &text);
        // Any text other than these sixteen F's, including an empty one, counts as an address and
        // yields 1.
        const bool none = z5::Utf16ToUtf8(z5::WideView(text)) == "FFFFFFFFFFFFFFFF";
        // Freed once the comparison is done, whatever it found, so the export's string does not
        // outlive this call.
        z5_wstr_free(text);
        return none ? 0 : 1;
    };
    // Each entry passes fixed arguments, so the same table can be run against any pair of handles.
    return {
        {"SendCmdAndGetResponse", [](void* d, void*) { return tovamod_Device_SendCmdAndGetResponse(d, "0025,1,\r", 0); }},
        {"SetSamplePeriode", [](void*, void* s) { return tovamod_Sensor_SetSamplePeriode(s, 1, 20); }},
        {"GetNumMeasureAvailable", [](void*, void* s) { return tovamod_Sensor_GetNumMeasureAvailable(s); }},
        {"ReadRawMeasurement", [](void*, void* s) { return tovamod_Sensor_ReadRawMeasurement(s, &time, 2, values); }},
        {"SetRtcuParam", [](void*, void* s) { return tovamod_Sensor_SetRtcuParam(s, 8, 2, 20); }},
        {"GetRtcuParam", [](void*, void* s) { return tovamod_Sensor_GetRtcuParam(s, 1); }},
        {"SetRTUUParam", [](void* d, void*) { return tovamod_Device_SetRTUUParam(d, 6, 1, 11); }},
        {"GetRTUUParam", [](void* d, void*) { return tovamod_Device_GetRTUUParam(d, 1); }},
        {"SetEEPROMData", [](void*, void* s) { return tovamod_Sensor_SetEEPROMData(s, 2, 4, 1); }},
        {"GetSUParam", [](void*, void* s) { return tovamod_Sensor_GetSUParam(s, 2); }},
        {"GetName", [](void*, void* s) {
             // Only the return value counts; the name written here is discarded.
             const z5_char16* name = nullptr;
             return tovamod_Sensor_GetName(s, &name);
         }},
        {"GetEEPROMData", [](void*, void* s) { return tovamod_Sensor_GetEEPROMData(s, &eeprom); }},
        {"GetEEPROMDataCal", [](void*, void* s) { return tovamod_Sensor_GetEEPROMDataCal(s, floats); }},
        {"GetEEPROMDataTrim", [](void*, void* s) { return tovamod_Sensor_GetEEPROMDataTrim(s, floats); }},
        {"SetEEPROMDataCal", [](void*, void* s) { return tovamod_Sensor_SetEEPROMDataCal(s, 18, 1.5f); }},
        {"SetEEPROMDataTrim", [](void*, void* s) { return tovamod_Sensor_SetEEPROMDataTrim(s, 33, 1.5f); }},
        {"GetRTCUParams", [](void*, void* s) { return tovamod_Sensor_GetRTCUParams(s, &rtcu); }},
        {"GetRTUUParams", [](void* d, void*) { return tovamod_Device_GetRTUUParams(d, &rtuu); }},
        {"GetVersion", [](void* d, void*) {
             // As with GetName, only the return value counts; the version text is discarded.
             const char* version = nullptr;
             return tovamod_Device_GetVersion(d, &version);
         }},
        {"GetDLUFileData", [](void* d, void*) { return tovamod_Device_GetDLUFileData(d, nullptr); }},
        {"GetDLUValues", [](void* d, void*) { return tovamod_Device_GetDLUValues(d, nullptr, 0); }},
        {"SetRange", [](void*, void* s) { return tovamod_Sensor_SetRange(s, 1, 2); }},
        {"GetRange", [](void*, void* s) { return tovamod_Sensor_GetRange(s, 1); }},
        {"Update_Start", [](void* d, void*) { return tovamod_Device_Update_Start(d, 0, 0x105, 1, 1, 10, 4, 1, hardware); }},
        {"Update_Finish", [](void* d, void*) { return tovamod_Device_Update_Finish(d, 0, 1); }},
        {"Update", [](void* d, void*) { return tovamod_Device_Update(d, 0, 1, &stream); }},
        {"SetCommand", [](void*, void* s) { return tovamod_Sensor_SetCommand(s, 1, 2); }},
        {"GetRtcuMACExtAddr", [mac](void*, void* s) { return mac(tovamod_Sensor_GetRtcuMACExtAddr, s); }, 0},
        {"GetMACExtAddr", [mac](void* d, void*) { return mac(tovamod_Device_GetMACExtAddr, d); }, 0},
        {"SetValueToZero", [](void*, void* s) { return tovamod_Sensor_SetValueToZero(s, 0); }},
        // Last: needs the library initialised to reach the sensor.
        {"ReadLatestMeasurement", [](void*, void* s) { return tovamod_Sensor_ReadLatestMeasurement(s, 2, values, 0); }},
    };
}

}  // namespace z5test
