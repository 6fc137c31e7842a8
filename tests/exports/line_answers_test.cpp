// A Radio Master with radio units 5 and 7, found by the scan and used through the
// exports, on a line as a real one behaves: answers that come late, for another
// unit or from a unit's own short frame; and a measurement stream whose frames the
// line cuts, with block reads going out between the pieces. An answer is taken
// only by the request it answers, and every sample reaches its queue once.
#define TOVAMOD_INTERNAL  // z5_nets_free for the test's own tree
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tovamod.h"
#include "z5clock.h"
#include "z5sim_message.h"
#include "z5sim_radiomaster.h"
#include "z5test_clock.h"
#include "z5test_library.h"
#include "z5test_networks.h"
#include "z5test_wait.h"

namespace {

using z5sim::Bytes;
using z5sim::Fault;

constexpr uint64_t kOwnMAC = 0x1000000000000001ull;
constexpr uint64_t kMAC5 = 0xA0A0A0A0A0A0A0A5ull;
constexpr uint64_t kMAC7 = 0xA0A0A0A0A0A0A0A7ull;
constexpr const char* kBaseMAC = "0011223344556677";  // the model's parameter 7
constexpr uint8_t kWriteParam = 0x11, kReadParam = 0x12, kWriteEEPROM = 0x41, kRange = 0x4C, kCommand = 0x63,
                  kZero = 0x4B;
constexpr uint8_t kRange5 = 55, kRange7 = 77;  // the units' range value of id 1

std::string MacText(uint64_t mac) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(mac));
    return text;
}

z5sim::RadioUnit Unit(uint16_t address, uint64_t mac, uint8_t range) {
    z5sim::RadioUnit u = z5sim::RadioUnit::Remote(address, mac);
    u.eeprom[1].value = 7;
    u.params[28].value = 0x07;  // three channels
    u.range[1] = range;
    return u;
}

class RadioLine : public z5test::LibraryOnBus {
protected:
    void SetUp() override {
        z5::SetTimeScale(0.2);  // a reply wait of 100 ms
        LibraryOnBus::SetUp();
        if (HasFatalFailure()) return;
        z5test::NetBase base{kBaseMAC, 11,
                             {{"RCU", MacText(kOwnMAC)}, {"RTCU", MacText(kMAC5)}, {"RTCU", MacText(kMAC7)}}};
        TZ5_HardLock_Networks* tree = z5test::ActiveNetwork({base});
        tovamod_SetZ5NetsFileStructure(tree);
        z5_nets_free(tree);
        rm->Join(z5sim::RadioUnit::Own(1, kOwnMAC));
        rm->Join(Unit(5, kMAC5, kRange5));
        rm->Join(Unit(7, kMAC7, kRange7));
        ASSERT_TRUE(bus.Plug(rm));
        ASSERT_TRUE(z5test::WaitUntil([&] {
            const THardwareStructure* copy = tovamod_GetHardwareStructure();
            if (!copy || !copy->First) return false;
            device = copy->First->Device;
            unit5 = unit7 = nullptr;
            for (const TSensorStructure* q = copy->First->Sensors; q; q = q->Next) {
                if (q->Address == 5) unit5 = q->Sensor;
                if (q->Address == 7) unit7 = q->Sensor;
            }
            return unit5 && unit7;
        })) << "the node with units 5 and 7";
        tovamod_DeactivateDevicesIdentification();  // the calls below are the only requests
    }
    void TearDown() override {
        z5::SetTimeScale(0.05);  // the devices' destruction waits
        LibraryOnBus::TearDown();
    }

public:  // the recipes' calls use them
    std::shared_ptr<z5sim::RadioMaster> rm = std::make_shared<z5sim::RadioMaster>();
    void* device = nullptr;
    void* unit5 = nullptr;
    void* unit7 = nullptr;
};

// ---- answers ----

// The protocol ms a late answer comes after its request: past all four attempts'
// waits of a request that tries four times.
constexpr uint32_t kPastFourAttempts = 4 * 500 + 250;

