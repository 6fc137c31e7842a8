/*
 * Splits a line's bytes into frames through a carry buffer. Feed hands runs outside frames to
 * Sink.Stray in one piece and passes every other byte to Step. Step collects bytes in Carry and
 * reports a frame once LEN+3 bytes end in kEnd. Resync takes back a false start, reporting its
 * first byte as stray and stepping the rest again. MarkRequest, Old and FoundAt track which
 * carried bytes predate the last request, and Wanted limits the next read by them.
 */
#include "uLineFrames.h"

#include <algorithm>

#include "z5clock.h"

namespace {
constexpr uint8_t kStart = 0x7D;
constexpr uint8_t kEnd = 0x7E;
}  // namespace

bool TLineFrames::IsNotification(std::span<const uint8_t> Frame) {
    return Frame.size() == 7 && Frame[1] == 4 && Frame[2] == 0x0A;
}

size_t TLineFrames::Wanted() const {
    if (Have == 0) return 2;
    if (Have == 1) return 1;
    // For example, with Carry[1] = 4 and Have = 3, the frame is 7 bytes long, so 4 more are
    // wanted.
    size_t want = static_cast<size_t>(Carry[1]) + 3 - Have;
    if (Old > 0 && (Have == Old || Carry[Old] == kStart)) {
        // The carried frame began before the request: a frame that begins right
        // after it is read no further than its end.
        const size_t inner = Have - Old < 2 ? Old + 2 : Old + Carry[Old + 1] + 3;
        if (inner > Have) want = std::min(want, inner - Have);
    }
    return want;
}

void TLineFrames::MarkRequest() {
    if (Have > 0 && Old == 0) FoundAt = z5::Tick();
    Old = Have;
}

void TLineFrames::Decide(ISink& Sink) {
    while (InnerFrameEndsHere()) Resync(Sink);
}

void TLineFrames::Feed(std::span<const uint8_t> Bytes, ISink& Sink, bool Decide) {
    while (Old > 0 && z5::TicksSince(FoundAt) >= kStaleMs) Resync(Sink);
    size_t i = 0;
    while (i < Bytes.size()) {
        if (Have == 0) {
            // A run of bytes outside frames goes out in one piece.
            const auto start = std::find(Bytes.begin() + static_cast<std::ptrdiff_t>(i), Bytes.end(), kStart);
            const size_t at = static_cast<size_t>(start - Bytes.begin());
            if (at > i) Sink.Stray(Bytes.subspan(i, at - i));
            i = at;
            if (i == Bytes.size()) break;
        }
        Step(Bytes[i++], false, Sink);
    }
    if (Decide) this->Decide(Sink);
}

void TLineFrames::Step(uint8_t B, bool IsOld, ISink& Sink) {
    if (Have == 0 && B != kStart) {
        Sink.Stray(std::span<const uint8_t>(&B, 1));
        return;
    }
    Carry[Have++] = B;
    // Keeps Old counting replayed bytes that were fed before the request.
    if (IsOld) Old = Have;
    if (Have < 2) return;
    const size_t whole = static_cast<size_t>(Carry[1]) + 3;
    if (Have < whole) return;
    if (Carry[whole - 1] != kEnd) {
        Resync(Sink);  // no frame after all
        return;
    }
    const bool beganBefore = Old > 0;
    Have = Old = 0;
    Sink.Frame(std::span<const uint8_t>(Carry.data(), whole), beganBefore);
}

bool TLineFrames::InnerFrameEndsHere() const {
    // For example, with Carry = 7D 09 7D 02 A B 7E and Have 7, the outer frame needs 12 bytes,
    // while the frame at p=2 ends here, since 2+2+3 = 7.
    if (Have < 5 || Carry[Have - 1] != kEnd || Have >= static_cast<size_t>(Carry[1]) + 3) return false;
    for (size_t p = 1; p + 3 < Have; ++p) {
        if (Carry[p] == kStart && Carry[p + 1] > 0 && p + Carry[p + 1] + 3 == Have) return true;
    }
    return false;
}

void TLineFrames::Resync(ISink& Sink) {
    std::array<uint8_t, kMaxFrame> rest;
    const uint8_t first = Carry[0];
    const size_t n = Have - 1;
    std::copy_n(Carry.begin() + 1, n, rest.begin());
    const size_t old = Old;
    Have = Old = 0;
    Sink.Stray(std::span<const uint8_t>(&first, 1));
    // rest[k] was Carry[k+1], so it counts as old exactly when k+1 < old.
    for (size_t k = 0; k < n; ++k) Step(rest[k], k + 1 < old, Sink);
}
