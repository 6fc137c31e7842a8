/*
 * Puts each instrument kind's own commands on top of a radio base. Instrument::OnFrame looks the
 * command up in a table of command-to-reply bytes that each kind's constructor fills through
 * AnswerCommand; a match is recorded and answered with a short frame, and anything else goes on to
 * RadioMaster. The constructors also set parameters and radio units. LightSpeedMeter takes
 * address-0 frames for zeroing, latest values, closing frames and firmware (handed to its
 * FirmwareReceiver). When a finish is acknowledged, its OnAnswered later sends a scripted second
 * confirmation. commandLock_ guards the table and the record, and meterLock_ guards the meter's
 * counters and script.
 */
#include "z5sim_instruments.h"

#include <algorithm>
#include <utility>

namespace z5sim {

Instrument::Instrument(std::string description, std::string serial)
    : RadioMaster(std::move(description), std::move(serial)) {}

std::vector<InstrumentCommand> Instrument::Commands() const {
    std::lock_guard<std::mutex> g(commandLock_);
    return commands_;
}

void Instrument::ClearCommands() {
    std::lock_guard<std::mutex> g(commandLock_);
    commands_.clear();
}

void Instrument::AnswerCommand(uint8_t cmd, uint8_t reply) {
    std::lock_guard<std::mutex> g(commandLock_);
    answers_[cmd] = reply;
}

// The payload opens with the two address bytes, and only the bytes after them are recorded as
// values. A known command whose payload is shorter than two bytes gets no reply, is not recorded
// and does not reach RadioMaster. The lock is dropped before RadioMaster::OnFrame runs.
std::vector<Bytes> Instrument::OnFrame(const Message& request) {
    const Bytes payload = request.Payload();
    {
        std::lock_guard<std::mutex> g(commandLock_);
        auto it = answers_.find(request.Cmd());
        if (it != answers_.end()) {
            if (payload.size() < 2) return {};
            commands_.push_back({request.Cmd(), request.Address(), Bytes(payload.begin() + 2, payload.end())});
            const uint8_t address[2] = {payload[0], payload[1]};
            // The reply echoes the payload's own address bytes.
            return {MakeFrame(it->second, address)};
        }
    }
    return RadioMaster::OnFrame(request);
}

XRay::XRay(std::string description, std::string serial) : Instrument(std::move(description), std::move(serial)) {
    for (uint8_t cmd : {0x2A, 0x2B, 0x2C}) AnswerCommand(cmd, 0x1B);
    SetParam(kHighVoltageParam, 350, 2);
    SetParam(kCurrentParam, 100, 2);
}

}  // namespace z5sim