struct Recipe {
    const char* name;
    // Scripts the model and makes the first call, which may fail or succeed.
    std::function<void(RadioLine&)> before;
    // Calls whose answer never comes; each must fail.
    std::vector<std::pair<const char*, std::function<int64_t(RadioLine&)>>> unanswered;
};

void PrintTo(const Recipe& r, std::ostream* os) { *os << r.name; }

// The short frame of radio unit 6: LEN 3 like the empty answers.
const Bytes kShortFrame6{0x7D, 0x03, 0x38, 0x06, 0x00, 0x7E};

std::vector<Recipe> Recipes() {
    auto gone5 = [](RadioLine& t) { t.rm->RemoveUnit(5); };
    return {
        {"BaseWriteAnsweredLateThenAWriteToAGoneUnit",
         [gone5](RadioLine& t) {
             gone5(t);
             t.rm->PushFault(Fault::Late(800).OnCommand(kWriteParam));
             EXPECT_EQ(tovamod_Device_SetRTUUParam(t.device, 6, 1, 11), -1) << "one attempt of 500 ms";
         },
         {{"SetRtcuParam", [](RadioLine& t) { return tovamod_Sensor_SetRtcuParam(t.unit5, 20, 1, 3); }}}},
        {"EEPROMWriteOfUnit7AnsweredLateThenOneToAGoneUnit",
         [gone5](RadioLine& t) {
             gone5(t);
             t.rm->PushFault(Fault::Late(kPastFourAttempts).OnCommand(kWriteEEPROM));
             EXPECT_EQ(tovamod_Sensor_SetEEPROMData(t.unit7, 2, 4, 1), -1);
         },
         {{"SetEEPROMData", [](RadioLine& t) { return tovamod_Sensor_SetEEPROMData(t.unit5, 2, 4, 1); }}}},
        {"RangeReadOfUnit7AnsweredLateThenOneOfAGoneUnit",
         [gone5](RadioLine& t) {
             gone5(t);
             t.rm->PushFault(Fault::Late(kPastFourAttempts).OnCommand(kRange));
             EXPECT_EQ(tovamod_Sensor_GetRange(t.unit7, 1), -1);
         },
         {{"GetRange", [](RadioLine& t) { return tovamod_Sensor_GetRange(t.unit5, 1); }}}},
        {"AnotherUnitsShortFrameInTheWaitOfAGoneUnit",
         [gone5](RadioLine& t) {
             gone5(t);
             for (uint8_t cmd : {kZero, kRange, kCommand})
                 for (int attempt = 0; attempt < 4; ++attempt)
                     t.rm->PushFault(Fault::Unsolicited(kShortFrame6, 0).OnCommand(cmd));
         },
         {{"SetValueToZero", [](RadioLine& t) { return tovamod_Sensor_SetValueToZero(t.unit5, 0); }},
          {"SetRange", [](RadioLine& t) { return tovamod_Sensor_SetRange(t.unit5, 1, 2); }},
          {"SetCommand", [](RadioLine& t) { return tovamod_Sensor_SetCommand(t.unit5, 1, 2); }}}},
        // Same command, same address: only the count of answers owed tells them apart.
        {"BaseWriteAnsweredLateThenAnUnansweredOneToTheBase",
         [](RadioLine& t) {
             t.rm->PushFault(Fault::Late(600).OnCommand(kWriteParam));
             t.rm->PushFault(Fault::NoAnswer().OnCommand(kWriteParam));
             EXPECT_EQ(tovamod_Device_SetRTUUParam(t.device, 6, 1, 11), -1);
         },
         {{"SetRTUUParam", [](RadioLine& t) { return tovamod_Device_SetRTUUParam(t.device, 8, 1, 12); }}}},
    };
}

class Answers : public RadioLine, public ::testing::WithParamInterface<Recipe> {};

