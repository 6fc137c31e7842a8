// tovamod_uninit while a firmware update runs on a device the scan found, at real
// protocol time: the update ends at once with -1, and the uninit does not wait
// for the rest of it, also while a scan waits behind the update.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tovamod.h"
#include "z5clock.h"
#include "z5sim_datalogger.h"
#include "z5sim_instruments.h"
#include "z5sim_radiomaster.h"
#include "z5test_clock.h"
#include "z5test_library.h"
#include "z5test_stream.h"
#include "z5test_wait.h"

namespace {

using namespace std::chrono_literals;
using z5sim::Fault;
using z5test::WaitUntil;

constexpr uint8_t kBlock = 0x22;
constexpr uint32_t kBlocks = 60;
constexpr uint32_t kLateMs = 300;     // each block's acknowledgement: 18 s for the part
constexpr uint8_t kRadioHardware = 3;

enum class Kind { RadioBase, Logger, Meter };
enum class Line { AnswersLate, Silent };

struct Case {
    Kind kind;
    Line line;
    bool scanning;  // identification on: a scan waits for the line behind the update
};

std::string Name(const Case& c) {
    static const char* kinds[] = {"RadioBase", "Logger", "Meter"};
    return std::string(kinds[static_cast<int>(c.kind)]) + (c.line == Line::Silent ? "_Silent" : "_AnswersLate") +
           (c.scanning ? "_ScanWaiting" : "");
}

void PrintTo(const Case& c, std::ostream* os) { *os << Name(c); }

class UninitDuringUpdate : public z5test::LibraryOnBus, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override {
        z5::SetTimeScale(0.05);
        LibraryOnBus::TearDown();
    }

    // Plugs the model, waits for the scan to find it, switches identification off
    // (as the update program does).
    void Plug(Kind kind) {
        kind_ = kind;
        std::shared_ptr<z5sim::Device> model;
        if (kind == Kind::RadioBase) {
            auto radio = std::make_shared<z5sim::RadioMaster>(z5sim::RadioMaster::kDescription, "RMU1");
            radio->SetParam(0, kRadioHardware);
            model = radio;
        } else if (kind == Kind::Logger) {
            model = std::make_shared<z5sim::DataLogger>(z5sim::DataLogger::kDescription, "FPU1");
        } else {
            model = std::make_shared<z5sim::LightSpeedMeter>();
        }
        model_ = model;
        ASSERT_TRUE(bus.Plug(model));
        ASSERT_TRUE(WaitUntil([&] {
            const THardwareStructure* copy = tovamod_GetHardwareStructure();
            if (!copy || !copy->First) return false;
            device = copy->First->Device;
            return kind != Kind::Meter || copy->First->Sensors;
        }));
        tovamod_DeactivateDevicesIdentification();
    }

    int32_t Start(size_t size) {
        const uint8_t hardware[] = {kind_ == Kind::RadioBase ? kRadioHardware : uint8_t{1}};
        const int32_t deviceClass = kind_ == Kind::RadioBase ? 4 : kind_ == Kind::Meter ? 6 : 3;
        return tovamod_Device_Update_Start(device, 0, 0x0105, 1, 1, static_cast<int32_t>(size), deviceClass, 1,
                                           hardware);
    }
    uint32_t BlockSize() const { return kind_ == Kind::RadioBase ? 100 : 200; }
    // Block frames the device received, repeats included.
    size_t BlockFrames() const {
        size_t n = 0;
        for (const auto& f : model_->ReceivedFrames())
            if (f.size() > 2 && f[2] == kBlock) ++n;
        return n;
    }

    Kind kind_ = Kind::RadioBase;
    std::shared_ptr<z5sim::Device> model_;
    void* device = nullptr;
};

TEST_P(UninitDuringUpdate, EndsTheUpdateAndReturnsSoon) {
    const Case c = GetParam();
    Plug(c.kind);
    if (HasFatalFailure()) return;
    z5test::ScopedTimeScale scale(1.0);

    z5test::VectorStream stream(std::vector<uint8_t>(kBlocks * BlockSize(), 0x5A));
    ASSERT_EQ(Start(stream.data.size()), 0);
    // Every block answered late, or none answered at all (each of up to ten attempts).
    for (uint32_t i = 0; i < 10 * kBlocks; ++i)
        model_->PushFault((c.line == Line::Silent ? Fault::NoAnswer() : Fault::Late(kLateMs)).OnCommand(kBlock));
    if (c.scanning) tovamod_ActivateDevicesIdentification();

    std::atomic<int32_t> result{1};
    std::thread update([&] { result = tovamod_Device_Update(device, 0, 1, &stream.holder); });
    // One block (or attempt) taken and the next one under way.
    const bool underWay = WaitUntil([&] { return BlockFrames() >= 2; });
    const bool scanWaits = !c.scanning || WaitUntil([] { return tovamod_GetRefreshingRecordStructure() == 1; });

    const size_t framesAtCall = BlockFrames();
    const auto called = std::chrono::steady_clock::now();
    const int32_t uninit = tovamod_uninit();
    const auto took = std::chrono::steady_clock::now() - called;
    const size_t framesAtReturn = BlockFrames();
    update.join();

    EXPECT_TRUE(underWay);
    EXPECT_TRUE(scanWaits);
    EXPECT_EQ(uninit, 0);
    EXPECT_EQ(result.load(), -1) << "the update was cut short";
    // Once the uninit has flagged the device no further block goes out; without
    // it the update would have run to its end (60 blocks, or ten attempts).
    EXPECT_LE(framesAtReturn, framesAtCall + 1) << "blocks sent after the uninit began";
    EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Updates, UninitDuringUpdate,
                         ::testing::Values(Case{Kind::RadioBase, Line::AnswersLate, false},
                                           Case{Kind::RadioBase, Line::Silent, false},
                                           Case{Kind::RadioBase, Line::AnswersLate, true},
                                           Case{Kind::Logger, Line::AnswersLate, false},
                                           Case{Kind::Logger, Line::Silent, false},
                                           Case{Kind::Meter, Line::AnswersLate, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return Name(info.param); });

}  // namespace
