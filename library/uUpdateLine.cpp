#include "uUpdateLine.h"

#include "z5clock.h"

namespace {

// The refusal's code stands after the address; a frame without one, or with 0,
// is a refusal without code.
constexpr size_t kErrorCodeAt = 5;

// A late answer is looked for at most this long: a line that never falls quiet
// does not hold the next frame back for ever.
constexpr uint32_t kLateLimitMs = 4 * TUpdateLine::kLateAnswerMs;

bool Destroying(const TExchangeSettings& s) { return s.Destroying && s.Destroying->load(); }

}  // namespace

TUpdateLine::TAnswer TUpdateLine::Collect(uint32_t WaitMs, const TExchangeSettings& Base, bool Send, int Count) {
    TExchangeSettings s = Base;
    s.WaitMs = WaitMs;
    // Notifications never reach the judge; every other whole frame answers.
    s.Judge = [](const TFrameReply&) { return TVerdict::Take; };
    const TFrameReply reply = Send ? SendAndCollect(Count, s) : ::Collect(s);
    TAnswer answer;
    if (reply.Taken()) {
        if (reply.Cmd() == kAck) {
            answer.Kind = TAnswer::TKind::Ack;
        } else {
            answer.Kind = TAnswer::TKind::Refused;
            if (reply.Covers(kErrorCodeAt) && reply.At(kErrorCodeAt) != 0) answer.Code = reply.At(kErrorCodeAt);
        }
    } else if (reply.LineLost()) {
        answer.Kind = TAnswer::TKind::LineLost;
    }
    return answer;
}

TUpdateLine::TAnswer TUpdateLine::Late(const TExchangeSettings& Base) {
    if (!OwedSince) return {};
    uint32_t quietFrom = *OwedSince;
    OwedSince.reset();
    const uint32_t begun = z5::Tick();
    TAnswer first;
    for (;;) {
        const uint32_t quiet = z5::TicksSince(quietFrom);
        if (quiet >= kLateAnswerMs || z5::TicksSince(begun) >= kLateLimitMs || Destroying(Base)) return first;
        const TAnswer next = Collect(kLateAnswerMs - quiet, Base, false, 0);
        if (next.Kind == TAnswer::TKind::LineLost) return next;
        if (!next.Answered()) return first;
        if (!first.Answered()) first = next;
        quietFrom = z5::Tick();
    }
}

TUpdateLine::TAnswer TUpdateLine::Exchange(int Count, uint32_t WaitMs, const TExchangeSettings& Base) {
    // The late answer of an exchange that gave up answers none of this frame.
    if (Late(Base).Kind == TAnswer::TKind::LineLost) return {TAnswer::TKind::LineLost};
    const TAnswer answer = Collect(WaitMs, Base, true, Count);
    if (answer.Kind == TAnswer::TKind::None) OwedSince = z5::Tick();
    return answer;
}

TUpdateLine::TAnswer TUpdateLine::Attempt(int Count, uint32_t WaitMs, const TExchangeSettings& Base) {
    const TAnswer answer = Exchange(Count, WaitMs, Base);
    return answer.Kind == TAnswer::TKind::None ? Late(Base) : answer;
}

int32_t TUpdateLine::Block(const std::function<int()>& Build, int Attempts, uint32_t WaitMs,
                           const TExchangeSettings& Base) {
    int32_t code = -1;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (Destroying(Base)) return -1;
        const TAnswer answer = Attempt(Build(), WaitMs, Base);
        if (answer.Kind == TAnswer::TKind::LineLost || Destroying(Base)) return -1;
        if (answer.Kind == TAnswer::TKind::Ack) return 0;
        if (answer.Kind == TAnswer::TKind::Refused) code = answer.Code;
    }
    return code;
}

TUpdateLine::TAnswer TUpdateLine::Await(uint32_t WaitMs, const TExchangeSettings& Base) {
    const TAnswer answer = Collect(WaitMs, Base, false, 0);
    if (answer.Kind == TAnswer::TKind::None) OwedSince = z5::Tick();
    return answer;
}
