// Which frame answers an update step, through the exports, on a line as a real one
// behaves: a notification or a radio unit's short frame ahead of the answer (in the
// same write, 20 or 150 ms earlier), an acknowledgement that comes late within the
// wait, one that comes only after the step gave up, and one that comes after the
// step was sent again, whose repeat is answered late too. Each case runs the
// disturbed part and then a refusal somewhere later, the way the update program
// calls the steps, for the radio base family, the data logger and the speed of
// light meter, at real protocol time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tovamod.h"
#include "z5clock.h"
#include "z5sim_datalogger.h"
#include "z5sim_firmware.h"
#include "z5sim_instruments.h"
#include "z5sim_radiomaster.h"
#include "z5test_clock.h"
#include "z5test_library.h"
#include "z5test_notifications.h"
#include "z5test_stream.h"
#include "z5test_wait.h"

namespace {

using z5sim::Bytes;
using z5sim::Fault;
using z5test::WaitUntil;

// Its last byte would read as error code 3 ("does not fit the device").
const Bytes kNotification{0x7D, 0x04, 0x0A, 0x01, 0x02, 0x03, 0x7E};
// Radio unit 6's short frame: CMD 0x38 of the measurement stream, another address.
const Bytes kUnitShortFrame{0x7D, 0x03, 0x38, 0x06, 0x00, 0x7E};
constexpr uint8_t kStart = 0x21, kBlock = 0x22, kFinish = 0x23, kClosing = 0x28;
constexpr uint8_t kRefusal = 4;  // scripted, unlike any code the models pick themselves
constexpr uint32_t kImage = 650;
constexpr uint32_t kLatePastMs = 250;  // an answer this long after its step gave up

enum class Kind { RadioBase, Logger, Meter };
enum class Step { Start, MiddleBlock, LastBlock, Finish, Confirmation };
enum class Trouble {
    NotificationSameWrite,
    Notification20,
    Notification150,
    UnitShortFrame20,
    AckLateWithin,
    AckLatePast,
    // The first answer comes after the step was sent again (700 or 550 ms past the
    // wait), the repeat's 300 or 20 ms late.
    AnswerAfterTheRepeat,
    AnswerJustAfterTheRepeat,
};

struct Case {
    Kind kind;
    Step step;
    Trouble trouble;
};

std::string Name(const Case& c) {
    static const char* kinds[] = {"RadioBase", "Logger", "Meter"};
    static const char* steps[] = {"Start", "MiddleBlock", "LastBlock", "Finish", "SecondConfirmation"};
    static const char* troubles[] = {"NotificationInTheSameWrite",
                                     "Notification20msAhead",
                                     "Notification150msAhead",
                                     "UnitShortFrame20msAhead",
                                     "AckLateWithinTheWait",
                                     "AckLatePastTheWaitThenRetry",
                                     "AnswerAfterTheRepeatRepeatAnswered300msLate",
                                     "AnswerJustAfterTheRepeatRepeatAnswered20msLate"};
    return std::string(kinds[static_cast<int>(c.kind)]) + "_" + steps[static_cast<int>(c.step)] + "_" +
           troubles[static_cast<int>(c.trouble)];
}

bool AfterRepeat(Trouble t) { return t == Trouble::AnswerAfterTheRepeat || t == Trouble::AnswerJustAfterTheRepeat; }
// A step sent again after it gave up: a block by the library (the meter tries a block
// once), a start by the program; a finish is not, but the next part's start follows it.
bool Repeated(Kind k, Step s) {
    return s == Step::Start || s == Step::Finish || ((s == Step::MiddleBlock || s == Step::LastBlock) && k != Kind::Meter);
}

std::vector<Case> AllCases() {
    std::vector<Case> out;
    for (Kind k : {Kind::RadioBase, Kind::Logger, Kind::Meter})
        for (Step s : {Step::Start, Step::MiddleBlock, Step::LastBlock, Step::Finish, Step::Confirmation})
            for (Trouble t : {Trouble::NotificationSameWrite, Trouble::Notification20, Trouble::Notification150,
                              Trouble::UnitShortFrame20, Trouble::AckLateWithin, Trouble::AckLatePast,
                              Trouble::AnswerAfterTheRepeat, Trouble::AnswerJustAfterTheRepeat})
                if ((s != Step::Confirmation || k == Kind::Meter) && (!AfterRepeat(t) || Repeated(k, s)))
                    out.push_back({k, s, t});
    return out;
}

void PrintTo(const Case& c, std::ostream* os) { *os << Name(c); }

bool IsNotification(Trouble t) {
    return t == Trouble::NotificationSameWrite || t == Trouble::Notification20 || t == Trouble::Notification150;
}

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 5 + (i >> 8));
    return b;
}

