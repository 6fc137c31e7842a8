// After a failed part: the window follows the device while it is away and back,
// the failed part stays with the target it failed on, and a version pass shows
// the selection's state as it is now.
#include "mainwin_support.h"

#include "z5sim_firmware.h"
#include "z5sim_instruments.h"

using namespace mainwin_test;

namespace {

const QColor kRed(0xFF, 0, 0);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kGreen(0xC0, 0xDC, 0xC0);

// Part index of every start frame the device received for a radio address, in order.
std::vector<int> StartedParts(const z5sim::Device& device, int address) {
    std::vector<int> parts;
    for (const auto& frame : device.ReceivedFrames())
        if (frame.size() > 7 && frame[2] == 0x21 && (frame[3] | frame[4] << 8) == address) parts.push_back(frame[7]);
    return parts;
}

struct Away {
    const char* name;
    bool radioMaster;  // the Radio Master with its radio unit listed first; else a Timer 6-2
    bool inTransfer;   // unplugged inside part 2's transfer; else in the pause after part 1
};

void PrintTo(const Away& a, std::ostream* os) { *os << a.name; }

class DeviceAway : public MainWindow, public ::testing::WithParamInterface<Away> {};

TEST_P(DeviceAway, FailedPartIsResumedOnceTheSameDeviceIsBack) {
    const Away& a = GetParam();
    std::shared_ptr<z5sim::RadioMaster> device = rm;
    std::vector<std::string> setup;
    if (a.radioMaster) {
        setup = Section("RTUU", 0x0203, 3);
        const auto rcu = Section("RCU", 0x0402, 1);
        setup.insert(setup.end(), rcu.begin(), rcu.end());
        JoinOwnUnit(1);
    } else {
        auto timer = std::make_shared<z5sim::Timer62>();
        timer->SetParam(0, kHardware);
        timer->SetParam(1, 0x0102);
        timer->SetDeviceClass(4);
        device = timer;
        setup = Section("TIMER62", 0x0203, 3);
    }
    WriteSetup(setup);
    const int items = a.radioMaster ? 2 : 1;
    Start();
    RepliesInTime();  // the pause between parts keeps the window's scale
    ASSERT_TRUE(bus.Plug(device));
    ASSERT_TRUE(WaitForItems(items));
    // The device itself, not its radio unit.
    window->ComboDevice->setCurrentIndex(0);
    window->ComboDeviceChange();
    ASSERT_TRUE(window->BtnUpdate->isEnabled());

    window->BtnUpdateClick();
    ASSERT_EQ(UpdateJob.PartIndex, 2);
    ASSERT_TRUE(window->waittimer->isActive());
    if (a.inTransfer)
        z5sim::FirmwareReceiver::UnplugAtBlock(*device, 5);
    else
        ASSERT_TRUE(bus.Unplug(*device));
    ASSERT_TRUE(WaitForUpdateEnd());
    EXPECT_NE(UpdateJob.LastResult, 0);
    EXPECT_EQ(window->PanelColor(), kRed);
    EXPECT_EQ(window->Label3->text(), Lang(30));
    EXPECT_EQ(device->Firmware(0).PartsCompleted(), 1u);
    EXPECT_EQ(device->Firmware(0).LastPart().partIndex, a.inTransfer ? 2 : 1);

    // Away: the window says so, and there is nothing to press.
    ASSERT_TRUE(WaitForNoDevice());
    EXPECT_EQ(window->Label3->text(), Lang(18));
    EXPECT_FALSE(window->BtnUpdate->isEnabled());

    // Back: shown with the versions it reads, the failed part offered again.
    device->ClearReceived();
    ASSERT_TRUE(bus.Plug(device));
    ASSERT_TRUE(WaitUntil([&] { return window->ComboDevice->count() == items && window->BtnUpdate->isEnabled(); }));
    EXPECT_EQ(window->ComboDevice->currentIndex(), 0);
    EXPECT_EQ(window->EditFirmware->text(), "1.2");
    EXPECT_EQ(window->PanelColor(), kRed);
    EXPECT_EQ(window->Label3->text(), Lang(30));

    window->BtnUpdateClick();
    ASSERT_TRUE(WaitUntil([&] { return !UpdateRunning() && window->Timer1->isActive(); }));
    EXPECT_EQ(window->PanelColor(), kGreen);
    EXPECT_EQ(window->Label3->text(), Lang(24));
    EXPECT_EQ(window->Label6->text(), Lang(35));
    EXPECT_EQ(StartedParts(*device, 0), (std::vector<int>{2, 3}));
    EXPECT_EQ(device->Firmware(0).PartsCompleted(), 3u);
    EXPECT_EQ(device->GetParam(1)->value, 0x0203u);
    EXPECT_TRUE(boxes.empty());
}

const Away kAway[] = {
    {"RadioMasterInThePause", true, false},
    {"RadioMasterInATransfer", true, true},
    {"TimerInThePause", false, false},
    {"TimerInATransfer", false, true},
};

INSTANTIATE_TEST_SUITE_P(Unplugged, DeviceAway, ::testing::ValuesIn(kAway),
                         [](const ::testing::TestParamInfo<Away>& info) { return std::string(info.param.name); });

class Resume : public MainWindow {};

// The base's update fails at part 2. Its radio unit is shown as it is and
// updated from its own part 1; the base's part 2 still waits for the base.
TEST_F(Resume, FailedPartBelongsToTheTargetItFailedOn) {
    std::vector<std::string> setup = Section("RTUU", 0x0203, 3);
    const auto rcu = Section("RCU", 0x0402, 2);
    setup.insert(setup.end(), rcu.begin(), rcu.end());
    WriteSetup(setup);
    JoinOwnUnit(1);
    Start();
    RepliesInTime();  // the pause between parts keeps the window's scale
    Plug();
    ASSERT_TRUE(WaitForItems(2));
    window->ComboDevice->setCurrentIndex(0);
    window->ComboDeviceChange();
    window->BtnUpdateClick();
    ASSERT_EQ(UpdateJob.PartIndex, 2);
    rm->PushFault(z5sim::Fault::Refuse(2).OnCommand(0x23));
    ASSERT_TRUE(WaitForUpdateEnd());
    ASSERT_EQ(UpdateJob.LastResult, 2);
    ASSERT_TRUE(window->ComboDevice->isEnabled());

    window->ComboDevice->setCurrentIndex(1);
    window->ComboDeviceChange();
    EXPECT_EQ(window->PanelColor(), kWhite);
    EXPECT_EQ(window->Label3->text(), Lang(21));
    EXPECT_EQ(window->Label6->text(), QString());
    ASSERT_TRUE(window->BtnUpdate->isEnabled());
    rm->ClearReceived();
    window->BtnUpdateClick();
    ASSERT_TRUE(WaitUntil([&] { return !UpdateRunning() && window->Timer1->isActive(); }));
    EXPECT_EQ(window->PanelColor(), kGreen);
    EXPECT_EQ(StartedParts(*rm, 1), (std::vector<int>{1, 2}));
    EXPECT_EQ(rm->Firmware(1).PartsCompleted(), 2u);

    window->ComboDevice->setCurrentIndex(0);
    window->ComboDeviceChange();
    EXPECT_EQ(window->PanelColor(), kRed);
    EXPECT_EQ(window->Label3->text(), Lang(30));
    EXPECT_EQ(window->Label6->text(), Lang(32));
    ASSERT_TRUE(window->BtnUpdate->isEnabled());
    rm->ClearReceived();
    window->BtnUpdateClick();
    ASSERT_TRUE(WaitUntil([&] { return !UpdateRunning() && window->Timer1->isActive(); }));
    EXPECT_EQ(window->PanelColor(), kGreen);
    EXPECT_EQ(StartedParts(*rm, 0), (std::vector<int>{2, 3}));
    EXPECT_EQ(rm->Firmware(0).PartsCompleted(), 4u);  // part 2 was taken again
    EXPECT_EQ(rm->GetParam(1)->value, 0x0203u);
    EXPECT_TRUE(boxes.empty());
}

// A click refused for its setup file leaves a red panel; once the file is
// fixed, choosing the device again shows it ready.
TEST_F(Resume, RefusalIsGoneOnceTheSetupFileIsFixed) {
    std::vector<std::string> setup = Section("RTUU", 0x0203, 2);
    for (std::string& line : setup)
        if (line == "MaxFilenames=2") line = "MaxFilenames=9";
    WriteSetup(setup);
    Start();
    RepliesInTime();  // for the version passes' reads
    Plug();
    ASSERT_TRUE(WaitForItems(1));
    ASSERT_TRUE(window->BtnUpdate->isEnabled());
    window->BtnUpdateClick();
    ASSERT_EQ(window->PanelColor(), kRed);
    ASSERT_EQ(window->Label3->text(), Lang(30));
    ASSERT_EQ(window->Label6->text(), Lang(43) + " " + Isolated(QString("z5setup.cfg [RTUU] MaxFilenames=9")));

    WriteSetup(Section("RTUU", 0x0203, 2));
    window->ComboDeviceChange();
    EXPECT_EQ(window->PanelColor(), kWhite);
    EXPECT_EQ(window->Label3->text(), Lang(21));
    EXPECT_EQ(window->Label6->text(), QString());
    EXPECT_TRUE(window->BtnUpdate->isEnabled());
    EXPECT_FALSE(UpdateRunning());
    EXPECT_FALSE(rm->Firmware(0).LastPart().started);
}

}  // namespace