// Each request takes only a frame with its own reply code and the address it asked;
// a late answer of a request that gave up is never the next one's.
TEST_P(Answers, ARequestTakesOnlyItsOwnAnswer) {
    // A reply wait of 250 ms: the late answers stay late and in their windows on a busy machine.
    z5test::ScopedTimeScale scale(0.5);
    GetParam().before(*this);
    for (const auto& [name, call] : GetParam().unanswered) EXPECT_EQ(call(*this), -1) << name;
    // The line goes on: the units that are there answer with their own values.
    rm->ClearFaults();
    EXPECT_EQ(tovamod_Sensor_GetRange(unit7, 1), kRange7);
    EXPECT_EQ(tovamod_Device_SetRTUUParam(device, 6, 1, 11), 0);
}

INSTANTIATE_TEST_SUITE_P(Recipes, Answers, ::testing::ValuesIn(Recipes()),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that gave up still owes its answer (`7D 03 18 00 00 7E`, the base's address
// as an update frame carries it); a firmware start that goes out meanwhile and is
// answered after it takes its own acknowledgement, not that answer as a refusal.
TEST_F(RadioLine, AnUpdateStartTakesNoAnswerAWriteStillOwes) {
    z5test::ScopedTimeScale scale(0.5);
    constexpr uint8_t kUpdateStart = 0x21, kHardware = 3;
    rm->SetParam(0, kHardware);
    rm->PushFault(Fault::Late(800).OnCommand(kWriteParam));
    rm->PushFault(Fault::Late(900).OnCommand(kUpdateStart));
    EXPECT_EQ(tovamod_Device_SetRTUUParam(device, 6, 1, 11), -1) << "one attempt of 500 ms";
    const uint8_t hardware[] = {kHardware};
    EXPECT_EQ(tovamod_Device_Update_Start(device, 0, 0x0105, 1, 1, 1000, 4, 1, hardware), 0);
}

// ---- a stream cut across requests ----

constexpr size_t kFrameSize = 16;  // three values: one sample of unit 5's three channels
constexpr int32_t kTimeBase = 10;

// Measurement frame n of unit 5; its time count and values hold the frame bytes 0x7D
// and 0x7E, in every other frame (odd n) as a notification frame from offset 6 to 12.
struct Shape {
    uint32_t time;
    uint16_t values[3];
};
Shape ShapeOf(uint32_t n) {
    if (n % 2) return {0x0A047D00 + n, {static_cast<uint16_t>(0x0100 + n), 0x7E02, 0x7D7D}};
    return {0x7E7D00 + n, {static_cast<uint16_t>(0x7D00 + n), 0x7E7D, static_cast<uint16_t>(0x7D7E - n)}};
}

Bytes StreamFrame(uint32_t n) {
    const Shape shape = ShapeOf(n);
    Bytes payload{5, 0};
    for (int i = 0; i < 4; ++i) payload.push_back(static_cast<uint8_t>(shape.time >> (8 * i)));
    for (uint16_t v : shape.values) {
        payload.push_back(static_cast<uint8_t>(v));
        payload.push_back(static_cast<uint8_t>(v >> 8));
    }
    Bytes frame = z5sim::MakeFrame(0x08, payload);
    EXPECT_EQ(frame.size(), kFrameSize);
    return frame;
}

struct Sample {
    int64_t time;
    std::vector<int32_t> values;
    bool operator==(const Sample&) const = default;
};
void PrintTo(const Sample& s, std::ostream* os) {
    *os << "{t " << s.time << ":";
    for (int32_t v : s.values) *os << " " << v;
    *os << "}";
}

Sample SampleOf(uint32_t n) {
    const Shape shape = ShapeOf(n);
    return {static_cast<int64_t>(shape.time) * kTimeBase, {shape.values[0], shape.values[1], shape.values[2]}};
}

// Where the line cuts each frame of the stream.
enum class Between {
    Nothing,         // the reader reads both pieces
    BlockRead,       // a block read goes out once the reader has read the first piece;
                     // the rest comes ahead of its reply
    UnansweredWrite  // the first piece comes in the wait of a write that gets no
                     // answer; the reader reads the rest
};

void PrintTo(Between b, std::ostream* os) {
    static const char* names[] = {"nothing", "a block read", "an unanswered write"};
    *os << names[static_cast<int>(b)] << " between the pieces";
}

class CutStream : public RadioLine, public ::testing::WithParamInterface<Between> {
protected:
    // Takes the queued samples of unit 5 once `count` are there.
    std::vector<Sample> Take(size_t count) {
        EXPECT_TRUE(z5test::WaitUntil(
            [&] { return tovamod_Sensor_GetNumMeasureAvailable(unit5) >= static_cast<int64_t>(count); }))
            << count << " samples";
        std::vector<Sample> out;
        for (;;) {
            Sample s{0, std::vector<int32_t>(3)};
            if (tovamod_Sensor_ReadRawMeasurement(unit5, &s.time, 3, s.values.data()) != 0) return out;
            out.push_back(s);
        }
    }
};

// Every frame of the stream cut into two transfers at each offset, with requests
// between the pieces or not: every sample reaches the queue once, in order, and none
// is made up; every block read gets its own reply.
TEST_P(CutStream, EverySampleOnceInOrderAtEveryCut) {
    ASSERT_EQ(tovamod_Sensor_SetSamplePeriode(unit5, 2, kTimeBase), kTimeBase);
    ASSERT_EQ(tovamod_Device_SendCmdAndGetResponse(device, "0005,1,\r", 0), 0);
    rm->RemoveUnit(7);  // its writes get no answer
    std::vector<Sample> expected;
    uint32_t n = 0;
    for (size_t cut = 1; cut < kFrameSize; ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut));
        // Both shapes; with a block read, the rest in the reply's write and a moment ahead of it.
        const int repeats = GetParam() == Between::BlockRead ? 4 : 2;
        for (int repeat = 0; repeat < repeats; ++repeat, ++n) {
            const Bytes frame = StreamFrame(n);
            expected.push_back(SampleOf(n));
            const Bytes head(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
            const Bytes rest(frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end());
            switch (GetParam()) {
                case Between::Nothing: ASSERT_TRUE(rm->SendCut(frame, cut, 1)); break;
                case Between::BlockRead: {
                    // The block read at protocol time: its reply wait holds on a busy machine.
                    z5test::ScopedTimeScale scale(1.0);
                    ASSERT_TRUE(rm->SendRead(head));
                    rm->PushFault(Fault::Unsolicited(rest, repeat < 2 ? 0 : 5).OnCommand(kReadParam));
                    TRTUUParams params{};
                    ASSERT_EQ(tovamod_Device_GetRTUUParams(device, &params), 1);
                    EXPECT_EQ(params.Param6, 11) << "the channel, from the block read's own reply";
                    break;
                }
                case Between::UnansweredWrite: {
                    // The model sends the first piece when the write comes, and no answer.
                    std::atomic<bool> headSent{false};
                    rm->SetHook([&](z5sim::Device& d, const z5sim::Message& m, std::vector<Bytes>&) {
                        if (!m.IsFrame() || m.Cmd() != kWriteParam) return false;
                        d.Send(head);
                        headSent = true;
                        return true;
                    });
                    ASSERT_EQ(tovamod_Sensor_SetRtcuParam(unit7, 20, 1, 3), -1);
                    ASSERT_TRUE(z5test::WaitUntil([&] { return headSent.load(); }));
                    rm->SetHook(nullptr);
                    ASSERT_TRUE(rm->Send(rest));
                    break;
                }
            }
        }
    }
    // A last whole frame: once its sample is queued, every earlier one is.
    ASSERT_TRUE(rm->Send(StreamFrame(n)));
    expected.push_back(SampleOf(n));
    EXPECT_EQ(Take(expected.size()), expected);
    EXPECT_EQ(tovamod_Device_SendCmdAndGetResponse(device, "0006,1,\r", 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Stream, CutStream,
                         ::testing::Values(Between::Nothing, Between::BlockRead, Between::UnansweredWrite),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Between::Nothing: return "NothingBetweenThePieces";
                                 case Between::BlockRead: return "BlockReadBetweenThePieces";
                                 case Between::UnansweredWrite: return "FirstPieceInTheWaitOfAnUnansweredWrite";
                             }
                             return "";
                         });

}  // namespace