// What the program's sequence of one part gave: its starts (a second one at once
// when the first is not 0), the blocks and the finish (1 when not reached).
struct Outcome {
    std::vector<int32_t> starts;
    int32_t blocks = 1, finish = 1;
    bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "starts {";
    for (int32_t s : o.starts) *os << " " << s;
    *os << " } blocks " << o.blocks << " finish " << o.finish;
}

class UpdateAnswers : public z5test::LibraryOnBus {
protected:
    void TearDown() override {
        z5::SetTimeScale(0.05);  // the devices' destruction waits
        LibraryOnBus::TearDown();
    }

    // Plugs the model of the kind, waits for the scan to find it, switches the scan off.
    void Plug(Kind kind) {
        kind_ = kind;
        std::shared_ptr<z5sim::Device> model;
        switch (kind) {
            case Kind::RadioBase:
                radio = std::make_shared<z5sim::RadioMaster>(z5sim::RadioMaster::kDescription, "RMA1");
                radio->SetParam(0, kRadioHardware);
                model = radio;
                break;
            case Kind::Logger:
                logger = std::make_shared<z5sim::DataLogger>(z5sim::DataLogger::kDescription, "FPA1");
                model = logger;
                break;
            case Kind::Meter:
                meter = std::make_shared<z5sim::LightSpeedMeter>();
                model = meter;
                break;
        }
        model_ = model.get();
        ASSERT_TRUE(bus.Plug(model));
        ASSERT_TRUE(WaitUntil([&] {
            const THardwareStructure* copy = tovamod_GetHardwareStructure();
            if (!copy || !copy->First) return false;
            device = copy->First->Device;
            sensor = copy->First->Sensors ? copy->First->Sensors->Sensor : nullptr;
            return kind != Kind::Meter || sensor;
        }));
        tovamod_DeactivateDevicesIdentification();
    }

    z5sim::Device& Model() { return *model_; }
    uint32_t BlockSize() const { return kind_ == Kind::RadioBase ? 100 : 200; }
    uint32_t Blocks() const { return (kImage + BlockSize() - 1) / BlockSize(); }
    uint32_t WaitMs(Step step) const {
        return kind_ == Kind::RadioBase && (step == Step::Start || step == Step::Finish) ? 2000 : 500;
    }

