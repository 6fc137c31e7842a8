/*
 * Turns the device's byte stream into measurements handed to Target, in frame mode or, when
 * AsciiMode is set, text mode. In frame mode a 0x08 frame between 0x7D and 0x7E carries a sensor
 * address, a 32-bit timestamp scaled by TimeBase and 16-bit little-endian values. These are
 * grouped into samples of the sensor's channel count. A short frame 0x37/0x38 raises a
 * notification. In text mode a header gives the start time, time mode and interval, then '$'
 * starts tab-separated data lines, each delivered as one sample. All state lasts across Parse
 * calls, so frames and lines may span batches.
 */
#include "uStreamParser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "uNumberText.h"

namespace {

constexpr uint8_t kFrameStart = 0x7D;
constexpr uint8_t kFrameEnd = 0x7E;
constexpr uint8_t kMeasurement = 0x08;
constexpr uint8_t kShort7 = 0x37;
constexpr uint8_t kShort8 = 0x38;
// A start byte sets FrameIndex to 0, so the LEN byte sits at 1 and the command at 2.
constexpr int32_t kCommandPosition = 2;  // FrameIndex of the command byte
// PayloadIndex 0 is the command, 1–2 the address and 3–6 the timestamp.
constexpr int32_t kFirstValueByte = 7;   // PayloadIndex of the first value byte

constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kDataStart = '$';
constexpr double kDate2000 = 36526.0;  // 01.01.2000 in days
constexpr double kSecondsPerDay = 86400.0;

// Frame states.
constexpr int32_t kIdle = 0;
constexpr int32_t kFrameOpen = 1;
constexpr int32_t kMeasuring = 2;
constexpr int32_t kShortFrame = 4;
// ASCII states.
constexpr int32_t kAsciiData = 1;
constexpr int32_t kAsciiInterval = 7;
constexpr int32_t kAsciiStartTime = 8;
constexpr int32_t kAsciiTimeMode = 9;

// Counters grow with the input; they stop at the top instead of overflowing.
void Bump(int32_t& counter) {
    if (counter < std::numeric_limits<int32_t>::max()) ++counter;
}

// Two's complement arithmetic without signed overflow.
int64_t WrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t WrapMul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
int32_t WrapAdd32(int32_t a, uint32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + b); }

// NaN and values beyond about ±9.2e18 give 0 instead of an overflowing cast. Ties go to the even
// neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 (floor -3, odd) gives -2.
int64_t RoundHalfEven(double x) {
    if (!(x > -9.2e18 && x < 9.2e18)) return 0;
    const double down = std::floor(x);
    const double diff = x - down;
    const bool up = diff > 0.5 || (diff == 0.5 && std::fmod(down, 2.0) != 0.0);
    return static_cast<int64_t>(up ? down + 1.0 : down);
}

// Keeps spans over CurrentValues inside the array.
int32_t ClampCount(int32_t count) { return std::clamp(count, 0, TStreamParser::kMaxValues); }

}  // namespace

// Clears only the four values that DeliverSample keeps.
void TStreamParser::ClearLastValues() { std::fill_n(LastValues.begin(), 4, 0); }

// AsciiMode, TimeBase, Target, AsciiChannelCount and HoldNotification are left as they are.
void TStreamParser::Reset() {
    CurrentValues = {};
    LastValues = {};
    HighWords = {};
    FrameLength = 0;
    SensorAddress = 0;
    TimeStamp = 0;
    Interval = 0;
    TextBuffer = {};
    TimeMode = 0;
    ExpectTimeField = false;
    SampleCounter = 0;
    LowBytePending = false;
    State = 0;
    PayloadIndex = 0;
    PreviousByte = 0;
    FrameIndex = 0;
    ValueIndex = 0;
    StartDateTime = 0;
    TimeText = {};
    ShortFrameEndAwaited = false;
}

void TStreamParser::Parse(std::span<const uint8_t> batch) {
    // pending counts the current byte, so pending == 1 marks the batch's last byte.
    size_t pending = batch.size();  // bytes of the batch from the current one on
    for (uint8_t b : batch) {
        if (AsciiMode) {
            AsciiStep(b);
        } else {
            FrameStep(b, pending);
            // The bump comes after the step, so the byte after a start byte sees FrameIndex 1.
            Bump(FrameIndex);
        }
        --pending;
        // FrameStep takes the LEN byte from here when the command arrives.
        PreviousByte = b;
    }
}

void TStreamParser::SetValue(Values& values, int32_t index, int32_t value) {
    if (index >= 0 && index < kMaxValues) values[index] = value;
}

