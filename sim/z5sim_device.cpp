/*
 * Runs a simulated serial device on the master side of a raw pseudo-terminal. Open makes the line
 * and a wake eventfd, Start launches Run on a worker thread, and Stop wakes that thread, joins it
 * and closes the line. Run reads each chunk, cuts it into messages, records bytes and messages
 * under recordLock_ and signals recordCv_ for the test waits. Handle then answers each message
 * through the hook or the model, changed by the first matching queued fault. Writes from any
 * thread go through Write under io_, and Pause and AwaitNextMessage end early once stopping_ is
 * set.
 */
#include "z5sim_device.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>

#include "z5clock.h"
#include "z5sim_bus.h"

namespace z5sim {
namespace {
// Set by Run so that OnOwnThread can tell when Stop or Open is called from the worker itself, a
// thread that cannot join itself.
thread_local const Device* tRunning = nullptr;  // the device whose thread this is
}

Device::Device(std::string description, std::string serial)
    : description_(std::move(description)), serial_(std::move(serial)) {}

// Stop leaves the eventfd open so the next Open can reuse it; it is closed only here.
Device::~Device() {
    Stop();
    if (wake_ >= 0) ::close(wake_);
}

void Device::SetUsbIds(uint16_t vendorId, uint16_t productId) {
    vendorId_ = vendorId;
    productId_ = productId;
}

void Device::SetDriver(std::string driver) { driver_ = std::move(driver); }

std::string Device::Tty() const {
    std::lock_guard<std::mutex> g(state_);
    return tty_;
}

std::string Device::SlaveNode() const {
    std::lock_guard<std::mutex> g(state_);
    return slave_;
}

void Device::SetReceive(Receive mode) { receive_.store(mode); }

bool Device::Send(std::span<const uint8_t> bytes) { return Write(bytes); }

bool Device::SendFrame(uint8_t cmd, std::span<const uint8_t> payload) { return Write(MakeFrame(cmd, payload)); }

bool Device::SendCut(std::span<const uint8_t> bytes, size_t cut, uint32_t gapMs,
                     std::chrono::steady_clock::time_point* LastPiece) {
    // A cut past the end sends everything in the first write and an empty rest.
    cut = std::min(cut, bytes.size());
    if (!Write(bytes.first(cut))) return false;
    // The pieces are two reads only once the first has left the line.
    if (gapMs > 0 && (!WaitUntilRead() || !Pause(gapMs))) return false;
    // Taken after the gap and just before the rest is written.
    if (LastPiece) *LastPiece = std::chrono::steady_clock::now();
    return Write(bytes.subspan(cut));
}

void Device::SetUsbLink(uint32_t frameMs) {
    // Any running link is stopped first, so a new period replaces the old one; with 0 the host's
    // output stays released, because RunLink releases it on exit.
    StopLink();
    if (frameMs == 0) return;
    std::lock_guard<std::mutex> g(linkLock_);
    linkStop_ = false;
    link_ = std::thread([this, frameMs] { RunLink(frameMs); });
}

void Device::RunLink(uint32_t frameMs) {
    // A frame carries what the host had queued: it ends once bytes came, or after this
    // long when none did (a host that waits on its line hands them on at once).
    constexpr auto kWindow = std::chrono::milliseconds(10);
    // linkLock_ is held for the whole loop; wait_for releases it while waiting, which is how
    // StopLink gets to set linkStop_.
    std::unique_lock<std::mutex> g(linkLock_);
    while (!linkStop_) {
        HoldHostOutput(true);
        // With the predicate, wait_for returns true only when linkStop_ was set, never on the
        // plain timeout of a frame.
        if (linkCv_.wait_for(g, z5::Scaled(frameMs), [this] { return linkStop_; })) break;
        size_t before;
        {
            std::lock_guard<std::mutex> r(recordLock_);
            // The size is taken before releasing, so the window below ends on the first byte that
            // arrives after the release.
            before = receivedBytes_.size();
        }
        HoldHostOutput(false);
        std::unique_lock<std::mutex> r(recordLock_);
        // If nothing arrives, the window lasts 10 ms of real time before the next hold.
        recordCv_.wait_for(r, kWindow, [&] { return receivedBytes_.size() != before; });
    }
    // The host is never left stopped when the link ends.
    HoldHostOutput(false);
}

void Device::StopLink() {
    // The thread is moved out under the lock and joined outside it, because RunLink needs
    // linkLock_ to see linkStop_; joining while holding it would never return.
    std::thread link;
    {
        std::lock_guard<std::mutex> g(linkLock_);
        linkStop_ = true;
        link = std::move(link_);
    }
    linkCv_.notify_all();
    if (link.joinable()) link.join();
}

void Device::HoldHostOutput(bool hold) {
    std::lock_guard<std::mutex> io(io_);
    // TCOOFF suspends output on the slave terminal, which is what the library writes; TCOON
    // resumes it.
    if (slaveFd_ >= 0) ::tcflow(slaveFd_, hold ? TCOOFF : TCOON);
}

bool Device::SendRead(std::span<const uint8_t> bytes) { return Write(bytes) && WaitUntilRead(); }

bool Device::WaitUntilRead() {
    // Five seconds of real time, not scaled protocol time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int waiting = 0;
        {
            std::lock_guard<std::mutex> io(io_);
            // FIONREAD on the slave counts bytes this device wrote that the library has not yet
            // read.
            if (slaveFd_ < 0 || ::ioctl(slaveFd_, FIONREAD, &waiting) != 0) return false;
        }
        // A timeout also returns true, so callers go on after 5 s even if the bytes were never
        // read.
        if (waiting == 0 || std::chrono::steady_clock::now() > limit) return true;
        // Polls every protocol millisecond; an unplug meanwhile ends the wait with false.
        if (!Pause(1)) return false;
    }
}

