// What the window says to each refusal that a simulated device makes of its own:
// the device's code picks the info text, so the text must say what was refused.
#include "mainwin_support.h"

#include <memory>
#include <set>

#include "z5sim_datalogger.h"

using namespace mainwin_test;

namespace {

struct Refusal {
    const char* name;
    bool logger;                 // the Field-Port data logger, else the Radio Master
    std::string setupLine;       // replaces the section's line of the same key
    int parts;
    // Frames acknowledged in the model's stead, so that the model never sees them:
    // the first one with this CMD, and every one with these.
    uint8_t firstInStead;
    std::set<uint8_t> everyInStead;
    int text;                    // the info text shown (0: none)
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refusals : public MainWindow, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, InfoTextSaysWhatTheDeviceRefused) {
    const Refusal& r = GetParam();
    const std::string code = r.logger ? "DLU" : "RTUU";
    std::vector<std::string> setup = Section(code, r.logger ? 0x010A : 0x0203, r.parts);
    if (!r.setupLine.empty()) {
        const std::string key = r.setupLine.substr(0, r.setupLine.find('=') + 1);
        for (std::string& line : setup)
            if (line.rfind(key, 0) == 0) line = r.setupLine;
    }
    WriteSetup(setup);

    std::shared_ptr<z5sim::Device> device = rm;
    if (r.logger) device = std::make_shared<z5sim::DataLogger>(z5sim::DataLogger::kDescription, "DLW1");
    auto firstTaken = std::make_shared<bool>(false);  // on the device's thread only
    device->SetHook([r, firstTaken](z5sim::Device&, const z5sim::Message& m, std::vector<z5sim::Bytes>& replies) {
        if (!m.IsFrame()) return false;
        const bool first = r.firstInStead != 0 && !*firstTaken && m.Cmd() == r.firstInStead;
        if (!first && r.everyInStead.count(m.Cmd()) == 0) return false;
        *firstTaken |= first;
        const uint8_t address[] = {static_cast<uint8_t>(m.Address() & 0xFF), static_cast<uint8_t>(m.Address() >> 8)};
        replies = {z5sim::MakeFrame(0x28, address)};
        return true;
    });
    Start();
    VersionCheck = 0;  // version 0 is offered to be refused by the device
    ASSERT_TRUE(bus.Plug(device));
    ASSERT_TRUE(WaitForItems(1));
    ASSERT_TRUE(window->BtnUpdate->isEnabled());

    window->BtnUpdateClick();
    ASSERT_TRUE(WaitForUpdateEnd());
    EXPECT_EQ(window->PanelColor(), QColor(0xFF, 0, 0));
    EXPECT_EQ(window->Label3->text(), Lang(30));
    EXPECT_EQ(window->Label6->text(), r.text ? Lang(r.text) : QString()) << "result " << UpdateJob.LastResult;
    EXPECT_EQ(UpdateJob.PartIndex, r.parts);
}

// Texts: 31 the device does not accept this firmware, 32 the firmware check
// failed (try again), 33 the part does not fit the device, 34 the device could
// not store the firmware.
const Refusal kRefusals[] = {
    {"VersionZero", false, "Firmwarenumber=0", 1, 0, {}, 31},
    {"PartTwoBeforePartOneIsDone", false, "", 2, 0x23, {}, 31},
    {"OtherDeviceClass", false, "Devicetyp=5", 1, 0, {}, 33},
    {"OtherHardwareVersion", false, "HardwareVersion1=7", 1, 0, {}, 33},
    {"BlockWithoutAPart", false, "", 1, 0, {0x21}, 34},
    {"CheckValueDiffers", false, "", 1, 0x22, {}, 32},
    {"FinishWithoutAPart", false, "", 1, 0, {0x21, 0x22}, 32},
    {"LoggerBlockWithoutAPart", true, "", 1, 0, {0x21}, 34},
    {"LoggerCheckValueDiffers", true, "", 1, 0x22, {}, 32},
    {"LoggerFinishWithoutAPart", true, "", 1, 0, {0x21, 0x22}, 32},
};

INSTANTIATE_TEST_SUITE_P(Simulated, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
