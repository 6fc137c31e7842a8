// RefreshSensors of the radio base against the simulated Radio Master, called with
// the device's node as the scan calls it: admission and ejection, sensor nodes and
// their values, identities and channel counts, removal, and what failures keep.
#include <future>

#include "radio_support.h"
#include "uHandleRegistry.h"
#include "z5sim_message.h"

using namespace radio_test;

namespace {

// A hook that leaves unanswered the frames for which Drop is true.
void DropWhere(z5sim::RadioMaster& rm, std::function<bool(const z5sim::Message&)> drop) {
    // When the message is a frame and the predicate matches, the hook clears the replies and
    // returns true, so the frame gets no answer and the radio base's wait for it runs out; for any
    // other message it returns false and the simulator answers as usual.
    rm.SetHook([drop = std::move(drop)](z5sim::Device&, const z5sim::Message& m, std::vector<Bytes>& replies) {
        if (!m.IsFrame() || !drop(m)) return false;
        replies.clear();
        return true;
    });
}

// A single parameter read (not the block read) of id at address.
bool IsParamRead(const z5sim::Message& m, uint16_t address, uint8_t id) {
    // A payload of exactly three bytes is what separates this single read from the block read; its
    // third byte holds the parameter id.
    const Bytes p = m.Payload();
    return m.Cmd() == kReadParam && p.size() == 3 && m.Address() == address && p[2] == id;
}

// Adds nothing to RadioBase: each test starts on a fresh simulated master with an empty node list.
class UnitRefresh : public RadioBase {};

TEST_F(UnitRefresh, WithTheNetworkLockOffEveryNewUnitIsEjected) {
    rm->SetParam(4, 3);  // the own unit sits at 3
    rm->Join(Own(3, kOwnMAC, 1, 2));
    rm->Join(Remote({5, 0x55}));
    // This check would admit everyone and count each call, so a count of zero below shows it was
    // never asked.
    dev->SetOnSensorAllowed([this](const std::string&, const std::string&) { return ++admissionChecks, true; });
    // Discards the frames from setup and joining so that only the refresh's frames are checked.
    Sent();

    EXPECT_FALSE(Refresh());
    // The own unit, placed at 3 by parameter 4, is ejected by writing 99 to its parameter 6, and
    // the remote unit by writing 99 to its parameter 25.
    EXPECT_EQ(ParamWrites(Sent()), (std::vector<Write>{{3, 6, 99}, {5, 25, 99}}));
    EXPECT_EQ(admissionChecks, 0);  // the lock is tested first
    EXPECT_EQ(node->Sensors, nullptr);
    EXPECT_EQ(dev->GetSensorCount(), 0);
    EXPECT_TRUE(rm->NodeList().empty());  // both left the network
}

TEST_F(UnitRefresh, AdmittedUnitsBecomeSensorsWithTheirNodeValues) {
    rm->Join(Own(1, kOwnMAC, 0x47, 0x0801));
    // Fields in UnitSpec order: address 5, MAC 0x55, identity 7, channel mask 0x0B, then p16 16,
    // p23 23, p21 2100.
    rm->Join(Remote({5, 0x55, 7, 0x0B, 16, 23, 2100}));
    Allow({kOwnMAC, 0x55});

    EXPECT_TRUE(Refresh());
    // Own node: kind 1, identity -1, value1 from parameter 7 (0x47), value3 from parameter 8
    // (0x0801), no channels. Remote node: kind 0, value1 p23, value2 p21, value3 p16, and mask
    // 0x0B (binary 1011) gives 3 channels.
    EXPECT_EQ(UnitNodes(node), (std::vector<UnitNode>{{1, 1, -1, 0x47, 0, 0x0801, 0}, {0, 5, 7, 23, 2100, 16, 3}}));
    ASSERT_EQ(dev->GetSensorCount(), 2);
    // The own unit becomes a TSensorsRCU and the remote one a TSensorsRTCU; sensor indices follow
    // node order.
    auto* own = dynamic_cast<TSensorsRCU*>(dev->GetSensor(0));
    auto* remote = dynamic_cast<TSensorsRTCU*>(dev->GetSensor(1));
    ASSERT_TRUE(own && remote);
    EXPECT_EQ(dev->GetSensor(2), nullptr);
    EXPECT_EQ(dev->FindSensorByAddress(1), own);
    EXPECT_EQ(dev->FindSensorByAddress(5), remote);
    EXPECT_EQ(dev->FindSensorByAddress(6), nullptr);
    EXPECT_EQ(SensorAt(5), remote);
    EXPECT_EQ(own->GetKind(), 1);
    EXPECT_EQ(remote->GetKind(), 0);
    // The MAC text is 16 zero-padded hex digits, the same form MacText produces.
    EXPECT_EQ(own->GetMACText(), u"1000000000000001");
    EXPECT_EQ(remote->GetMACText(), u"0000000000000055");
    EXPECT_EQ(remote->GetOwner(), dev.get());
    EXPECT_EQ(remote->GetIdentity(), 7);
    EXPECT_EQ(remote->GetChannelCount(), 3);
    EXPECT_TRUE(ParamWrites(Sent()).empty());

    // Nothing new: no change, nothing written.
    EXPECT_FALSE(Refresh());
    EXPECT_EQ(dev->GetSensorCount(), 2);
    EXPECT_TRUE(ParamWrites(Sent()).empty());
}

TEST_F(UnitRefresh, UnitsThatLeaveGoAndNewOnesTakeAFreeSlot) {
    // Each unit's MAC equals its address, so the allow list below names MACs 5 to 8.
    for (uint16_t a : {5, 6, 7}) rm->Join(Remote({a, a}));
    Allow({5, 6, 7, 8});
    EXPECT_TRUE(Refresh());
    TTemplateSensors* six = dev->FindSensorByAddress(6);
    TTemplateSensors* seven = dev->FindSensorByAddress(7);

    rm->Leave(5);
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(Addresses(node), (std::vector<int32_t>{6, 7}));
    EXPECT_EQ(dev->FindSensorByAddress(5), nullptr);
    EXPECT_EQ(dev->GetSensorCount(), 2);

    // The newcomer must not take the slot of 7, whose samples would then be lost.
    rm->Join(Remote({8, 8}));
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(Addresses(node), (std::vector<int32_t>{6, 7, 8}));
    // The survivors keep the very same sensor objects, not rebuilt copies.
    EXPECT_EQ(dev->FindSensorByAddress(6), six);
    EXPECT_EQ(dev->FindSensorByAddress(7), seven);
    EXPECT_NE(dev->FindSensorByAddress(8), nullptr);
    EXPECT_EQ(dev->GetSensor(2), dev->FindSensorByAddress(8));
}

TEST_F(UnitRefresh, KnownUnitsRefusedLaterAreEjectedAndRemovedInTheSameRefresh) {
    rm->Join(Own(1, kOwnMAC, 1, 2));
    for (uint16_t a : {5, 6}) rm->Join(Remote({a, a}));
    Allow({kOwnMAC, 5, 6});
    EXPECT_TRUE(Refresh());
    Sent();

    // Replaces the admission check: units 1 and 5, already sensors, are now refused.
    Allow({6});
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(ParamWrites(Sent()), (std::vector<Write>{{1, 6, 99}, {5, 25, 99}}));
    EXPECT_EQ(Addresses(node), (std::vector<int32_t>{6}));
    EXPECT_EQ(dev->GetSensorCount(), 1);
    EXPECT_EQ(rm->NodeList(), (std::vector<uint16_t>{6}));

    // With the lock off, known units go too, without asking the check.
    const int checks = admissionChecks;
    dev->SetNetworkLock(false);
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(ParamWrites(Sent()), (std::vector<Write>{{6, 25, 99}}));
    EXPECT_EQ(admissionChecks, checks);
    EXPECT_EQ(node->Sensors, nullptr);
}

TEST_F(UnitRefresh, WithoutAnAdmissionCheckNothingIsAllowed) {
    rm->Join(Remote({5, 0x55}));
    dev->SetNetworkLock(true);
    // With the lock on and no check set, the remote unit is refused and ejected.
    EXPECT_FALSE(Refresh());
    EXPECT_EQ(ParamWrites(Sent()), (std::vector<Write>{{5, 25, 99}}));
    EXPECT_EQ(dev->GetSensorCount(), 0);
}

TEST_F(UnitRefresh, AnEntryOf99OrMoreEndsTheNewUnits) {
    // Entry 99 stops the walk, so unit 6 after it is neither added nor ejected.
    rm->SetNodeList({5, 99, 6});
    rm->SetUnit(Remote({5, 5}));
    rm->SetUnit(Remote({6, 6}));
    Allow({5, 6});
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(Addresses(node), (std::vector<int32_t>{5}));
    EXPECT_TRUE(ParamWrites(Sent()).empty());
}

TEST_F(UnitRefresh, ANewIdentityRereadsTheChannelCount) {
    // Mask 0x03 has two bits set, hence two channels.
    rm->Join(Remote({5, 5, 7, 0x03}));
    Allow({5});
    EXPECT_TRUE(Refresh());
    auto* unit = dynamic_cast<TSensorsRTCU*>(dev->FindSensorByAddress(5));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetChannelCount(), 2);