// ---- frame mode ------------------------------------------------------------------

void TStreamParser::FrameStep(uint8_t b, size_t pending) {
    // The flag lasts one byte only. It counts only when this very byte closes the frame.
    const bool endAwaited = ShortFrameEndAwaited;
    ShortFrameEndAwaited = false;
    // Inside a frame a 0x7D is data, except at the command position.
    if (b == kFrameStart && State == kIdle) {
        State = kFrameOpen;
        PayloadIndex = 0;
        SampleCounter = 0;
        FrameIndex = 0;
        ValueIndex = 0;
        LowBytePending = false;
    } else if (b == kMeasurement && State == kFrameOpen && FrameIndex == kCommandPosition) {
        State = kMeasuring;
        // FrameLength is the LEN byte, the one just before the command.
        FrameLength = PreviousByte;
    } else if ((b == kShort7 || b == kShort8) && State == kFrameOpen && FrameIndex == kCommandPosition) {
        State = kShortFrame;
        FrameLength = PreviousByte;
    } else if (State == kFrameOpen && FrameIndex == kCommandPosition && b != kFrameEnd &&
               (b == kFrameStart || PreviousByte == kFrameStart)) {
        // A stray start byte began the frame: the start byte where the command belongs,
        // or the one taken for LEN when no command follows, begins it instead.
        FrameIndex = b == kFrameStart ? 0 : 1;
    } else if (b == kFrameEnd && PayloadIndex >= FrameLength) {
        // A 0x7E closes the frame only once PayloadIndex has reached FrameLength; an earlier one
        // is payload. Clearing HoldNotification lets the next short frame notify.
        State = kIdle;
        PayloadIndex = 0;
        SampleCounter = 0;
        FrameLength = 0;
        ValueIndex = 0;
        HoldNotification = false;
        // A short frame whose end byte came alone behind a batch that ended with it.
        if (endAwaited && pending == 1) Notify();
    }
    // The closing byte finds State idle and reaches neither handler; the command byte enters here
    // as PayloadIndex 0.
    if (State == kMeasuring) MeasurementByte(b);
    else if (State == kShortFrame) ShortFrameByte(b, pending);
}

void TStreamParser::MeasurementByte(uint8_t b) {
    switch (PayloadIndex) {
        case 0: break;  // the command byte
        case 1: SensorAddress = b; break;
        case 2: SensorAddress += b * 256; break;
        case 3: TimeStamp = b; break;
        case 4: TimeStamp += int64_t{b} << 8; break;
        case 5: TimeStamp += int64_t{b} << 16; break;
        case 6:
            TimeStamp += int64_t{b} << 24;
            // After the fourth timestamp byte the stamp is scaled with wrapping. Bytes 10 00 00 00
            // with TimeBase 5 give 80.
            TimeStamp = WrapMul(TimeStamp, TimeBase);
            break;
        default:
            // Bytes past FrameLength are not values.
            if (PayloadIndex >= kFirstValueByte && PayloadIndex <= FrameLength) ValueByte(b);
            break;
    }
    Bump(PayloadIndex);
}

void TStreamParser::ValueByte(uint8_t b) {
    // The low byte is stored first and the high byte adds b*256, so 0x34 then 0x12 give 4660.
    if (!LowBytePending) {
        LowBytePending = true;
        SetValue(CurrentValues, ValueIndex, b);
        return;
    }
    LowBytePending = false;
    try {
        // A value past kMaxValues is not stored but still counted.
        if (ValueIndex < kMaxValues) CurrentValues[ValueIndex] += b * 256;
        Bump(ValueIndex);
        void* sensor = Target ? Target->FindSensorByAddress(SensorAddress) : nullptr;
        if (!sensor) return;
        int32_t channelCount = Target->GetChannelCount(sensor);
        if (channelCount < 1) {
            // A unit without channels (the base's own radio unit) takes no samples.
            ValueIndex = 0;
            return;
        }
        // With 3 channels, a sample is complete after 6 value bytes.
        if (channelCount > ValueIndex) return;  // sample not complete yet
        ValueIndex = 0;
        // Each delivered sample moves the time on by TimeBase, so the samples of one frame get
        // TimeStamp, +TimeBase, and so on. A held high-word frame does not move it.
        if (DeliverSample(sensor, channelCount)) SampleCounter = WrapAdd(SampleCounter, TimeBase);
    } catch (...) {
        SetValue(CurrentValues, ValueIndex, 0);
    }
}

