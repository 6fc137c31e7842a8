// The frames of one line (0x7D, LEN, CMD, payload, 0x7E; LEN+3 bytes), however its
// reads cut them. Bytes are fed in the order they were read, by whichever thread read
// them (the reader or a request, both under D2XXLock); each frame is reported once,
// when its last byte has come, and an unfinished frame is carried over to the next
// feed. Bytes outside frames are reported as stray. A frame whose byte at LEN+2 is
// not 0x7E is no frame: its first byte is stray and the search for a start goes on
// from the byte after it.
//
// A device never leaves a frame unfinished for long (its chip flushes every few ms),
// so stray bytes that look like a frame start (a lone 0x7D, 0x7D 0xFF) must not hold
// the line: an unfinished frame is dropped the same way (its first byte stray, the
// search going on behind it) when a whole frame inside it ends where a read ended
// and the line brings no more within kDecideMs (the reader of the feeds tells: Feed
// with Decide false, Undecided, Decide; a frame's values may look like a frame too),
// or when a request found it carried and it is still unfinished kStaleMs later.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

class TLineFrames {
public:
    static constexpr size_t kMaxFrame = 0xFF + 3;
    // Protocol ms after which a frame that a request found unfinished is no frame.
    static constexpr uint32_t kStaleMs = 500;

    class ISink {
    public:
        virtual ~ISink() = default;
        // A whole frame. BeganBefore: its first byte was fed before the last MarkRequest.
        virtual void Frame(std::span<const uint8_t> Frame, bool BeganBefore) = 0;
        virtual void Stray(std::span<const uint8_t> Bytes) = 0;
    };

    // Protocol ms the rest of a carried frame may take once a whole frame inside it
    // ended where a read ended.
    static constexpr uint32_t kDecideMs = 20;

    // One read's bytes. Decide false: a whole frame inside the carried one that ends
    // where the bytes end is left undecided (see Decide).
    void Feed(std::span<const uint8_t> Bytes, ISink& Sink, bool Decide = true);
    // A whole frame inside the carried one ends at its last byte so far: the carried
    // one is a frame whose rest is still coming, or stray bytes ahead of that frame.
    bool Undecided() const { return InnerFrameEndsHere(); }
    // No rest came: the carried frame is no frame (its first byte stray, the rest
    // walked again).
    void Decide(ISink& Sink);
    // A request goes out now: what was fed so far is older than it.
    void MarkRequest();
    // Bytes that the next feed may bring without reading past the end of a frame, nor
    // past the end of one that begins right after the last MarkRequest.
    size_t Wanted() const;
    // A frame is begun and not ended; Fresh: it began after the last MarkRequest.
    bool InFrame() const { return Have > 0; }
    bool FreshFrame() const { return Have > 0 && Old == 0; }
    void Clear() { Have = Old = 0; }

    // LEN 4 and CMD 0x0A: the unsolicited frame that raises the client's notification.
    static bool IsNotification(std::span<const uint8_t> Frame);

private:
    void Step(uint8_t B, bool IsOld, ISink& Sink);
    // Drops the carried frame's first byte as stray and walks the rest again.
    void Resync(ISink& Sink);
    // A whole frame inside the carried one ends at its last byte so far.
    bool InnerFrameEndsHere() const;

    std::array<uint8_t, kMaxFrame> Carry{};
    size_t Have = 0;  // bytes of the unfinished frame in Carry
    size_t Old = 0;   // how many of them were fed before the last MarkRequest
    uint32_t FoundAt = 0;  // tick of the request that first found the frame carried
};
