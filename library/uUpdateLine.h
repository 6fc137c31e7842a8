// The exchanges of a firmware update on one line, shared by every device that takes
// firmware: a start, block or finish frame (and the speed of light meter's second
// confirmation) is answered by an acknowledgement (CMD 0x28) or by a refusal that
// carries the device's error code after the address (offset 5). Both echo the
// frame's address (bytes 3 and 4, as every update frame carries it). The answer is
// read with the judged read of the request engine (TExchangeSettings::Judge): a
// notification is raised once and the wait goes on; a frame of the measurement
// stream (0x08, the short frames 0x37/0x38) or one for another address goes to the
// reader; any other whole frame answers.
//
// Acknowledgements carry no block offset, and the device answers its frames in the
// order they came, so the line counts the answers it is owed: every frame sent owes
// one (the meter's finish one more), and each answer that comes settles the oldest
// frame still owed. A step takes an answer only once every earlier frame's answer
// has come. A repeat of a block goes out once the line has brought no answer for
// kLateAnswerMs (a late answer of an earlier attempt is the block's all the same);
// any other frame goes out only once every owed answer came, or none came for
// kOwedLimitMs, after which the owed answers are given up on. An answer later than
// that is beyond telling apart.
//
// Every call: the caller holds D2XXLock and has set CurrentHandle.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>

#include "uFrameExchange.h"

class TUpdateLine {
public:
    static constexpr uint8_t kAck = 0x28;
    static constexpr uint32_t kLateAnswerMs = 500;
    static constexpr uint32_t kOwedLimitMs = 2000;

    struct TAnswer {
        enum class TKind { Ack, Refused, None, LineLost };
        TKind Kind = TKind::None;
        int32_t Code = -1;  // Refused: the device's code, -1 when the refusal has none

        bool Answered() const { return Kind == TKind::Ack || Kind == TKind::Refused; }
        // 0 acknowledged, the refusal's code, else -1.
        int32_t Result() const { return Kind == TKind::Ack ? 0 : Kind == TKind::Refused ? Code : -1; }
    };

    // Settles the answers still owed, writes the first Count bytes of TransmitBuffer
    // (an update frame: its address at bytes 3 and 4) and awaits its answer for
    // WaitMs. Base gives the reader, the destruction flag and the pumping; its judge,
    // when set, passes the frames that answer another exchange of the line (a request
    // that gave up): they are no update answer.
    TAnswer Exchange(int Count, uint32_t WaitMs, const TExchangeSettings& Base);
    // One block, sent until it is acknowledged or Attempts attempts have failed; an
    // answer to any of its attempts is the block's. Build writes the frame into
    // TransmitBuffer and gives its length. 0 acknowledged, else the last refusal's
    // code, -1 when no refusal carried one, the line was lost or Base's object is
    // being destroyed.
    int32_t Block(const std::function<int()>& Build, int Attempts, uint32_t WaitMs, const TExchangeSettings& Base);
    // A further answer to the frame sent last, awaited for WaitMs; nothing is sent.
    TAnswer Await(uint32_t WaitMs, const TExchangeSettings& Base);

    // The frame sent last is the meter's finish: an acknowledgement of it that comes
    // only after its step gave up is followed by the second confirmation, which is
    // owed too.
    void ConfirmsTwice();

private:
    // Writes the frame and counts its answer as owed; false when it did not go out.
    bool Send(int Count, const TExchangeSettings& Base);
    // The next answer, for the oldest frame owed one, awaited for WaitMs.
    TAnswer Next(uint32_t WaitMs, const TExchangeSettings& Base);
    // Waits for every owed answer, at most until none came for kOwedLimitMs; false
    // when the line was lost.
    bool Settle(const TExchangeSettings& Base);

    struct TOwed {
        uint16_t Address = 0;
        bool ConfirmsTwice = false;
    };
    std::deque<TOwed> OwedAnswers;  // of the frames owed an answer, oldest first
    uint16_t LastAddress = 0;            // of the frame sent last
    uint32_t LastHeard = 0;              // tick of the last answer, or of the last wait that ended without one
};