bool TStreamParser::DeliverSample(void* sensor, int32_t channelCount) {
    const auto count = static_cast<size_t>(ClampCount(channelCount));
    const int64_t time = WrapAdd(TimeStamp, SampleCounter);
    if (!Target->IsIdentity18(sensor)) {
        Target->AddMeasurement(sensor, std::span(CurrentValues.data(), count), time);
        return true;
    }
    // Identity 18: 32-bit values in two frames; bit 0 of the fifth value marks the
    // frame that carries the high words.
    const bool highWords = (CurrentValues[4] & 1) != 0;
    // Two frames pair into 32-bit values only when the target has exactly one sensor.
    const bool singleUnit = Target->GetSensorCountSum() == 1;
    if (!highWords && singleUnit) {
        // The held high words fill the upper 16 bits: high 1 and low 2 give 65538.
        for (int k = 0; k < 4; ++k) CurrentValues[k] = WrapAdd32(CurrentValues[k], static_cast<uint32_t>(HighWords[k]) << 16);
        const int32_t period = Target->GetSamplePeriod2(sensor);
        int64_t unitTime = 0;
        // The time is TimeStamp + SampleCounter - period, cut to 32 bits. It stays 0 when the
        // stamp equals the period.
        if (TimeStamp != period) {
            unitTime = static_cast<int32_t>(static_cast<uint32_t>(TimeStamp) + static_cast<uint32_t>(SampleCounter) -
                                            static_cast<uint32_t>(period));
        }
        Target->AddMeasurement(sensor, std::span(CurrentValues.data(), count), unitTime);
        return true;
    }
    // With several sensors the low frame is delivered as it is, and its first four values are
    // kept.
    if (!highWords) {
        Target->AddMeasurement(sensor, std::span(CurrentValues.data(), count), time);
        std::copy_n(CurrentValues.begin(), 4, LastValues.begin());
        return true;
    }
    // With one sensor the high-word frame is only held. Returning false keeps the sample time
    // where it is.
    if (singleUnit) {
        std::copy_n(CurrentValues.begin(), 4, HighWords.begin());
        return false;
    }
    // The high-word frame delivers the low frame's kept values at this frame's time, then clears
    // them.
    Target->AddMeasurement(sensor, std::span(LastValues.data(), count), time);
    std::fill_n(LastValues.begin(), 4, 0);
    return true;
}

void TStreamParser::ShortFrameByte(uint8_t b, size_t pending) {
    // PayloadIndex 0 is the command and 1–2 the address, least significant byte first.
    if (PayloadIndex == 1) SensorAddress = b;
    else if (PayloadIndex == 2) SensorAddress += b * 256;
    Bump(PayloadIndex);
    // The notify decision is made once, when the second address byte has been counted.
    if (PayloadIndex != 3 || HoldNotification) return;
    // Notify only when exactly one byte of the batch follows: the frame's 0x7E. A
    // frame cut before its 0x7E is judged when that byte comes: it notifies when
    // nothing came behind it.
    if (pending == 2) {
        // Switching to kMeasuring hands any further byte of the frame to MeasurementByte.
        State = kMeasuring;
        Notify();
    } else if (pending == 1) {
        ShortFrameEndAwaited = true;
    }
}

void TStreamParser::Notify() {
    // Exceptions from the target are swallowed so that parsing goes on.
    if (!Target) return;
    try {
        Target->RaiseNotification();
    } catch (...) {
    }
}

// ---- ASCII mode ------------------------------------------------------------------

template <size_t N>
void TStreamParser::AppendText(std::array<char, N>& text, uint8_t b) {
    // PayloadIndex is the field's length; past the capacity the field is only counted,
    // and such a field is read as invalid.
    if (PayloadIndex >= 0 && PayloadIndex < static_cast<int32_t>(N) - 1) {
        // The text stays NUL-terminated after each byte.
        text[PayloadIndex] = static_cast<char>(b);
        text[PayloadIndex + 1] = 0;
    }
    Bump(PayloadIndex);
}

namespace {
template <size_t N>
bool FieldText(const std::array<char, N>& text, int32_t length, std::string_view& out) {
    // For N = 16, a length of 15 is accepted and 16, a field that overflowed, is refused.
    if (length < 0 || length > static_cast<int32_t>(N) - 1) return false;
    out = std::string_view(text.data(), static_cast<size_t>(length));
    return true;
}
}  // namespace