void Device::PushFault(const Fault& fault) {
    std::lock_guard<std::mutex> g(state_);
    faults_.push_back(fault);
}

void Device::ClearFaults() {
    std::lock_guard<std::mutex> g(state_);
    faults_.clear();
}

size_t Device::PendingFaults() const {
    std::lock_guard<std::mutex> g(state_);
    return faults_.size();
}

void Device::SetHook(Hook hook) {
    std::lock_guard<std::mutex> g(state_);
    hook_ = std::move(hook);
}

Bytes Device::ReceivedBytes() const {
    std::lock_guard<std::mutex> g(recordLock_);
    return receivedBytes_;
}

std::vector<Message> Device::ReceivedMessages() const {
    std::lock_guard<std::mutex> g(recordLock_);
    return received_;
}

std::vector<Bytes> Device::ReceivedFrames() const {
    std::lock_guard<std::mutex> g(recordLock_);
    std::vector<Bytes> out;
    for (const auto& m : received_)
        if (m.IsFrame()) out.push_back(m.bytes);
    return out;
}

std::vector<std::string> Device::ReceivedLines() const {
    std::lock_guard<std::mutex> g(recordLock_);
    std::vector<std::string> out;
    for (const auto& m : received_)
        if (!m.IsFrame()) out.push_back(m.Text());
    return out;
}

void Device::ClearReceived() {
    std::lock_guard<std::mutex> g(recordLock_);
    receivedBytes_.clear();
    received_.clear();
}

bool Device::WaitForMessages(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> g(recordLock_);
    // Returns false if fewer than count messages were recorded within limit.
    return recordCv_.wait_for(g, limit, [&] { return received_.size() >= count; });
}

bool Device::WaitForBytes(size_t count, std::chrono::milliseconds limit) const {
    return WaitForReceived([count](const Bytes& got) { return got.size() >= count; }, limit);
}

bool Device::WaitForReceived(const std::function<bool(const Bytes&)>& done, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> g(recordLock_);
    return recordCv_.wait_for(g, limit, [&] { return done(receivedBytes_); });
}

// The base ignores raw chunks, answers nothing and has no follow-up, so a device without a model
// stays silent.
void Device::OnBytes(std::span<const uint8_t>) {}

std::vector<Bytes> Device::OnFrame(const Message&) { return {}; }

std::vector<Bytes> Device::OnLine(const Message&) { return {}; }

void Device::OnAnswered(const Message&, bool) {}

Bytes Device::MakeRefusal(const Message& request, uint8_t code) {
    const uint16_t a = request.Address();
    // Address little-endian, then the code: address 0x1234 with code 5 gives the payload 34 12 05.
    const uint8_t payload[] = {static_cast<uint8_t>(a & 0xFF), static_cast<uint8_t>(a >> 8), code};
    return MakeFrame(request.Cmd(), payload);
}

bool Device::Pause(uint32_t ms) {
    std::unique_lock<std::mutex> g(sleepLock_);
    // The predicate makes wait_for return true only when stopping_ became true; Stop sets it under
    // sleepLock_, so a sleeper cannot miss the change.
    return !sleepCv_.wait_for(g, z5::Scaled(ms), [this] { return stopping_.load(); });
}

bool Device::AwaitNextMessage(uint32_t ms) {
    // The read being answered already holds a later message.
    if (messagesBehind_ > 0) return true;
    int master;
    {
        std::lock_guard<std::mutex> io(io_);
        master = master_;
    }
    const auto limit = std::chrono::steady_clock::now() + z5::Scaled(ms);
    while (!stopping_.load() && std::chrono::steady_clock::now() < limit) {
        pollfd fds[2] = {{master, POLLIN, 0}, {wake_, POLLIN, 0}};
        // Polls in 10 ms steps so the limit and stopping_ are rechecked; a readable eventfd means
        // Stop was called.
        if (::poll(fds, 2, 10) > 0 && (fds[0].revents & POLLIN)) return true;
        if (fds[1].revents & POLLIN) return false;
    }
    // Reaching the limit counts as true unless the device is stopping.
    return !stopping_.load();
}

