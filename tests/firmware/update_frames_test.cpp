// The radio base family's update frames on the wire, and the arguments that are
// refused before anything goes out.
#include "firmware_support.h"

using namespace firmware_test;

namespace {

class UpdateFrames : public FirmwareLine {};

TEST_F(UpdateFrames, StartFrameWithOneHardwareVersion) {
    const uint8_t hardware[] = {3};
    // Part 2 of 3 without part 1 before it: the device refuses, with its code.
    EXPECT_EQ(dev->UpdateStart(1, 0x0105, 2, 3, 70000, 4, 1, hardware), FirmwareReceiver::kErrorNotAccepted);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The frame is marker 0x7D, length byte (frame size less three: 19 - 3 = 16), command 0x21,
    // target 1 and version 0x0105 as two little-endian bytes each, part 2 of 3, size 70000 =
    // 0x00011170 in four little-endian bytes, class 4 in two bytes, the count 1, each hardware
    // version in two bytes, and the end marker 0x7E.
    EXPECT_EQ(sent[0], (Bytes{0x7D, 0x10, 0x21, 0x01, 0x00, 0x05, 0x01, 0x02, 0x03, 0x70, 0x11, 0x01, 0x00, 0x04,
                              0x00, 0x01, 0x03, 0x00, 0x7E}));
}

TEST_F(UpdateFrames, StartFrameWithoutHardwareVersions) {
    // Nil list with count 0 is fine; the device misses its own version in the list.
    EXPECT_EQ(dev->UpdateStart(0, 0x0105, 1, 1, 250, 4, 0, nullptr), FirmwareReceiver::kErrorDoesNotFit);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // With count 0 the list adds nothing: the 16 header bytes and the end marker make 17, so the
    // count at index 15 is followed at once by 0x7E.
    ASSERT_EQ(sent[0].size(), 17u);
    EXPECT_EQ(sent[0][1], 14);
    EXPECT_EQ(sent[0][15], 0);
    EXPECT_EQ(sent[0][16], 0x7E);
}

TEST_F(UpdateFrames, FinishFrame) {
    // No target at 0x0100 behind this base: nobody answers.
    EXPECT_EQ(dev->UpdateFinish(0x0100, 0x12345678), -1);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Target 0x0100 goes out low byte first as 0x00 0x01, and the check value in four
    // little-endian bytes.
    EXPECT_EQ(sent[0], (Bytes{0x7D, 0x07, 0x23, 0x00, 0x01, 0x78, 0x56, 0x34, 0x12, 0x7E}));
}

TEST_F(UpdateFrames, ImageOf250BytesGoesOutAsThreeBlocks) {
    const Bytes image = Pattern(250);
    ASSERT_EQ(Start(0, 0x0102, 1, 1, image.size()), 0);
    // Drops the start frame, so that the next Sent() holds only the block frames.
    Sent();
    VectorStream stream(image);
    ASSERT_EQ(dev->UpdateBlocks(0, 1, &stream.holder), 0);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    const uint32_t offsets[] = {0, 100, 200};
    const size_t lengths[] = {100, 100, 50};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Bytes& f = sent[i];
        // Each block frame carries nine header bytes and the end marker around its data, so 250
        // bytes in blocks of 100 give frames of 110, 110 and 60 bytes.
        ASSERT_EQ(f.size(), lengths[i] + 10);
        EXPECT_EQ(f[0], 0x7D);
        EXPECT_EQ(f[1], lengths[i] + 7);
        EXPECT_EQ(f[2], 0x22);
        EXPECT_EQ(f[3], 0x00);
        EXPECT_EQ(f[4], 0x00);
        // The offset is rebuilt from four little-endian bytes at indexes 5 to 8.
        EXPECT_EQ(f[5] | f[6] << 8 | f[7] << 16 | f[8] << 24, static_cast<int>(offsets[i]));
        EXPECT_TRUE(std::equal(f.begin() + 9, f.end() - 1, image.begin() + offsets[i]));
        EXPECT_EQ(f.back(), 0x7E);
    }
    const auto part = rm->Firmware(0).LastPart();
    EXPECT_EQ(part.image, image);
    EXPECT_EQ(dev->UpdateFinish(0, z5sim::FirmwareCrc32(image)), 0);
}