    // Same identity: the mask is not read again.
    rm->EditUnit(5, [](RadioUnit& u) { u.params[28].value = 0x1F; });
    EXPECT_FALSE(Refresh());
    EXPECT_EQ(unit->GetChannelCount(), 2);

    // A new identity (9) triggers a reread of the mask 0x1F, giving five channels.
    rm->EditUnit(5, [](RadioUnit& u) { u.eeprom[1].value = 9; });
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(unit->GetIdentity(), 9);
    EXPECT_EQ(unit->GetChannelCount(), 5);
    EXPECT_EQ(UnitNodes(node)[0].identity, 9);
    EXPECT_EQ(UnitNodes(node)[0].channels, 5);
}

TEST_F(UnitRefresh, AUnitWhoseIdentityIsZeroGetsItsChannelCount) {
    // Identity 0 still counts as read; mask 0x07 gives three channels.
    rm->Join(Remote({5, 5, 0, 0x07}));
    Allow({5});
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(UnitNodes(node)[0].identity, 0);
    EXPECT_EQ(UnitNodes(node)[0].channels, 3);
    EXPECT_EQ(dev->FindSensorByAddress(5)->GetChannelCount(), 3);
}

TEST_F(UnitRefresh, AFailedChannelMaskReadChangesNothingAndIsRetried) {
    rm->Join(Remote({5, 5, 7, 0x05}));
    Allow({5});
    DropWhere(*rm, [](const z5sim::Message& m) { return IsParamRead(m, 5, 28); });
    EXPECT_TRUE(Refresh());  // the unit is new
    auto* unit = dynamic_cast<TSensorsRTCU*>(dev->FindSensorByAddress(5));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetChannelCount(), 0);  // not 8 from a -1
    // A failed mask read also leaves the identity unset, even though its own read succeeded; the
    // node shows -1 for it.
    EXPECT_EQ(unit->GetIdentity(), 0);
    EXPECT_FALSE(unit->HasIdentity());
    EXPECT_EQ(UnitNodes(node)[0], (UnitNode{0, 5, -1, 23, 2100, 16, 0}));

    rm->SetHook(nullptr);
    // With the hook gone, the retry commits identity 7 and mask 0x05, which has two bits set.
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(unit->GetChannelCount(), 2);
    EXPECT_EQ(UnitNodes(node)[0], (UnitNode{0, 5, 7, 23, 2100, 16, 2}));
}