bool Device::Open() {
    // Refused on the device's own thread, which Stop could not join, and while plugged.
    if (OnOwnThread() || plugged_.load()) return false;
    Stop();  // joins a thread left by an unplug from inside it
    int master = -1, slave = -1;
    char name[PATH_MAX] = {};
    termios raw{};
    cfmakeraw(&raw);
    // Raw from the start, so nothing is echoed or cooked before the library opens it.
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) return false;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Non-blocking master, so Write can wait for room with poll while rechecking stopping_, and a
    // read after a spurious wake returns at once.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The eventfd is made once and kept across plugs.
    int wake = wake_ >= 0 ? wake_ : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(master);
        ::close(slave);
        return false;
    }
    // io_ is taken before state_, the same order for every path that takes both.
    std::lock_guard<std::mutex> io(io_);
    // The slave stays open here too: a master whose slave is closed reads as hung up,
    // and the library opens and closes the slave as it pleases.
    master_ = master;
    slaveFd_ = slave;
    wake_ = wake;
    std::lock_guard<std::mutex> g(state_);
    slave_ = name;
    return true;
}

void Device::Start(Bus* bus, std::string tty) {
    {
        std::lock_guard<std::mutex> g(state_);
        tty_ = std::move(tty);
    }
    bus_.store(bus);
    // Both flags are set before the thread exists, so Run's loop runs and its first replies are
    // not refused by Write.
    stopping_.store(false);
    plugged_.store(true);
    worker_ = std::thread([this] { Run(); });
}

bool Device::OnOwnThread() const { return tRunning == this; }

void Device::Stop() {
    StopLink();
    // With no bus, a later RequestUnplug falls back to Stop, and Write fails from here on because
    // plugged_ is false.
    bus_.store(nullptr);
    plugged_.store(false);
    {
        std::lock_guard<std::mutex> g(sleepLock_);
        stopping_.store(true);
    }
    sleepCv_.notify_all();
    if (wake_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    if (OnOwnThread()) {
        // Unplugged by its own fault: hang the line up now; the thread ends when the
        // handler returns and is joined by whoever stops the device next.
        std::lock_guard<std::mutex> io(io_);
        CloseLine();
        return;
    }
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> io(io_);
    CloseLine();
    // Reading an eventfd resets its counter, so the next Start's polls do not see this wake.
    if (wake_ >= 0) {
        uint64_t v;
        (void)!::read(wake_, &v, sizeof v);
    }
}

void Device::CloseLine() {
    if (master_ >= 0) ::close(master_);
    if (slaveFd_ >= 0) ::close(slaveFd_);
    master_ = slaveFd_ = -1;
}

void Device::Run() {
    tRunning = this;
    int master;
    {
        std::lock_guard<std::mutex> io(io_);
        // Copied once; Stop closes it only after joining this thread, or on this thread, after
        // which the stopping_ checks end the loop.
        master = master_;
    }
    uint8_t buf[4096];
    while (!stopping_.load()) {
        pollfd fds[2] = {{master, POLLIN, 0}, {wake_, POLLIN, 0}};
        // Waits indefinitely: only data or the eventfd wakes it.
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno != EINTR) break;
        if (stopping_.load() || (fds[1].revents & POLLIN)) break;
        if (!(fds[0].revents & POLLIN)) {
            // Other events, such as a hang-up, make poll return at once every time, hence the
            // short sleep.
            if (fds[0].revents) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no busy loop
            continue;
        }
        ssize_t got = ::read(master, buf, sizeof buf);
        // A spurious wake on the non-blocking master reads nothing and is ignored.
        if (got <= 0) continue;
        std::span<const uint8_t> bytes(buf, static_cast<size_t>(got));
        // The mode is reloaded per chunk, so SetReceive takes effect from the next read.
        splitter_.SetMode(receive_.load());
        auto messages = splitter_.Feed(bytes);
        {
            std::lock_guard<std::mutex> g(recordLock_);
            // Recorded before any handler runs, so a test wait sees the request before the reply
            // goes out.
            receivedBytes_.insert(receivedBytes_.end(), bytes.begin(), bytes.end());
            received_.insert(received_.end(), messages.begin(), messages.end());
        }
        recordCv_.notify_all();
        try {
            OnBytes(bytes);
        } catch (...) {
            std::fprintf(stderr, "z5sim: %s: byte handler failed\n", serial_.c_str());
        }
        for (size_t i = 0; i < messages.size(); ++i) {
            const Message& m = messages[i];
            if (stopping_.load()) break;
            // For a read that held three messages this is 2, 1 and then 0, telling
            // AwaitNextMessage whether a later message has already come.
            messagesBehind_ = messages.size() - i - 1;
            try {
                OnAnswered(m, Handle(m));
            } catch (const std::exception& e) {
                // A model's failure drops that one answer; the device stays plugged.
                std::fprintf(stderr, "z5sim: %s: %s\n", serial_.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "z5sim: %s: answer failed\n", serial_.c_str());
            }
        }
    }
}