// The checks run in reverse state order, so a byte that changes the state is not also handled by
// the new state. For example, the LF that opens the start time is never appended to it.
void TStreamParser::AsciiStep(uint8_t b) {
    if (State == kAsciiData) AsciiLineByte(b);

    if (State == kAsciiInterval && b == kDataStart) {
        State = kAsciiData;
        FrameLength = -1;
        ValueIndex = 0;
        PayloadIndex = 0;
        SampleCounter = 0;
    }
    if (State == kAsciiInterval) {
        if (TimeMode == 0) {
            static constexpr int32_t kWeights[4] = {1000, 100, 10, 1};
            // Up to four digits, weighted from the thousands down: "0250" gives 250.
            if (PayloadIndex >= 0 && PayloadIndex < 4) Interval += (b - 0x30) * kWeights[PayloadIndex];
            Bump(PayloadIndex);
        } else {
            // In any other time mode each line carries its own time field.
            ExpectTimeField = true;
            Interval = 1;
        }
    }
    if (b == kTab && State == kAsciiTimeMode) {
        State = kAsciiInterval;
        Interval = 0;
        PayloadIndex = 0;
    }
    if (State == kAsciiTimeMode) TimeMode = b - 0x30;
    if (b == kLf && State == kAsciiStartTime) State = kAsciiTimeMode;
    if (State == kAsciiStartTime) {
        if (b == kCr) {
            std::string_view text;
            int32_t seconds = 0;
            if (!FieldText(TimeText, PayloadIndex, text) || !TimeTextToSeconds(text, seconds)) seconds = 0;
            // StartDateTime is in days: 43200 s gives 36526.5. An unreadable time counts as 0 s.
            StartDateTime = kDate2000 + seconds / kSecondsPerDay;
            Bump(PayloadIndex);
        } else {
            AppendText(TimeText, b);
        }
    }
    if (b == kLf && State == kIdle) {
        State = kAsciiStartTime;
        PayloadIndex = 0;
    }
}

void TStreamParser::AsciiLineByte(uint8_t b) {
    Bump(FrameLength);
    if (FrameLength <= 1) return;  // the two bytes after '$', the byte after each CR

    // Modes 0 and 3 carry values only. Other modes start each line with a time field ended by a
    // TAB.
    const bool valuesOnly = TimeMode == 0 || TimeMode == 3;
    if (!valuesOnly && ExpectTimeField) {
        if (b == kTab) {
            ExpectTimeField = false;
            TimeStamp = LineTime();
            PayloadIndex = 0;
        } else {
            AppendText(TimeText, b);
        }
        return;
    }
    if (b == kTab) {
        std::string_view text;
        int32_t value = 0;
        // An unreadable or overlong field stores 0.
        if (!FieldText(TextBuffer, PayloadIndex, text) || !DecimalTextToMilli(text, value)) value = 0;
        SetValue(CurrentValues, ValueIndex, value);
        Bump(ValueIndex);
        PayloadIndex = 0;
        return;
    }
    AppendText(TextBuffer, b);
    // A CR ends the line: its counters restart and the line is delivered.
    if (b != kCr) return;
    FrameLength = 0;
    ValueIndex = 0;
    PayloadIndex = 0;
    if (valuesOnly) {
        // With Interval 250, successive lines get times 0, 250, 500 and so on.
        DeliverLine(WrapMul(SampleCounter, Interval));
        ++SampleCounter;
    } else {
        DeliverLine(TimeStamp);
        // The next line starts with a time field again.
        ExpectTimeField = true;
    }
}

int64_t TStreamParser::LineTime() const {
    std::string_view text;
    if (!FieldText(TimeText, PayloadIndex, text)) return 0;
    if (TimeMode == 1) {
        int32_t seconds = 0;
        if (!TimeTextToSeconds(text, seconds)) return 0;
        // The time is the line's time minus the start time, in seconds. With a start of 43200 s, a
        // line at 43260 s gives 60.
        return RoundHalfEven((kDate2000 + seconds / kSecondsPerDay - StartDateTime) * kSecondsPerDay);
    }
    int64_t value = 0;
    if (!IntegerTextToInt64(text, value)) return 0;
    // Other modes use the integer plus 1: "41" gives 42. An unreadable field gives 0.
    return WrapAdd(value, 1);
}

void TStreamParser::DeliverLine(int64_t time) {
    if (!Target) return;
    try {
        // Every line goes to sensor 0.
        void* sensor = Target->GetSensor(0);
        if (sensor) {
            Target->AddMeasurement(sensor, std::span(CurrentValues.data(), static_cast<size_t>(ClampCount(AsciiChannelCount))),
                                   time);
        }
    } catch (...) {
        // the line is dropped
    }
}
