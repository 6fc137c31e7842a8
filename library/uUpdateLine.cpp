#include "uUpdateLine.h"

#include "uD2XX.h"
#include "z5clock.h"

namespace {

// Where an update frame and its answers carry the address, and where a refusal
// carries its code; a refusal without one, or with 0, has none.
constexpr size_t kAddressAt = 3;
constexpr size_t kErrorCodeAt = 5;

// Frames of the measurement stream: never an update step's answer.
constexpr uint8_t kMeasurement = 0x08;
constexpr uint8_t kShort7 = 0x37;
constexpr uint8_t kShort8 = 0x38;

bool Destroying(const TExchangeSettings& s) { return s.Destroying && s.Destroying->load(); }

bool AnswersAddress(const TFrameReply& frame, uint16_t address) {
    const uint8_t cmd = frame.Cmd();
    if (cmd == kMeasurement || cmd == kShort7 || cmd == kShort8) return false;
    return frame.Covers(kAddressAt + 1) && frame.Value(kAddressAt, 2) == address;
}

}  // namespace

bool TUpdateLine::Send(int Count, const TExchangeSettings& Base) {
    LastAddress = static_cast<uint16_t>(TransmitBuffer[kAddressAt] | TransmitBuffer[kAddressAt + 1] << 8);
    if (!SendOnly(Count, Base.Reader)) return false;
    OwedAnswers.push_back({LastAddress});
    return true;
}

TUpdateLine::TAnswer TUpdateLine::Next(uint32_t WaitMs, const TExchangeSettings& Base) {
    if (OwedAnswers.empty()) return {};
    const TOwed owed = OwedAnswers.front();
    const uint16_t address = owed.Address;
    TExchangeSettings s = Base;
    s.WaitMs = WaitMs;
    // Base's judge passes the frames another exchange of this line is still owed.
    s.Judge = [address, other = Base.Judge](const TFrameReply& frame) {
        if (other && other(frame) == TVerdict::Pass) return TVerdict::Pass;
        return AnswersAddress(frame, address) ? TVerdict::Take : TVerdict::Pass;
    };
    const TFrameReply reply = ::Collect(s);
    TAnswer answer;
    if (reply.Taken()) {
        OwedAnswers.pop_front();
        if (reply.Cmd() == kAck) {
            answer.Kind = TAnswer::TKind::Ack;
            if (owed.ConfirmsTwice) OwedAnswers.push_front({address});
        } else {
            answer.Kind = TAnswer::TKind::Refused;
            if (reply.Covers(kErrorCodeAt) && reply.At(kErrorCodeAt) != 0) answer.Code = reply.At(kErrorCodeAt);
        }
    } else if (reply.LineLost()) {
        answer.Kind = TAnswer::TKind::LineLost;
    }
    LastHeard = z5::Tick();
    return answer;
}

bool TUpdateLine::Settle(const TExchangeSettings& Base) {
    while (!OwedAnswers.empty()) {
        const uint32_t quiet = z5::TicksSince(LastHeard);
        if (quiet >= kOwedLimitMs || Destroying(Base)) {
            OwedAnswers.clear();  // given up on
            break;
        }
        const TAnswer answer = Next(kOwedLimitMs - quiet, Base);
        if (answer.Kind == TAnswer::TKind::LineLost) return false;
        if (!answer.Answered()) OwedAnswers.clear();
    }
    return true;
}

TUpdateLine::TAnswer TUpdateLine::Exchange(int Count, uint32_t WaitMs, const TExchangeSettings& Base) {
    // An answer owed to an earlier frame answers none of this one.
    if (!Settle(Base) || !Send(Count, Base)) return {TAnswer::TKind::LineLost};
    return Next(WaitMs, Base);
}

int32_t TUpdateLine::Block(const std::function<int()>& Build, int Attempts, uint32_t WaitMs,
                           const TExchangeSettings& Base) {
    if (!Settle(Base)) return -1;
    // From here on every owed answer is one of this block's attempts.
    int32_t code = -1;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (Destroying(Base)) return -1;
        if (!Send(Build(), Base)) return -1;
        // Until this attempt's own answer came or the wait is over; the answers of
        // earlier attempts come first.
        const uint32_t sent = z5::Tick();
        bool refused = false;
        for (;;) {
            const uint32_t elapsed = z5::TicksSince(sent);
            if (elapsed >= WaitMs) break;
            const size_t owedBefore = OwedAnswers.size();
            const TAnswer answer = Next(WaitMs - elapsed, Base);
            if (answer.Kind == TAnswer::TKind::LineLost || Destroying(Base)) return -1;
            if (answer.Kind == TAnswer::TKind::Ack) return 0;
            if (!answer.Answered()) break;
            code = answer.Code;
            if ((refused = owedBefore == 1)) break;
        }
        if (refused) continue;
        // An attempt that ended without its answer may still get it (the block's all
        // the same): the next frame waits until the line has brought none for kLateAnswerMs.
        while (!OwedAnswers.empty()) {
            const uint32_t quiet = z5::TicksSince(LastHeard);
            if (quiet >= kLateAnswerMs) break;
            const TAnswer late = Next(kLateAnswerMs - quiet, Base);
            if (late.Kind == TAnswer::TKind::LineLost || Destroying(Base)) return -1;
            if (late.Kind == TAnswer::TKind::Ack) return 0;
            if (!late.Answered()) break;
            code = late.Code;
            if (OwedAnswers.empty()) break;  // the last attempt's refusal
        }
    }
    return code;
}

void TUpdateLine::ConfirmsTwice() {
    if (!OwedAnswers.empty()) OwedAnswers.back().ConfirmsTwice = true;
}

TUpdateLine::TAnswer TUpdateLine::Await(uint32_t WaitMs, const TExchangeSettings& Base) {
    OwedAnswers.push_back({LastAddress});
    return Next(WaitMs, Base);
}