std::optional<Fault> Device::TakeFault(const Message& message) {
    std::lock_guard<std::mutex> g(state_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // onCommand -1 matches any message; otherwise only frames with that CMD match, and lines
        // never do.
        if (it->onCommand >= 0 && (!message.IsFrame() || message.Cmd() != it->onCommand)) continue;
        // The first matching fault with skips left uses one up and lets this message through, and
        // no later fault is tried; with Skip(2) the third matching message takes the fault.
        if (it->skip > 0) {
            --it->skip;
            return std::nullopt;
        }
        Fault f = *it;
        faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

bool Device::Handle(const Message& message) {
    std::optional<Fault> fault = TakeFault(message);
    Hook hook;
    {
        std::lock_guard<std::mutex> g(state_);
        // Copied under state_ and called outside it, so a hook may call PushFault or SetHook,
        // which take state_ themselves.
        hook = hook_;
    }
    std::vector<Bytes> replies;
    if (!hook || !hook(*this, message, replies)) replies = message.IsFrame() ? OnFrame(message) : OnLine(message);

    auto joined = [&] {
        Bytes all;
        for (const auto& r : replies) all.insert(all.end(), r.begin(), r.end());
        return all;
    };
    if (!fault) {
        // Write failures are not reported; the result tells only whether there were replies to
        // send.
        for (const auto& r : replies) Write(r);
        return !replies.empty();
    }
    switch (fault->kind) {
        case Fault::Kind::NoAnswer:
            return false;
        case Fault::Kind::WrongCommand:
            // Byte 2 of the first reply is what this fault replaces as the CMD; replies shorter
            // than 3 bytes go out unchanged.
            if (!replies.empty() && replies[0].size() > 2) replies[0][2] = fault->value;
            break;
        case Fault::Kind::Refuse:
            Write(MakeRefusal(message, fault->value));
            return false;
        case Fault::Kind::Split: {
            Bytes all = joined();
            // splitAt 0 means half: a 9-byte reply goes as 4 bytes, the gap, then 5.
            size_t first = std::min(fault->splitAt ? fault->splitAt : all.size() / 2, all.size());
            Write(std::span<const uint8_t>(all.data(), first));
            // An unplug during the gap drops the rest.
            if (!Pause(fault->ms)) return false;
            Write(std::span<const uint8_t>(all.data() + first, all.size() - first));
            return !all.empty();
        }
        case Fault::Kind::Late:
            // Waits up to 10000 protocol ms for a later message, then the delay.
            if (fault->afterNext && !AwaitNextMessage(10000)) return false;
            if (!Pause(fault->ms)) return false;
            break;
        case Fault::Kind::Unsolicited:
            if (fault->ms == 0) {
                // In the same write as the reply.
                Bytes all = fault->bytes;
                const Bytes reply = joined();
                all.insert(all.end(), reply.begin(), reply.end());
                Write(all);
                return !replies.empty();
            }
            Write(fault->bytes);
            if (!Pause(fault->ms)) return false;
            break;
        case Fault::Kind::Unplug: {
            Bytes all = joined();
            // With splitAt 0 nothing of the reply goes out before the unplug.
            Write(std::span<const uint8_t>(all.data(), std::min(fault->splitAt, all.size())));
            // On the device thread this ends in Stop's own-thread branch: the line hangs up at
            // once and the thread ends after Handle returns.
            RequestUnplug();
            return false;
        }
    }
    for (const auto& r : replies) Write(r);
    return !replies.empty();
}

void Device::RequestUnplug() {
    // bus_ is null before Start and after Stop.
    if (Bus* bus = bus_.load()) {
        bus->Unplug(*this);
    } else {
        Stop();
    }
}

bool Device::Write(std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> io(io_);
    // Fails before Open, after Stop, and after an unplug.
    if (master_ < 0 || !plugged_.load()) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means the pseudo-terminal buffer is full; a zero-byte write is handled the same
        // way.
        if (n < 0 && errno != EAGAIN) return false;
        if (stopping_.load()) return false;
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 10);  // the library is not reading: wait for room
    }
    return true;
}

}  // namespace z5sim
