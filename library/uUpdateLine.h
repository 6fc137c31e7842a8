// The exchanges of a firmware update on one line, shared by every device that takes
// firmware: a start, block or finish frame (and the speed of light meter's second
// confirmation) is answered by an acknowledgement (CMD 0x28) or by a refusal that
// carries the device's error code after the address (offset 5). The answer is read
// with the judged read of the request engine (TExchangeSettings::Judge): a
// notification is raised once and the wait goes on; any other whole frame answers.
//
// Acknowledgements carry no block offset, so an answer is told from the next
// frame's by order and timing: what waits before a frame goes out is no answer to
// it (it goes to the reader), and after an exchange that ended without its answer
// the next frame goes out only once the line has brought no answer for
// kLateAnswerMs; an answer that comes meanwhile is the late one of the exchange
// that gave up. An answer later than that is beyond telling apart.
//
// Every call: the caller holds D2XXLock and has set CurrentHandle.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "uFrameExchange.h"

class TUpdateLine {
public:
    static constexpr uint8_t kAck = 0x28;
    static constexpr uint32_t kLateAnswerMs = 500;

    struct TAnswer {
        enum class TKind { Ack, Refused, None, LineLost };
        TKind Kind = TKind::None;
        int32_t Code = -1;  // Refused: the device's code, -1 when the refusal has none

        bool Answered() const { return Kind == TKind::Ack || Kind == TKind::Refused; }
        // 0 acknowledged, the refusal's code, else -1.
        int32_t Result() const { return Kind == TKind::Ack ? 0 : Kind == TKind::Refused ? Code : -1; }
    };

    // Settles a late answer still owed (Late, its answer dropped), writes the first
    // Count bytes of TransmitBuffer and awaits the answer for WaitMs. Base gives the
    // reader, the destruction flag and the pumping; its judge is replaced.
    TAnswer Exchange(int Count, uint32_t WaitMs, const TExchangeSettings& Base);
    // One block, sent until it is acknowledged or Attempts attempts have failed;
    // an attempt without an answer takes a late one as its own (Late). Build writes
    // the frame into TransmitBuffer and gives its length. 0 acknowledged, else the
    // last refusal's code, -1 when no refusal carried one, the line was lost or
    // Base's object is being destroyed.
    int32_t Block(const std::function<int()>& Build, int Attempts, uint32_t WaitMs, const TExchangeSettings& Base);
    // A further answer to the frame sent last, awaited for WaitMs; nothing is sent.
    TAnswer Await(uint32_t WaitMs, const TExchangeSettings& Base);
    // After an exchange that ended without its answer: waits until the line has
    // brought no answer for kLateAnswerMs and returns the first answer that came
    // (that exchange's own, late), None when none came or none was owed.
    TAnswer Late(const TExchangeSettings& Base);

private:
    TAnswer Attempt(int Count, uint32_t WaitMs, const TExchangeSettings& Base);
    TAnswer Collect(uint32_t WaitMs, const TExchangeSettings& Base, bool Send, int Count);

    std::optional<uint32_t> OwedSince;  // tick at which an exchange gave up its answer
};