namespace z5sim {

namespace {
constexpr uint8_t kShortReply = 0x1B;
constexpr uint8_t kLetterReply = 0x38;
constexpr uint8_t kZero = 0x4B, kLatest = 0x01, kLatestReply = 0x09, kAck = 0x28;
constexpr size_t kMeterReply = 10;  // the meter's block answers

// A refusal or acknowledgement padded with zero bytes to `size` bytes in all.
Bytes Padded(const Bytes& frame, size_t size) {
    // A frame shorter than 4 bytes, or one already at or beyond size, comes back unchanged.
    // Otherwise the payload between the command byte and the last byte is zero-padded to size - 4
    // bytes and the frame is rebuilt. For example, a 6-byte acknowledgement with payload aL aH
    // becomes aL aH 00 00 00 00, 10 bytes in all.
    if (frame.size() < 4 || frame.size() >= size) return frame;
    Bytes payload(frame.begin() + 3, frame.end() - 1);
    payload.resize(size - 4, 0);
    return MakeFrame(frame[2], payload);
}
}  // namespace

Timer62::Timer62(std::string description, std::string serial)
    : Instrument(std::move(description), std::move(serial)) {
    AnswerCommand('L', kShortReply);
    AnswerCommand('M', kShortReply);
}

UniversalCounter::UniversalCounter(std::string description, std::string serial)
    : Instrument(std::move(description), std::move(serial)) {}

FunctionGenerator::FunctionGenerator(std::string description, std::string serial)
    : Instrument(std::move(description), std::move(serial)) {
    // 'M' through 'U' is nine commands, each answered with kLetterReply.
    for (uint8_t letter = 'M'; letter <= 'U'; ++letter) AnswerCommand(letter, kLetterReply);
    // The instrument's own parameters and device class live on the unit at kOwnAddress, not at
    // address 0.
    RadioUnit own = RadioUnit::Remote(kOwnAddress, 0);
    own.params[0] = z5sim::Param{1, 2};       // hardware version
    own.params[1] = z5sim::Param{0x0102, 2};  // firmware 1.2
    own.deviceClass = kDeviceClass;
    SetUnit(own);
    RadioUnit channels = RadioUnit::Remote(kChannelUnit, 0);
    channels.streamValues = {1, 2, 3, 4, 5};
    channels.streams = true;
    SetUnit(channels);
}

// The stream starts or stops only after the base has handled the answer, and only for frames.
void FunctionGenerator::OnAnswered(const Message& request, bool replied) {
    Instrument::OnAnswered(request, replied);
    if (!request.IsFrame()) return;
    if (request.Cmd() == 'Q') SetMeasuring(true);
    if (request.Cmd() == 'R') SetMeasuring(false);
}

LightSpeedMeter::LightSpeedMeter(std::string description, std::string serial)
    : Instrument(std::move(description), std::move(serial)) {
    AnswerCommand('M', kShortReply);
    AnswerCommand('N', kShortReply);
    SetParam(0, 1, 2);       // hardware version
    SetParam(1, 0x0100, 2);  // firmware 1.0
    SetParam(9, 0, 4);       // sample period
    RadioUnit meter = RadioUnit::Remote(0, 0);
    meter.streamValues = {300, 400};
    meter.streams = true;
    // This unit makes address 0 stream the two values.
    SetUnit(meter);  // streams at address 0
    RemoveUnit(1);
}

void LightSpeedMeter::SetLatest(std::vector<uint16_t> values) {
    std::lock_guard<std::mutex> g(meterLock_);
    latest_ = std::move(values);
}

unsigned LightSpeedMeter::ZeroRequests() const {
    std::lock_guard<std::mutex> g(meterLock_);
    return zeroRequests_;
}

unsigned LightSpeedMeter::ClosingFrames() const {
    std::lock_guard<std::mutex> g(meterLock_);
    return closingFrames_;
}

void LightSpeedMeter::SetSecondConfirmation(uint32_t ms, std::optional<uint8_t> refusal, bool silent) {
    std::lock_guard<std::mutex> g(meterLock_);
    secondMs_ = ms;
    secondRefusal_ = refusal;
    secondSilent_ = silent;
}

void LightSpeedMeter::SetAheadOfConfirmation(Bytes bytes, uint32_t gapMs) {
    std::lock_guard<std::mutex> g(meterLock_);
    ahead_ = std::move(bytes);
    aheadMs_ = gapMs;
}

void LightSpeedMeter::UnplugAtConfirmation() {
    std::lock_guard<std::mutex> g(meterLock_);
    unplugAtConfirmation_ = true;
}

std::vector<Bytes> LightSpeedMeter::OnFrame(const Message& request) {
    const Bytes payload = request.Payload();
    // Only address-0 frames with at least the two address bytes are the meter's own. Everything
    // else, including 'M' and 'N' at address 0 through the default case, goes through the
    // instrument's table and then the radio base.
    if (payload.size() < 2 || request.Address() != 0) return Instrument::OnFrame(request);
    const uint8_t address[2] = {0, 0};
    switch (request.Cmd()) {
        case kZero: {
            std::lock_guard<std::mutex> g(meterLock_);
            ++zeroRequests_;
            return {MakeFrame(kZero, address)};
        }
        case kLatest: {
            std::lock_guard<std::mutex> g(meterLock_);
            Bytes out(address, address + 2);
            // Each value goes out low byte first after the address. For example, {300, 400} gives
            // 00 00 2C 01 90 01.
            for (uint16_t v : latest_) {
                out.push_back(static_cast<uint8_t>(v));
                out.push_back(static_cast<uint8_t>(v >> 8));
            }
            return {MakeFrame(kLatestReply, out)};
        }
        case kAck: {
            std::lock_guard<std::mutex> g(meterLock_);
            ++closingFrames_;
            // A closing frame is only counted, never answered.
            return {};
        }
        case FirmwareReceiver::kCmdStart:
        case FirmwareReceiver::kCmdBlock:
        case FirmwareReceiver::kCmdFinish: {
            const auto hardware = GetParam(0);
            // The hardware version is taken from parameter 0 at each frame, with 0 when the
            // parameter is unset.
            FirmwareReceiver::Target target{kDeviceClass, static_cast<uint8_t>(hardware ? hardware->value : 0)};
            FirmwareReceiver::Answer answer = firmware_.OnFrame(request, target);
            // Parameter 1 takes the new version only after the last part of an update is done.
            if (answer.newVersion) SetParam(1, *answer.newVersion, 2);
            if (request.Cmd() == FirmwareReceiver::kCmdBlock)
                for (Bytes& r : answer.replies) r = Padded(r, kMeterReply);
            // Only an acknowledgement of a finish arms the second confirmation; a refusal does
            // not. OnAnswered consumes the flag.
            if (request.Cmd() == FirmwareReceiver::kCmdFinish && !answer.replies.empty() &&
                answer.replies.front()[2] == kAck) {
                std::lock_guard<std::mutex> g(meterLock_);
                confirmPending_ = true;
            }
            return answer.replies;
        }
        default:
            return Instrument::OnFrame(request);
    }
}

// Runs after every answer, but it acts only once a finish's acknowledgement has armed it. The
// script is copied under the lock and the pauses and sends happen outside it. On a silent script,
// or when the finish got no reply, the flag is cleared but the ahead bytes and the unplug request
// stay for a later confirmation, because they are taken only after those returns.
void LightSpeedMeter::OnAnswered(const Message& request, bool replied) {
    Instrument::OnAnswered(request, replied);
    uint32_t ms, aheadMs;
    std::optional<uint8_t> refusal;
    Bytes ahead;
    bool unplug;
    {
        std::lock_guard<std::mutex> g(meterLock_);
        if (!confirmPending_) return;
        confirmPending_ = false;
        if (!replied || secondSilent_) return;
        ms = secondMs_;
        refusal = secondRefusal_;
        ahead = std::exchange(ahead_, {});
        aheadMs = aheadMs_;
        unplug = std::exchange(unplugAtConfirmation_, false);
    }
    const uint8_t address[2] = {0, 0};
    // A refusal is a 0x23 frame with payload 00 00 code; otherwise it is a plain acknowledgement
    // at address 0.
    const uint8_t refused[3] = {0, 0, refusal.value_or(0)};
    Bytes confirmation = refusal ? MakeFrame(FirmwareReceiver::kCmdFinish, refused) : MakeFrame(kAck, address);
    if (!ahead.empty()) {
        // The ahead bytes land gapMs before the confirmation's time. For example, with ms 100 and
        // gap 30 the code waits 70, sends the bytes, waits 30 and then confirms. With a gap of
        // 150, the bytes go out at once and the confirmation follows 100 later. A false Pause ends
        // everything unsent.
        if (!Pause(ms > aheadMs ? ms - aheadMs : 0)) return;
        if (aheadMs == 0) {
            ahead.insert(ahead.end(), confirmation.begin(), confirmation.end());
            Send(ahead);
            return;
        }
        Send(ahead);
        if (!Pause(std::min(ms, aheadMs))) return;
    } else if (!Pause(ms)) {
        return;
    }
    if (unplug) {
        // The unplug takes the place of the confirmation.
        RequestUnplug();
        return;
    }
    Send(confirmation);
}

}  // namespace z5sim
