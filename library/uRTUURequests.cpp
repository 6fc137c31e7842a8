// The request operations of TRTUU: frames, attempts, locks, reply tests, decoding.
#include <bit>
#include <cstring>
#include <optional>

#include "uD2XX.h"
#include "uRTUU.h"
#include "z5clock.h"
#include "z5pump.h"

namespace {

// The block shapes in ReadSensorEEPROM (ids 18..32 for calibration, 33..42 for trim) and the
// counts the decoder reads rest on these two values. Changing either constant stops the build here
// instead of letting a read quietly take the wrong ids.
static_assert(TRTUU::kCalibrationValues == 15 && TRTUU::kTrimValues == 10);

// Commands and their replies.
constexpr uint8_t kCmdWriteParam = 0x11, kReplyWriteParam = 0x18;
// Each request code pairs with its own reply code, which the request's TAnswerKey matches. The
// node list, range, zero and sensor command have no separate reply code: their keys use the
// command code itself.
constexpr uint8_t kCmdReadParam = 0x12, kReplyReadParam = 0x1A;
constexpr uint8_t kCmdNodeList = 0x1F;
constexpr uint8_t kCmdWriteEEPROM = 0x41, kReplyWriteEEPROM = 0x48;
constexpr uint8_t kCmdReadEEPROM = 0x42, kReplyReadEEPROM = 0x4A;
constexpr uint8_t kCmdRange = 0x4C;
constexpr uint8_t kCmdZero = 0x4B;
constexpr uint8_t kCmdSensorCommand = 0x63;
constexpr uint8_t kCmdLatest = 0x01, kReplyLatest = 0x09, kReplyLatestAlt = 0x0A;
constexpr uint8_t kCmdStart = 0x31, kReplyStart = 0x38;
constexpr uint8_t kCmdStop = 0x32;
constexpr uint8_t kCmdZ = 0x5A;

// A successful WriteParam of parameter 26 is mirrored into SampleRate. Only the value's low byte
// is kept.
constexpr int32_t kParamSampleRate = 26;
// Mode 18 in ReadLatest sends the read to ReadLatestMode18, which combines the values of two
// replies.
constexpr int32_t kModeTwoHalves = 18;
constexpr int kMode18MaxValues = 6;
// The number of times a zero status may restart the Mode 18 attempts before giving up.
constexpr int kMode18Restarts = 4;
// StartMeasure waits for this many bytes after sending the start frame.
constexpr uint32_t kStartWaitBytes = 5;
// An answer later than this past its request's wait is given up.
constexpr uint32_t kOwedAnswerMs = 500;

// Lo and Hi take the lowest and second byte and drop the rest. For example, 0x12345 gives Lo 0x45
// and Hi 0x23.
uint8_t Lo(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t Hi(int32_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

// Frame of a command whose payload starts with the radio address.
int AddressFrame(uint8_t cmd, int32_t address, std::initializer_list<uint8_t> rest) {
    // The address goes first, low byte then high, followed by the given bytes. BuildFrame's result
    // is the frame length that later sends use.
    uint8_t payload[64];
    size_t n = 0;
    payload[n++] = Lo(address);
    payload[n++] = Hi(address);
    for (uint8_t b : rest) payload[n++] = b;
    return BuildFrame(cmd, std::span<const uint8_t>(payload, n));
}

// Builds a block read: the address, then count consecutive ids. For example, first 18 and count 15
// ask for ids 18..32.
int IdsFrame(uint8_t cmd, int32_t address, int first, int count) {
    uint8_t payload[2 + 64];
    payload[0] = Lo(address);
    payload[1] = Hi(address);
    for (int i = 0; i < count; ++i) payload[2 + i] = static_cast<uint8_t>(first + i);
    return BuildFrame(cmd, std::span<const uint8_t>(payload, static_cast<size_t>(2 + count)));
}

// Only the address's low byte goes out, so only it comes back.
TAnswerKey LatestKey(int32_t Address) { return {kReplyLatest, kReplyLatestAlt, Address & 0xFF}; }

}  // namespace

// ---- engine ----

TExchangeSettings TRTUU::Settings(bool Abort) const {
    // Every exchange shares these base settings: the destruction flag, so waits can see a
    // shutdown, whether to abort on it, and the reader.
    TExchangeSettings s;
    s.Destroying = &IsDestroying;
    s.AbortWhenDestroying = Abort;
    s.Reader = Reader.get();
    return s;
}

// An answer still owed by an earlier request is let pass and used up. Any other frame is taken.
TExchangeSettings TRTUU::UpdateSettings() {
    TExchangeSettings s = Settings(false);
    s.Judge = [this](const TFrameReply& frame) { return OwedAnswer(frame) ? TVerdict::Pass : TVerdict::Take; };
    return s;
}

// Each call that matches uses up one owed answer. Once the deadline has passed, the whole debt is
// dropped at once.
bool TRTUU::OwedAnswer(const TFrameReply& Frame) {
    if (Owed.Count == 0) return false;
    // The signed difference keeps working across a wrap of the tick counter. For example, Until 5
    // and Tick 0xFFFFFFF0 give 21, so there is still time left.
    if (static_cast<int32_t>(Owed.Until - z5::Tick()) <= 0) {
        Owed.Count = 0;  // given up: an answer that comes later is beyond telling apart
        return false;
    }
    if (!Owed.Key.Matches(Frame) || (Owed.Answers && !Owed.Answers(Frame))) return false;
    --Owed.Count;
    return true;
}

// Before a request with the same key, waits for what is still owed. Each Collect takes one owed
// answer, until the count reaches 0, the key changes or the deadline passes. It returns false only
// when the line is lost.
bool TRTUU::SettleOwed(const TAnswerKey& Key, const TExchangeSettings& Base) {
    while (Owed.Count > 0 && Owed.Key == Key) {
        const int32_t left = static_cast<int32_t>(Owed.Until - z5::Tick());
        if (left <= 0) {
            Owed.Count = 0;
            break;
        }
        TExchangeSettings s = Base;
        // Each wait lasts only as long as remains before the owed deadline.
        s.WaitMs = static_cast<uint32_t>(left);
        // The verdicts are the reverse of UpdateSettings: here the owed frame is the one taken.
        s.Judge = [this](const TFrameReply& frame) { return OwedAnswer(frame) ? TVerdict::Take : TVerdict::Pass; };
        const TFrameReply late = Collect(s);
        if (late.LineLost()) return false;
    }
    return true;
}

// Every request goes through the same steps in order: locks, purge, settling what is owed,
// building the frame, the attempts, and finally recording the answers still owed.
bool TRTUU::Request(const TRequest& r) {
    if (IsDestroying.load()) return false;
    // Declared first, released last: the device lock goes before D2XXLock, and the
    // notifications of the exchange are raised with no lock of the request held.
    std::optional<D2XXGuard> d2xx;
    std::unique_lock<std::recursive_mutex> device(DeviceLock, std::defer_lock);
    if (r.TakeDeviceLock) device.lock();
    // Emplaced after the optional device lock is taken. So any request that holds both takes the
    // device lock first, then D2XX.
    d2xx.emplace();
    // Nothing goes out on a closed line, so nothing can have succeeded.
    if (!LineHandle()) return false;
    CurrentHandle = LineHandle();
    PurgeTx();
    TExchangeSettings settings = Settings(r.Abort);
    settings.PumpAfterReads = r.PumpAfterReads;
    // A request that expects no reply neither waits for nor takes any owed answer.
    if (!r.NoReply && !SettleOwed(r.Key, settings)) return false;
    int length = r.Build();
    const auto answers = [&r](const TFrameReply& frame) {
        return r.Key.Matches(frame) && (!r.Answers || r.Answers(frame));
    };
    // Pass lets a frame go by and keeps waiting. Fail ends the attempt. Take ends it with success.
    // With ReaderTest set, a matching reply fails while the reader is active.
    settings.Judge = [&](const TFrameReply& frame) {
        // The late answer of an earlier request is its own, never this one's.
        if (OwedAnswer(frame) || !answers(frame)) return TVerdict::Pass;
        if (r.ReaderTest && Reader->IsActive()) return TVerdict::Fail;
        return r.Decode(frame) ? TVerdict::Take : TVerdict::Fail;
    };
    unsigned sent = 0, answered = 0;
    uint32_t lastSent = 0;
    bool taken = false;
    // The loop ends at the first taken reply, on destruction, or when the line is lost, which
    // returns false at once.
    for (int attempt = 0; attempt < r.Attempts && !taken; ++attempt) {
        if (IsDestroying.load()) break;
        if (r.PumpBeforeAttempts) z5::PumpMessages();
        // Only requests with RebuildEachAttempt build the frame again after the purge. The others
        // resend what the first Build produced.
        if (r.RebuildEachAttempt && attempt > 0) {
            PurgeTx();
            length = r.Build();
        }
        // A no-reply request returns after its first send, so any further attempts never run.
        if (r.NoReply) return SendOnly(length, settings.Reader);
        lastSent = z5::Tick();
        const TFrameReply reply = SendAndCollect(length, settings);
        // Nothing more can come on a line that takes no frame or has hung up.
        if (reply.LineLost()) return false;
        ++sent;
        // sent minus answered counts the attempts whose answers may still be on the way.
        if (reply.Answered()) ++answered;
        taken = reply.Taken();
    }
    // The attempts ask one question: a late answer to one of them answers the next.
    // What the line still owes is awaited before a request of the same kind.
    if (sent > answered) Owed = {r.Key, r.Answers, sent - answered, lastSent + settings.WaitMs + kOwedAnswerMs};
    return taken;
}

// Returns -1 during destruction. Otherwise it returns the queue count, read under the D2XX lock.
int32_t TRTUU::BytesWaiting() {
    if (IsDestroying.load()) return -1;
    D2XXGuard guard;
    return QueueBytesWaiting();
}

float TRTUU::FloatFromBytes(uint8_t B0, uint8_t B1, uint8_t B2, uint8_t B3) { return FloatOfBytes(B0, B1, B2, B3); }

// ---- device and radio parameters ----

int32_t TRTUU::WriteParam(int32_t Address, int32_t Param, int32_t Size, int32_t Value) {
    TRequest r;
    r.Attempts = 1;
    r.Build = [&] {
        const uint8_t id = Lo(Param);
        const uint32_t v = static_cast<uint32_t>(Value);
        if (Size <= 1) return AddressFrame(kCmdWriteParam, Address, {id, Lo(Value)});
        if (Size == 2) return AddressFrame(kCmdWriteParam, Address, {id, Lo(Value), Hi(Value)});
        return AddressFrame(kCmdWriteParam, Address,
                            {id, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                             static_cast<uint8_t>(v >> 24)});
    };
    r.Key = {kReplyWriteParam, -1, Address};
    // Any whole frame with the write reply code is accepted. Its payload is not checked.
    r.Decode = [](const TFrameReply& reply) { return reply.IsFrame(kReplyWriteParam); };
    if (!Request(r)) return -1;
    // Set only after the device has acknowledged the write.
    if (Param == kParamSampleRate) SampleRate.store(Lo(Value));
    return 0;
}

// The result stays at -1 unless an accepted reply sets it, and -1 is also what a failed request
// returns.
int64_t TRTUU::ReadParam(int32_t Address, int32_t Param) {
    int64_t result = -1;
    TRequest r;
    r.TakeDeviceLock = true;
    r.Abort = true;
    r.Build = [&] { return AddressFrame(kCmdReadParam, Address, {Lo(Param)}); };
    r.Key = {kReplyReadParam, -1, Address};
    r.Answers = [Address, id = Lo(Param)](const TFrameReply& reply) {
        return AnswersRead(reply, kReplyReadParam, Address, id);
    };
    r.Decode = [&](const TFrameReply& reply) { return DecodeParamReply(reply, result); };
    return Request(r) ? result : -1;
}

// Address 0 is the base itself, for both the setter and the getter below.
int32_t TRTUU::SetRTUUParam(int32_t Param, int32_t Size, int32_t Value) { return WriteParam(0, Param, Size, Value); }

int64_t TRTUU::GetRTUUParam(int32_t Param) { return ReadParam(0, Param); }

// Reads ids 0..13 in one frame and returns 1 on success. With ReaderTest off, it also works while
// the reader is active.
int32_t TRTUU::GetRTUUParams(TRTUUParams* Params) {
    if (!Params) return -1;
    TRequest r;
    r.ReaderTest = false;
    r.Build = [] { return IdsFrame(kCmdReadParam, 0, 0, 14); };
    r.Key = {kReplyReadParam, -1, 0};
    r.Answers = [](const TFrameReply& reply) {
        return AnswersBlockRead(reply, kReplyReadParam, 0, TReadBlock::RTUUParams);
    };
    r.Decode = [&](const TFrameReply& reply) { return DecodeRTUUParamsReply(reply, *Params); };
    return Request(r) ? 1 : -1;
}

// Reads ids 0..28 of the radio unit at Address in one frame.
int32_t TRTUU::ReadRTCUParams(int32_t Address, TRTCUParam* Params) {
    if (!Params) return -1;
    TRequest r;
    r.ReaderTest = false;
    r.Build = [&] { return IdsFrame(kCmdReadParam, Address, 0, 29); };
    r.Key = {kReplyReadParam, -1, Address};
    r.Answers = [Address](const TFrameReply& reply) {
        return AnswersBlockRead(reply, kReplyReadParam, Address, TReadBlock::RTCUParams);
    };
    r.Decode = [&](const TFrameReply& reply) { return DecodeRTCUParamsReply(reply, *Params); };
    return Request(r) ? 1 : -1;
}

std::string TRTUU::GetMACExtAddr(int32_t Address, bool OwnRadioUnit) {
    std::string text(kNoMAC);
    // Id 7 is read from the base (address 0). For other addresses, id 2 is read when OwnRadioUnit
    // is set and id 3 otherwise.
    const uint8_t id = Address == 0 ? 7 : OwnRadioUnit ? 2 : 3;
    TRequest r;
    r.TakeDeviceLock = true;
    r.Abort = true;
    r.Build = [&] { return AddressFrame(kCmdReadParam, Address, {id}); };
    r.Key = {kReplyReadParam, -1, Address};
    r.Answers = [Address, id](const TFrameReply& reply) { return AnswersRead(reply, kReplyReadParam, Address, id); };
    r.Decode = [&](const TFrameReply& reply) { return DecodeMACReply(reply, text); };
    // The outcome is not needed: text stays kNoMAC unless a reply is accepted.
    Request(r);
    return text;
}

bool TRTUU::ReadNodeList() {
    if (IsDestroying.load()) return false;
    // Cleared first, so a failed read leaves the list holding only end marks.
    NodeAddresses.fill(-1);
    TRequest r;
    r.PumpBeforeAttempts = true;
    r.PumpAfterReads = true;
    r.Build = [] { return AddressFrame(kCmdNodeList, 0, {}); };
    r.Key = {kCmdNodeList, -1, 0};
    r.Decode = [&](const TFrameReply& reply) {
        int stored = 0;
        if (!DecodeNodeListReply(reply, NodeAddresses, stored)) return false;
        // Runs the message pump once for each address stored.
        for (int i = 0; i < stored; ++i) z5::PumpMessages();
        return true;
    };
    if (Request(r)) return true;
    NodeAddresses[0] = -1;
    return false;
}

// ---- sensor EEPROM and sensor parameters ----

int32_t TRTUU::WriteSensorEEPROM(int32_t Address, int32_t Id, int32_t Size, int64_t Value) {
    // Only 1 to 4 value bytes fit into the seven-byte payload after the address and id.
    if (Size < 1 || Size > 4) return -1;
    TRequest r;
    r.RebuildEachAttempt = true;
    r.Build = [&] {
        uint8_t payload[7] = {Lo(Address), Hi(Address), Lo(Id)};
        const uint32_t v = static_cast<uint32_t>(Value);
        // The value goes little-endian. For example, Size 3 with Value 0x010203 sends 03 02 01.
        for (int i = 0; i < Size; ++i) payload[3 + i] = static_cast<uint8_t>(v >> (8 * i));
        return BuildFrame(kCmdWriteEEPROM, std::span<const uint8_t>(payload, static_cast<size_t>(3 + Size)));
    };
    r.Key = {kReplyWriteEEPROM, -1, Address};
    r.Decode = [](const TFrameReply& reply) { return reply.IsFrame(kReplyWriteEEPROM); };
    return Request(r) ? 0 : -1;
}

// The float goes as its IEEE bits, low byte first. For example, 1.0f is 0x3F800000 and is sent as
// 00 00 80 3F.
int32_t TRTUU::WriteSensorEEPROMFloat(int32_t Address, int32_t Id, float Value) {
    TRequest r;
    r.Build = [&] {
        const uint32_t v = std::bit_cast<uint32_t>(Value);
        return AddressFrame(kCmdWriteEEPROM, Address,
                            {Lo(Id), static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                             static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
    };
    r.Key = {kReplyWriteEEPROM, -1, Address};
    r.Decode = [](const TFrameReply& reply) { return reply.IsFrame(kReplyWriteEEPROM); };
    return Request(r) ? 0 : -1;
}

int64_t TRTUU::ReadSensorParam(int32_t Address, int32_t Id) {
    int64_t result = -1;
    TRequest r;
    r.Build = [&] { return AddressFrame(kCmdReadEEPROM, Address, {Lo(Id)}); };
    r.Key = {kReplyReadEEPROM, -1, Address};
    r.Answers = [Address, id = Lo(Id)](const TFrameReply& reply) {
        return AnswersRead(reply, kReplyReadEEPROM, Address, id);
    };
    r.Decode = [&](const TFrameReply& reply) { return DecodeSensorParamReply(reply, result); };
    return Request(r) ? result : -1;
}

// Block 0 asks for ids 0..17, block 1 for ids 18..32, and block 2 for ids 33..42.
int32_t TRTUU::ReadSensorEEPROM(int32_t Address, int32_t Block, TSensorEEPROMData* Data, float* Calibration,
                                float* Trim) {
    struct Shape {
        int first, count;
    };
    static constexpr Shape kBlocks[] = {{0, 18}, {18, kCalibrationValues}, {33, kTrimValues}};
    if (Block < 0 || Block > 2) return -1;
    // Only the pointer of the asked block must be given. The others may be nil.
    if ((Block == 0 && !Data) || (Block == 1 && !Calibration) || (Block == 2 && !Trim)) return -1;
    const Shape shape = kBlocks[Block];
    TRequest r;
    r.Build = [&] { return IdsFrame(kCmdReadEEPROM, Address, shape.first, shape.count); };
    static constexpr TReadBlock kReadBlocks[] = {TReadBlock::EEPROMData, TReadBlock::EEPROMCalibration,
                                                 TReadBlock::EEPROMTrim};
    r.Key = {kReplyReadEEPROM, -1, Address};
    r.Answers = [Address, block = kReadBlocks[Block]](const TFrameReply& reply) {
        return AnswersBlockRead(reply, kReplyReadEEPROM, Address, block);
    };
    r.Decode = [&](const TFrameReply& reply) { return DecodeSensorEEPROMReply(reply, Block, Data, Calibration, Trim); };
    return Request(r) ? 1 : -1;
}

// ---- range, commands, zero ----

int32_t TRTUU::SetRange(int32_t Address, int32_t Value1, int32_t Value2) {
    TRequest r;
    r.ReaderTest = false;
    r.Build = [&] { return AddressFrame(kCmdRange, Address, {Lo(Value1), Lo(Value2)}); };
    r.Key = {kCmdRange, -1, Address};
    r.Decode = IsEmptyReply;
    return Request(r) ? 0 : -1;
}

int32_t TRTUU::GetRange(int32_t Address, int32_t Id) {
    int32_t result = -1;
    TRequest r;
    r.ReaderTest = false;
    // An empty payload asks for all pairs. The decoder then picks the value by Id, with 0xFF also
    // matching.
    r.Build = [&] { return AddressFrame(kCmdRange, Address, {}); };
    r.Key = {kCmdRange, -1, Address};
    r.Decode = [&](const TFrameReply& reply) { return DecodeRangeReply(reply, Id, result); };
    return Request(r) ? result : -1;
}

int32_t TRTUU::SendSensorCommand(int32_t Address, int32_t Command, int32_t Value) {
    TRequest r;
    r.ReaderTest = false;
    // Value goes as two bytes, low byte first, after the command byte.
    r.Build = [&] { return AddressFrame(kCmdSensorCommand, Address, {Lo(Command), Lo(Value), Hi(Value)}); };
    r.Key = {kCmdSensorCommand, -1, Address};
    r.Decode = IsEmptyReply;
    return Request(r) ? 0 : -1;
}

int32_t TRTUU::SetValueToZero(int32_t Address, int32_t Value) {
    TRequest r;
    r.ReaderTest = false;
    r.Build = [&] { return AddressFrame(kCmdZero, Address, {Lo(Value)}); };
    r.Key = {kCmdZero, -1, Address};
    r.Decode = IsEmptyReply;
    return Request(r) ? 0 : -1;
}

// ---- latest values ----

int32_t TRTUU::ReadLatest(int32_t Address, int32_t Count, int32_t* Values, int32_t Mode) {
    if (IsDestroying.load()) return -1;
    // A Count of 0 needs no Values buffer. Its reply must still carry zero values.
    if (Count < 0 || (Count > 0 && !Values)) return -1;
    if (Mode == kModeTwoHalves) {
        // Four values and a status word (at most six held): fewer or more cannot be combined.
        if (Count < 5 || Count > kMode18MaxValues) return -1;
        return ReadLatestMode18(Address, Count, Values);
    }
    TRequest r;
    // Only the low byte of the address is sent, followed by a 0 byte.
    r.Build = [&] { return BuildFrame(kCmdLatest, std::array<uint8_t, 2>{Lo(Address), 0}); };
    r.Key = LatestKey(Address);
    r.Decode = [&](const TFrameReply& reply) {
        if (!IsLatestReply(reply, Count)) return false;
        for (int32_t i = 0; i < Count; ++i) Values[i] = static_cast<int32_t>(LatestValue(reply, i));
        return true;
    };
    return Request(r) ? 0 : -1;
}

int32_t TRTUU::ReadLatestMode18(int32_t Address, int32_t Count, int32_t* Values) {
    // Holds the D2XX lock over both exchanges. Unlike Request, it takes no device lock and does
    // not wait for owed answers.
    std::optional<D2XXGuard> d2xx;
    d2xx.emplace();
    CurrentHandle = LineHandle();
    PurgeTx();
    auto build = [&] { return BuildFrame(kCmdLatest, std::array<uint8_t, 2>{Lo(Address), 0}); };
    const int length = build();
    TExchangeSettings settings = Settings(false);
    settings.Judge = [&](const TFrameReply& frame) {
        if (!LatestKey(Address).Matches(frame)) return TVerdict::Pass;
        // While the reader is active, a matching frame fails the attempt instead of being taken.
        return !Reader->IsActive() && IsLatestReply(frame, Count) ? TVerdict::Take : TVerdict::Fail;
    };
    bool lineLost = false;
    // Once the line is lost, no further frame is sent and every later exchange fails.
    auto exchange = [&](TFrameReply& reply) {
        if (lineLost) return false;
        reply = SendAndCollect(length, settings);
        lineLost = reply.LineLost();
        return reply.Taken();
    };

    std::array<uint32_t, kMode18MaxValues> held{};
    int restarts = 0;
    // The first reply supplies the high halves, and its last value is the status. A restart sets
    // attempt to -1 so the loop starts again from 0.
    for (int attempt = 0; attempt < 4 && !lineLost; ++attempt) {
        TFrameReply first;
        if (!exchange(first)) continue;
        for (int32_t i = 0; i < Count; ++i) held[static_cast<size_t>(i)] = LatestValue(first, i);
        const uint32_t status = held[static_cast<size_t>(Count - 1)];
        // Bit 0 plus the high byte shifted back up. For example, status 0x0001 gives 1, status
        // 0x0100 gives 256, and 0x0000 gives 0.
        const uint32_t s = (status & 1) + ((status >> 8) & 0xFF) * 256;
        if (s == 0) {
            // No values yet: the attempts start over, a bounded number of times.
            if (restarts++ == kMode18Restarts) return -1;
            attempt = -1;
            continue;
        }
        // Any status other than 1 returns 0 without a second exchange.
        if (s != 1) return 0;
        PurgeTx();
        // Builds the same frame again after the purge. Its length is unchanged, so length stays
        // valid.
        build();
        for (int second = 0; second < 4; ++second) {
            TFrameReply reply;
            if (!exchange(reply)) continue;
            for (size_t i = 0; i < 4; ++i)
                Values[i] = static_cast<int32_t>((held[i] << 16) + LatestValue(reply, static_cast<int32_t>(i)));
            Values[4] = static_cast<int32_t>(LatestValue(reply, 4));
            // Values[4] holds the second reply's status, and a status of 1 makes the call fail.
            return Values[4] == 1 ? -1 : 0;
        }
        return -1;
    }
    return -1;
}

// ---- measurement ----

int32_t TRTUU::StartMeasure() {
    if (IsDestroying.load()) return -1;
    bool started = false;
    {
        D2XXGuard guard;
        // Nothing goes out on a closed line: nothing is started and nothing set.
        if (!LineHandle()) return -1;
        CurrentHandle = LineHandle();
        PurgeTx();
        const int length = AddressFrame(kCmdStart, 0, {});
        // Clearing the reader and the line before sending means only bytes that follow the start
        // frame are judged.
        Reader->ClearReceived();
        PurgeRx();
        Reader->LineFrames().Clear();  // the rest of a frame begun before is gone with the purge
        TExchangeSettings s = Settings(false);
        s.WaitBytes = kStartWaitBytes;
        // A radio unit's short frame '8' carries its own address, never the base's 0.
        s.Judge = [](const TFrameReply& frame) {
            return TAnswerKey{kReplyStart, -1, 0}.Matches(frame) ? TVerdict::Take : TVerdict::Pass;
        };
        const TFrameReply reply = SendAndCollect(length, s);
        // Nothing went out: nothing is started and nothing set.
        if (reply.NotSent()) return -1;
        // Once the request went out the device may stream, answered or not.
        MeasureMode.store(true);
        MeasureStarted.store(true);
        // Prepared before D2XXLock goes, so that no stream byte the reader reads
        // after the reply is thrown away by the reset.
        if (reply.Taken() && !Reader->IsActive()) {
            Reader->StartReceiving();
            started = true;
        }
    }
    // These run after D2XXLock has been released, so the reader threads resume without that lock
    // held.
    if (!started) return -1;
    Reader->ClearLastValues();
    Reader->ResumeThreads();
    return 0;
}

// A single send that expects no reply.
int32_t TRTUU::StopMeasure() {
    TRequest r;
    r.Attempts = 1;
    r.ReaderTest = false;
    r.NoReply = true;
    r.Build = [] { return AddressFrame(kCmdStop, 0, {}); };
    const bool sent = Request(r);
    // What the start set is cleared also when the stop cannot go out.
    Reader->SetActive(false);
    MeasureMode.store(false);
    MeasureStarted.store(false);
    return sent ? 0 : -1;
}

int32_t TRTUU::SendZ() {
    TRequest r;
    r.Attempts = 1;
    r.ReaderTest = false;
    r.NoReply = true;
    // Sends 0x02 after the base address 0.
    r.Build = [] { return AddressFrame(kCmdZ, 0, {0x02}); };
    return Request(r) ? 0 : -1;
}

int32_t TRTUU::SendCmdAndGetResponse(const char* Cmd, int32_t&) {
    if (!Cmd || IsDestroying.load()) return -1;
    int32_t code = 0, v1, v2, v3;
    // A code or value that is not a decimal integer throws from ParseCommandText, and nothing here
    // catches it.
    if (!ParseCommandText(Cmd, code, v1, v2, v3)) return -1;
    switch (code) {
        case 5: return StartMeasure();
        case 6: return StopMeasure();
        case 10: return SendZ();
        default: return -1;  // not a command of this device: nothing is sent
    }
}

// ---- the instruments' short exchange ----

namespace {
// ShortWrite copies the frame into TransmitBuffer, so a frame must be non-empty and no larger than
// the D2XX buffer.
bool ShortFrameFits(std::span<const uint8_t> Frame) { return !Frame.empty() && Frame.size() <= kD2XXBufferSize; }
}  // namespace

// The caller holds the D2XX lock. Purging the receive side also clears the frames the reader has
// gathered.
bool TRTUU::ShortWrite(std::span<const uint8_t> Frame, bool PurgeRxFirst, bool PurgeTxFirst) {
    if (!LineHandle()) return false;
    CurrentHandle = LineHandle();
    if (PurgeTxFirst) PurgeTx();
    if (PurgeRxFirst) {
        PurgeRx();
        Reader->LineFrames().Clear();
    }
    std::memcpy(TransmitBuffer, Frame.data(), Frame.size());
    return SendOnly(static_cast<int>(Frame.size()), Reader.get());
}

// Returns an empty reply when destroying, when the frame does not fit, or when nothing went out.
// EndCommand is handed to Collect.
TFrameReply TRTUU::ShortExchange(std::span<const uint8_t> Frame, bool PurgeRxFirst, bool PurgeTxFirst, int EndCommand) {
    if (IsDestroying.load() || !ShortFrameFits(Frame)) return {};
    D2XXGuard guard;
    // Only the bytes of this exchange are judged, never what an earlier one left.
    if (!ShortWrite(Frame, PurgeRxFirst, PurgeTxFirst)) return {};
    TExchangeSettings s = Settings(false);
    s.EndCommand = EndCommand;
    return Collect(s);
}

bool TRTUU::ShortSend(std::span<const uint8_t> Frame, bool PurgeRxFirst) {
    if (IsDestroying.load() || !ShortFrameFits(Frame)) return false;
    D2XXGuard guard;
    return ShortWrite(Frame, PurgeRxFirst, false);
}

// Returns 0 when any whole frame in the reply carries ReplyCode, and -1 otherwise.
int32_t TRTUU::ShortCommand(std::span<const uint8_t> Frame, bool PurgeRxFirst, uint8_t ReplyCode) {
    const TFrameReply reply = ShortExchange(Frame, PurgeRxFirst, false, ReplyCode);
    // While the device streams, measurement frames may come before the reply.
    return HasReplyFrame(reply, ReplyCode) ? 0 : -1;
}

// Delegates to ParseInstrumentCommand, which returns false instead of throwing on a nil or
// unparsable text.
bool TRTUU::ParseCommand(const char* Cmd, int32_t& Code, int32_t& Value1) {
    return ParseInstrumentCommand(Cmd, Code, Value1);
}