    int32_t Start() {
        const uint8_t hardware[] = {kind_ == Kind::RadioBase ? kRadioHardware : uint8_t{1}};
        const int32_t deviceClass = kind_ == Kind::RadioBase ? 4 : kind_ == Kind::Meter ? 6 : 3;
        return tovamod_Device_Update_Start(device, 0, 0x0105, 1, 1, static_cast<int32_t>(image.size()), deviceClass,
                                           1, hardware);
    }
    // One part the way the update program sends it.
    Outcome Part() {
        Outcome o;
        o.starts.push_back(Start());
        if (o.starts.back() != 0) o.starts.push_back(Start());
        if (o.starts.back() != 0) return o;
        z5test::VectorStream stream(image);
        o.blocks = tovamod_Device_Update(device, 0, 1, &stream.holder);
        if (o.blocks != 0) return o;
        o.finish = tovamod_Device_Update_Finish(device, 0, static_cast<int32_t>(z5sim::FirmwareCrc32(image)));
        return o;
    }
    // The offsets of the blocks the model took in its last part, and whether its check value matched.
    std::vector<uint32_t> TakenOffsets() {
        if (logger) return logger->GetFirmware().blockOffsets;
        return (radio ? radio->Firmware(0) : meter->Firmware()).LastPart().blockOffsets;
    }
    Bytes TakenImage() {
        if (logger) return logger->GetFirmware().image;
        return (radio ? radio->Firmware(0) : meter->Firmware()).LastPart().image;
    }
    std::vector<uint32_t> AllOffsets() const {
        std::vector<uint32_t> out;
        for (uint32_t o = 0; o < kImage; o += BlockSize()) out.push_back(o);
        return out;
    }

    // Scripts the trouble at the step.
    void Disturb(Step step, Trouble trouble) {
        const uint32_t wait = step == Step::Confirmation ? 15000 : WaitMs(step);
        if (step == Step::Confirmation) {
            switch (trouble) {
                case Trouble::NotificationSameWrite: meter->SetAheadOfConfirmation(kNotification, 0); break;
                case Trouble::Notification20: meter->SetAheadOfConfirmation(kNotification, 20); break;
                case Trouble::Notification150: meter->SetAheadOfConfirmation(kNotification, 150); break;
                case Trouble::UnitShortFrame20: meter->SetAheadOfConfirmation(kUnitShortFrame, 20); break;
                case Trouble::AckLateWithin: meter->SetSecondConfirmation(4000); return;
                case Trouble::AckLatePast: meter->SetSecondConfirmation(wait + kLatePastMs); return;
                case Trouble::AnswerAfterTheRepeat:
                case Trouble::AnswerJustAfterTheRepeat: return;
            }
            meter->SetSecondConfirmation(200);
            return;
        }
        const uint8_t cmd = step == Step::Start ? kStart : step == Step::Finish ? kFinish : kBlock;
        const unsigned skip = step == Step::MiddleBlock ? 1 : step == Step::LastBlock ? Blocks() - 1 : 0;
        Fault f;
        switch (trouble) {
            case Trouble::NotificationSameWrite: f = Fault::Unsolicited(kNotification, 0); break;
            case Trouble::Notification20: f = Fault::Unsolicited(kNotification, 20); break;
            case Trouble::Notification150: f = Fault::Unsolicited(kNotification, 150); break;
            case Trouble::UnitShortFrame20: f = Fault::Unsolicited(kUnitShortFrame, 20); break;
            case Trouble::AckLateWithin: f = Fault::Late(wait * 6 / 10); break;
            case Trouble::AckLatePast: f = Fault::Late(wait + kLatePastMs); break;
            case Trouble::AnswerAfterTheRepeat: f = Fault::Late(wait + kLateQuietMs + 200); break;
            case Trouble::AnswerJustAfterTheRepeat: f = Fault::Late(wait + kLateQuietMs + 50); break;
        }
        // A block's repeat is the library's own: the first answer follows it, however
        // late a busy machine sends it.
        const bool blockStep = step == Step::MiddleBlock || step == Step::LastBlock;
        if (AfterRepeat(trouble) && blockStep)
            f = Fault::Late(trouble == Trouble::AnswerAfterTheRepeat ? 200 : 50).AfterNextMessage();
        Model().PushFault(f.OnCommand(cmd).Skip(skip));
        // The repeat: the library's second block attempt, the program's second start.
        if (AfterRepeat(trouble) && step != Step::Finish)
            Model().PushFault(Fault::Late(trouble == Trouble::AnswerAfterTheRepeat ? 300 : 20).OnCommand(cmd));
    }