TEST_F(UnitRefresh, ASilentIdentityIsRetriedABoundedNumberOfTimes) {
    rm->Join(Remote({5, 5}));
    rm->Join(Remote({6, 6, 8, 0x01}));
    Allow({5, 6});
    DropWhere(*rm, [](const z5sim::Message& m) { return m.Cmd() == kReadEEPROM && m.Address() == 5; });
    Sent();
    EXPECT_TRUE(Refresh());
    // Kept as a copy, since each call to Sent clears the model's list.
    const auto sent = Sent();
    EXPECT_EQ(Count(sent, kNodeList), 3u);  // the refresh's own and two fresh ones
    size_t identityReads = 0;
    for (const auto& f : sent)
        if (f[2] == kReadEEPROM && f[3] == 5) ++identityReads;
    EXPECT_EQ(identityReads, 3u * 4u);
    // The silent unit stays for the next scan; the one after it is served.
    EXPECT_EQ(UnitNodes(node), (std::vector<UnitNode>{{0, 5, -1, 0, 0, 0, 0}, {0, 6, 8, 23, 2100, 16, 1}}));
}

TEST_F(UnitRefresh, AFailedNodeListRemovesNothing) {
    for (uint16_t a : {5, 6}) rm->Join(Remote({a, a}));
    Allow({5, 6});
    EXPECT_TRUE(Refresh());
    TTemplateSensors* five = dev->FindSensorByAddress(5);
    // Queues one measurement to show below that a failed refresh keeps the queue.
    five->AddMeasurement(2, std::vector<int32_t>{1, 2}, 40);

    DropWhere(*rm, [](const z5sim::Message& m) { return m.Cmd() == kNodeList; });
    // With no node list there is nothing to compare against, so the refresh reports no change.
    EXPECT_FALSE(Refresh());
    EXPECT_EQ(Addresses(node), (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(dev->FindSensorByAddress(5), five);
    EXPECT_EQ(five->GetNumMeasureAvailable(), 1);

    // A valid list that leaves 5 out does remove it.
    rm->SetHook(nullptr);
    rm->Leave(5);
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(Addresses(node), (std::vector<int32_t>{6}));
}

TEST_F(UnitRefresh, DuringAMeasurementNothingIsSentAndNothingRemoved) {
    for (uint16_t a : {5, 6}) rm->Join(Remote({a, a}));
    Allow({5, 6});
    EXPECT_TRUE(Refresh());
    ASSERT_EQ(dev->StartMeasure(), 0);
    // Clears the frames from StartMeasure, so the later check covers the refresh alone.
    Sent();
    rm->Leave(6);

    EXPECT_FALSE(Refresh());
    EXPECT_TRUE(Sent().empty());  // no request would pass the reader test; none eats stream bytes
    EXPECT_EQ(Addresses(node), (std::vector<int32_t>{5, 6}));
    EXPECT_FALSE(dev->GetReader().IsReaderPaused());

    EXPECT_EQ(dev->StopMeasure(), 0);
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(Addresses(node), (std::vector<int32_t>{5}));
}

TEST_F(UnitRefresh, AFailedMACReadSkipsTheUnitForThisRefresh) {
    rm->Join(Remote({5, 0x55}));
    Allow({0x55});
    // Parameter 3 is the MAC read; without the MAC the unit can be neither admitted nor ejected.
    DropWhere(*rm, [](const z5sim::Message& m) { return IsParamRead(m, 5, 3); });
    EXPECT_FALSE(Refresh());
    EXPECT_TRUE(ParamWrites(Sent()).empty());  // not ejected
    EXPECT_EQ(node->Sensors, nullptr);
    // The unit stays in the model's network, ready for the next refresh.
    EXPECT_EQ(rm->NodeList(), (std::vector<uint16_t>{5}));

    rm->SetHook(nullptr);
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(Addresses(node), (std::vector<int32_t>{5}));
}

TEST_F(UnitRefresh, WithoutTheOwnAddressNewUnitsWait) {
    rm->Join(Own(1, kOwnMAC, 1, 2));
    Allow({kOwnMAC});
    // Drops the read of parameter 4 from address 0, the parameter that places the own unit in the
    // first test.
    DropWhere(*rm, [](const z5sim::Message& m) { return IsParamRead(m, 0, 4); });
    EXPECT_FALSE(Refresh());
    EXPECT_TRUE(ParamWrites(Sent()).empty());
    EXPECT_EQ(node->Sensors, nullptr);

    rm->SetHook(nullptr);
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(UnitNodes(node)[0].kind, 1);
}

TEST_F(UnitRefresh, ARemovedUnitsHandleFailsAtOnceAndItsDestructionWaitsForTheClientInside) {
    rm->Join(Remote({5, 5}));
    Allow({5});
    EXPECT_TRUE(Refresh());
    void* handle = HandleOf(dev->FindSensorByAddress(5));
    // The lease stands for a client working inside the sensor while the refresh removes it.
    auto lease = LeaseSensor(handle);
    ASSERT_TRUE(lease);

    rm->Leave(5);
    EXPECT_TRUE(Refresh()) << "the refresh does not wait for the client";
    EXPECT_EQ(dev->FindSensorByAddress(5), nullptr);  // out of the tables
    EXPECT_FALSE(DevicesBusy.load());
    EXPECT_FALSE(LeaseSensor(handle));                // no new client gets in
    EXPECT_EQ(lease->GetAddress(), 5);                // the leased one still works on it

    // Removed sensors are handed over once; a second take returns nothing.
    std::vector<TRemovedSensor> removed = dev->TakeRemovedSensors();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].get(), lease.get());
    EXPECT_TRUE(dev->TakeRemovedSensors().empty());
    // Destruction runs on another thread because it blocks while this thread still holds the
    // lease; the 50 ms timeout shows it is waiting.
    auto destroy = std::async(std::launch::async, [&] { removed.clear(); });
    EXPECT_EQ(destroy.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Dropping the lease lets the pending destruction finish.
    lease = {};
    destroy.get();
}

TEST_F(UnitRefresh, RemoveAndFreeAllFreeEverySensorWithItsQueue) {
    rm->Join(Own(1, kOwnMAC, 1, 2));
    for (uint16_t a : {5, 6}) rm->Join(Remote({a, a}));
    Allow({kOwnMAC, 5, 6});
    EXPECT_TRUE(Refresh());
    for (int32_t a : {1, 5, 6}) dev->FindSensorByAddress(a)->AddMeasurement(1, std::vector<int32_t>{a}, 0);

    TSensorsRTCU stranger;
    // A sensor this device does not own is refused, and the count stays at 3.
    EXPECT_FALSE(dev->RemoveSensor(&stranger, 0));
    EXPECT_EQ(dev->GetSensorCount(), 3);

    // Frees all three sensors and their queued measurements without leaving the global busy flag
    // set.
    dev->FreeAllSensors();
    EXPECT_FALSE(DevicesBusy.load());
    EXPECT_EQ(dev->GetSensorCount(), 0);
    for (int32_t a : {1, 5, 6}) EXPECT_EQ(dev->FindSensorByAddress(a), nullptr);
    // The nodes are the scan's to free; the leak checker sees every sensor gone.
}

TEST_F(UnitRefresh, DestroyingTheDeviceFreesItsSensorsAndQueues) {
    rm->Join(Own(1, kOwnMAC, 1, 2));
    for (uint16_t a : {5, 6}) rm->Join(Remote({a, a}));
    Allow({kOwnMAC, 5, 6});
    EXPECT_TRUE(Refresh());
    for (int32_t a : {1, 5, 6})
        for (int i = 0; i < 10; ++i) dev->FindSensorByAddress(a)->AddMeasurement(1, std::vector<int32_t>{i}, i);
    void* handle = HandleOf(dev->FindSensorByAddress(5));
    // One removed and never taken: it goes with the device too.
    void* removed = HandleOf(dev->FindSensorByAddress(6));
    // Unit 6 leaves, so its sensor sits in the removed list, never taken.
    rm->Leave(6);
    EXPECT_TRUE(Refresh());
    dev.reset();
    // After the device is gone, neither the live sensor's handle nor the removed one's can be
    // leased.
    EXPECT_FALSE(LeaseSensor(handle));
    EXPECT_FALSE(LeaseSensor(removed));
}

}  // namespace