// Arguments that do not fit: -1 and not a byte on the line (the stream not read).
TEST_F(UpdateFrames, RefusedBeforeAnythingIsSent) {
    // This holds 130 entries, so the count of 121 below never reads past the list.
    std::vector<uint8_t> many(130, kHardware);
    struct StartCase {
        const char* name;
        int32_t count;
        const uint8_t* list;
    };
    // A count of 120 goes out (see LargestHardwareList), so 121 is the first count refused.
    for (const StartCase& c : {StartCase{"count above 120", 121, many.data()}, StartCase{"negative count", -1, many.data()},
                               StartCase{"nil list with a count", 2, nullptr}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dev->UpdateStart(0, 0x0102, 1, 1, 10, kDeviceClass, c.count, c.list), -1);
    }

    struct BlockCase {
        const char* name;
        size_t bytes;
        std::optional<int64_t> claimed;
    };
    // 100001 is one byte past the 100000-byte part that is still read below, and 0x1FFFFFFF0 keeps
    // 0xFFFFFFF0 as its low 32 bits, which as a signed 32-bit value is -16.
    for (const BlockCase& c : {BlockCase{"one byte beyond the image", 100001, {}},
                               BlockCase{"negative size", 10, -5},
                               BlockCase{"low 32 bits negative", 10, int64_t{0x1FFFFFFF0}}}) {
        SCOPED_TRACE(c.name);
        VectorStream stream(Pattern(c.bytes), c.claimed);
        EXPECT_EQ(dev->UpdateBlocks(0, 1, &stream.holder), -1);
        EXPECT_EQ(stream.reads, 0);
    }
    // A stream that cannot be read whole: shorter than its size, or failing.
    VectorStream shorter(Pattern(300), 400);
    EXPECT_EQ(dev->UpdateBlocks(0, 1, &shorter.holder), -1);
    VectorStream failing(Pattern(300));
    failing.failAt = 0;
    EXPECT_EQ(dev->UpdateBlocks(0, 1, &failing.holder), -1);
    // The largest part is read.
    VectorStream largest(Pattern(100000));
    largest.failAt = 0;
    EXPECT_EQ(dev->UpdateBlocks(0, 1, &largest.holder), -1);
    EXPECT_EQ(largest.reads, 1);
    FirmwareStream* none = nullptr;
    EXPECT_EQ(dev->UpdateBlocks(0, 1, &none), -1);
    EXPECT_EQ(dev->UpdateBlocks(0, 1, nullptr), -1);

    VectorStream empty(Bytes{});
    EXPECT_EQ(dev->UpdateBlocks(0, 1, &empty.holder), 0) << "a part of 0 bytes";
    // An empty part returns 0 with no frame, and no refused call above put a byte on the line
    // either.
    EXPECT_TRUE(rm->ReceivedBytes().empty());
}

TEST_F(UpdateFrames, LargestHardwareList) {
    std::vector<uint8_t> list(120, 9);
    list.back() = kHardware;
    EXPECT_EQ(dev->UpdateStart(0, 0x0103, 1, 1, 100000, kDeviceClass, 120, list.data()), 0);
    const auto start = Sent();
    ASSERT_EQ(start.size(), 1u);
    // 16 header bytes, plus 120 versions of two bytes each, plus the end marker make 257, and the
    // length byte is 254; entry i starts at 16 + 2i, so the last starts at 254.
    ASSERT_EQ(start[0].size(), 257u);
    EXPECT_EQ(start[0][1], 254);
    EXPECT_EQ(start[0][15], 120);
    EXPECT_EQ(start[0][16 + 2 * 119], kHardware);
    EXPECT_EQ(rm->Firmware(0).LastPart().hardware, list);
}

TEST_F(UpdateFrames, DestroyingOrClosedDeviceSendsNothing) {
    const Bytes image = Pattern(10);
    VectorStream stream(image);
    dev->CloseDevice();
    EXPECT_EQ(Start(0, 0x0102, 1, 1, 10), -1);
    EXPECT_EQ(dev->UpdateBlocks(0, 1, &stream.holder), -1);
    EXPECT_EQ(dev->UpdateFinish(0, 0), -1);
    // Reopening the device first checks the destroying flag on its own rather than as part of the
    // closed case.
    ASSERT_EQ(dev->OpenDevice(921600, 0), 0);
    dev->IsDestroying = true;
    EXPECT_EQ(Start(0, 0x0102, 1, 1, 10), -1);
    EXPECT_EQ(dev->UpdateBlocks(0, 1, &stream.holder), -1);
    EXPECT_EQ(dev->UpdateFinish(0, 0), -1);
    // Neither refusal read the stream or wrote anything.
    EXPECT_EQ(stream.reads, 0);
    EXPECT_TRUE(rm->ReceivedBytes().empty());
}

}  // namespace