    // How long the line must bring no answer before a step that gave up is sent again.
    static constexpr uint32_t kLateQuietMs = 500;
    static constexpr uint8_t kRadioHardware = 3;
    Kind kind_ = Kind::RadioBase;
    std::shared_ptr<z5sim::RadioMaster> radio;
    std::shared_ptr<z5sim::DataLogger> logger;
    std::shared_ptr<z5sim::LightSpeedMeter> meter;
    z5sim::Device* model_ = nullptr;
    void* device = nullptr;
    void* sensor = nullptr;
    const Bytes image = Pattern(kImage);
    z5test::NotificationCount notifications;
};

class UpdateAnswerTable : public UpdateAnswers, public ::testing::WithParamInterface<Case> {};

TEST_P(UpdateAnswerTable, EachStepTakesItsOwnAnswer) {
    const Case c = GetParam();
    Plug(c.kind);
    if (HasFatalFailure()) return;
    // The waits and the lateness below are what a real line sees.
    z5test::ScopedTimeScale scale(1.0);
    const bool late = c.trouble == Trouble::AckLatePast || AfterRepeat(c.trouble);
    const bool beforeFinish = c.step < Step::Finish;
    const bool blockStep = c.step == Step::MiddleBlock || c.step == Step::LastBlock;

    // The disturbed part. Behind a middle block the next block is refused once: the
    // radio base and the logger send it again, the meter (one attempt) ends there.
    // Otherwise the refusal comes at the part's finish, or else at the next part's start.
    Disturb(c.step, c.trouble);
    const bool blockRefused = c.step == Step::MiddleBlock;
    if (blockRefused) Model().PushFault(Fault::Refuse(kRefusal).OnCommand(kBlock));
    if (!blockRefused || !meter)
        Model().PushFault(
            Fault::Refuse(kRefusal).OnCommand(beforeFinish ? kFinish : kStart).Skip(beforeFinish ? 0 : 1));
    Outcome first;
    first.starts = c.step == Step::Start && late ? std::vector<int32_t>{-1, 0} : std::vector<int32_t>{0};
    first.blocks = blockRefused && meter ? kRefusal : 0;
    if (first.blocks == 0) first.finish = beforeFinish ? kRefusal : c.step == Step::Finish && late ? -1 : 0;
    EXPECT_EQ(Part(), first);
    std::vector<uint32_t> offsets = AllOffsets();
    const size_t disturbed = c.step == Step::MiddleBlock ? 1 : offsets.size() - 1;
    if (blockRefused && meter) offsets.resize(3);
    if (blockRefused && !meter) offsets.insert(offsets.begin() + 2, offsets[2]);
    if (blockStep && AfterRepeat(c.trouble))
        offsets.insert(offsets.begin() + static_cast<std::ptrdiff_t>(disturbed), offsets[disturbed]);
    EXPECT_EQ(TakenOffsets(), offsets) << "each block in order, once more where refused or unanswered";
    if (meter) {
        // The next start's transmit purge would drop a closing frame still on its way.
        if (first.finish == 0) {
            EXPECT_TRUE(WaitUntil([&] { return meter->ClosingFrames() == 1; }));
        }
        meter->SetSecondConfirmation(100);
    }

    // The next part: its steps answered by their own answers.
    Outcome second;
    second.starts = beforeFinish ? std::vector<int32_t>{0} : std::vector<int32_t>{kRefusal, 0};
    second.blocks = second.finish = 0;
    EXPECT_EQ(Part(), second);
    EXPECT_EQ(TakenOffsets(), AllOffsets());
    EXPECT_EQ(TakenImage(), image);
    EXPECT_EQ(Model().PendingFaults(), 0u);

    const int expected = IsNotification(c.trouble) ? 1 : 0;
    EXPECT_TRUE(WaitUntil([&] { return notifications.Get() >= expected; }, std::chrono::seconds(5)));
    EXPECT_EQ(notifications.Get(), expected) << "raised once";
    if (meter) {
        // A closing frame after each finish that gave 0, none else.
        const unsigned closing = (first.finish == 0 ? 1u : 0u) + 1u;
        EXPECT_TRUE(WaitUntil([&] { return meter->ClosingFrames() >= closing; }, std::chrono::seconds(5)));
        EXPECT_EQ(meter->ClosingFrames(), closing);
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, UpdateAnswerTable, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return Name(info.param); });

// The meter unplugged while its finish waits for the second confirmation: the
// update did not end, and no closing frame goes out.
TEST_F(UpdateAnswers, MeterUnpluggedDuringTheSecondConfirmationFails) {
    Plug(Kind::Meter);
    if (HasFatalFailure()) return;
    z5test::ScopedTimeScale scale(0.2);  // the 15 s wait is 3 s here, the unplug after 60 ms
    meter->SetSecondConfirmation(300);
    meter->UnplugAtConfirmation();
    const Outcome o = Part();
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.finish, -1);
    EXPECT_FALSE(meter->Plugged());
    EXPECT_EQ(meter->ClosingFrames(), 0u);
}

// Over a USB-like link, where written bytes wait in the host's transmit queue for the
// link's next frame, the client starts each part as soon as the last one's finish gave
// 0: the finish gives 0 only once the meter's closing frame has left, so the next
// start's purge of the transmit queue never takes it back.
TEST_F(UpdateAnswers, MeterClosingFrameLeavesBeforeTheFinishGivesZero) {
    Plug(Kind::Meter);
    if (HasFatalFailure()) return;
    // Frames further apart than the write time-out (100 ms) and the second
    // confirmation's delay (100 ms): a write waits for the next one no longer, what
    // is left waits in the host's transmit queue.
    z5test::ScopedTimeScale scale(0.5);
    meter->SetUsbLink(300);
    constexpr int kParts = 3;
    for (int part = 0; part < kParts; ++part) {
        SCOPED_TRACE(part);
        Outcome done;
        done.starts = {0};
        done.blocks = done.finish = 0;
        EXPECT_EQ(Part(), done);
    }
    EXPECT_TRUE(WaitUntil([&] { return meter->ClosingFrames() >= kParts; }, std::chrono::seconds(2)));
    meter->SetUsbLink(0);
    std::string steps;  // start, finish and closing frame as the meter took them
    for (const Bytes& f : meter->ReceivedFrames())
        if (f.size() > 2 && (f[2] == kStart || f[2] == kFinish || f[2] == kClosing)) steps += static_cast<char>(f[2]);
    EXPECT_EQ(steps, "!#(!#(!#(");
    EXPECT_EQ(meter->ClosingFrames(), static_cast<unsigned>(kParts));
}

// The meter's zeroing takes the empty reply behind a notification, which is raised once.
TEST_F(UpdateAnswers, MeterZeroingBehindANotification) {
    Plug(Kind::Meter);
    if (HasFatalFailure()) return;
    z5test::ScopedTimeScale scale(1.0);
    int raised = 0;
    for (uint32_t gap : {0u, 20u, 150u}) {
        SCOPED_TRACE(gap);
        meter->PushFault(Fault::Unsolicited(kNotification, gap).OnCommand(0x4B));
        EXPECT_EQ(tovamod_Sensor_SetValueToZero(sensor, 0), 0);
        EXPECT_TRUE(WaitUntil([&] { return notifications.Get() > raised; }, std::chrono::seconds(5)));
        EXPECT_EQ(notifications.Get(), ++raised);
    }
    // A reply with a payload is no empty reply.
    meter->PushFault(Fault::Refuse(2).OnCommand(0x4B));
    EXPECT_EQ(tovamod_Sensor_SetValueToZero(sensor, 0), -1);
    EXPECT_EQ(meter->ZeroRequests(), 4u);
}

}  // namespace
