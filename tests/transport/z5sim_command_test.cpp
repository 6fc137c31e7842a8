// The z5sim command: devices named on its command line or plugged on its input
// appear in the listing; "unplug" makes their handles fail and "plug" brings a
// device back as it was; SIGTERM ends it cleanly; --help names what it offers.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "z5d2xx.h"
#include "z5sim_kinds.h"
#include "z5sim_message.h"

extern char** environ;

namespace {

// Runs the simulator command as a child process with pipes on its standard input and output. The
// destructor kills and reaps a child that Stop has not ended.
class Command {
public:
    explicit Command(std::vector<std::string> args) {
        int in[2], out[2];
        // If a pipe cannot be made, the child is not started and Started() is false.
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        // The child closes the parent's ends, so once the parent closes its write end the child's
        // input sees end of file.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<char*> argv;
        // argv[0] is the command path itself.
        args.insert(args.begin(), Z5SIM_COMMAND);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, Z5SIM_COMMAND, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent closes the child's ends; if out[1] stayed open here, a read would never see
        // end of file after the child exits.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Command() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) close(stdin_);
        if (stdout_ >= 0) close(stdout_);
    }
    bool Started() const { return pid_ > 0; }

    // The next output line ("" after 10 s or at the end).
    std::string Line() {
        // Reads 256-byte chunks into buffer_ and hands out one line at a time. A 10 s poll
        // time-out, a read error or end of file gives "".
        for (;;) {
            auto eol = buffer_.find('\n');
            if (eol != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                return line;
            }
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return "";
            char buf[256];
            ssize_t n = read(stdout_, buf, sizeof buf);
            if (n <= 0) return "";
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    void Say(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ(write(stdin_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    // The folder of the first line, exported for the listing ("" without one).
    std::string Root() {
        // The first line must be ZELTO5_SYSFS_ROOT=<folder>. The variable is also set in this
        // process, so the d2xx listing looks in the simulator's folder.
        const std::string line = Line(), prefix = "ZELTO5_SYSFS_ROOT=";
        if (line.rfind(prefix, 0) != 0) return "";
        setenv("ZELTO5_SYSFS_ROOT", line.c_str() + prefix.size(), 1);
        return line.substr(prefix.size());
    }
    // Exit status after a signal (-1 when it did not end normally).
    int Stop(int sig) {
        // Stop(0) sends no signal, since signal 0 only checks the process, and then waits for the
        // child to end by itself, as --help and bad arguments do. pid_ becomes -1 so the
        // destructor leaves the process alone.
        kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::string buffer_;
};

// The listing's description at an index ("" when it fails).
std::string Description(uint32_t index) {
    char text[d2xx::kListTextSize];
    return d2xx::DescriptionByIndex(index, text, sizeof text) == d2xx::kOk ? text : "";
}

TEST(Z5simCommand, PlugsListsUnplugsAndStops) {
    // Two devices: an echo with its own description and a silent one that takes its kind's
    // description.
    Command sim({"echo:Zelto5 Test Port:CMD123", "silent:CMD456"});
    ASSERT_TRUE(sim.Started());
    const std::string folder = sim.Root();
    ASSERT_FALSE(folder.empty());
    // Devices get ttyUSB numbers in the order they are named.
    EXPECT_EQ(sim.Line().rfind("plugged CMD123 ttyUSB0 /dev/pts/", 0), 0u);
    EXPECT_EQ(sim.Line().rfind("plugged CMD456 ttyUSB1", 0), 0u);

    uint32_t count = 0;
    ASSERT_EQ(d2xx::DeviceCount(&count), d2xx::kOk);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(Description(0), "Zelto5 Test Port");
    char text[d2xx::kListTextSize];
    ASSERT_EQ(d2xx::SerialNumberByIndex(0, text, sizeof text), d2xx::kOk);
    EXPECT_STREQ(text, "CMD123");
    EXPECT_EQ(Description(1), "Zelto5 Silent");  // the kind's own description

    d2xx::Handle h = nullptr;
    ASSERT_EQ(d2xx::OpenBySerialNumber("CMD123", &h), d2xx::kOk);
    // Long time-outs, so the reply from the other process is not missed on a slow machine.
    ASSERT_EQ(d2xx::SetTimeouts(h, 20000, 20000), d2xx::kOk);
    const uint8_t frame[] = {0x7D, 0x01, 0x57, 0x7E};
    uint8_t back[4] = {};
    uint32_t n = 0;
    ASSERT_EQ(d2xx::Write(h, frame, 4, &n), d2xx::kOk);
    ASSERT_EQ(d2xx::Read(h, back, 4, &n), d2xx::kOk);
    EXPECT_EQ(n, 4u);  // the echo device answers across processes
    EXPECT_EQ(back[2], 0x57);

    sim.Say("unplug CMD123");
    EXPECT_EQ(sim.Line(), "unplugged CMD123");
    // The handle opened before the unplug now fails on each call, and the listing counts one
    // device.
    EXPECT_NE(d2xx::GetModemStatus(h, &n), d2xx::kOk);
    EXPECT_NE(d2xx::Write(h, frame, 4, &n), d2xx::kOk);
    EXPECT_NE(d2xx::Read(h, back, 4, &n), d2xx::kOk);
    ASSERT_EQ(d2xx::DeviceCount(&count), d2xx::kOk);
    EXPECT_EQ(count, 1u);
    d2xx::Close(h);

    // An unknown serial is reported and nothing is unplugged.
    sim.Say("unplug NOPE");
    EXPECT_EQ(sim.Line(), "unknown NOPE");
    sim.Say("list");
    EXPECT_EQ(sim.Line().rfind("plugged CMD456 ttyUSB1", 0), 0u);
    // unplug without a serial removes every device.
    sim.Say("unplug");
    EXPECT_EQ(sim.Line(), "unplugged all");
    sim.Say("list");
    EXPECT_EQ(sim.Line(), "no devices");
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    // After SIGTERM the command exits with status 0 and removes the folder it exported.
    EXPECT_FALSE(std::filesystem::exists(folder));  // its own folder is removed
}

// Writes a frame to the device with this serial and reads a reply of `size` bytes.
z5sim::Bytes Exchange(const std::string& serial, const z5sim::Bytes& frame, size_t size) {
    d2xx::Handle h = nullptr;
    if (d2xx::OpenBySerialNumber(serial.c_str(), &h) != d2xx::kOk) return {};
    d2xx::SetTimeouts(h, 20000, 20000);
    z5sim::Bytes reply(size);
    uint32_t n = 0;
    if (d2xx::Write(h, frame.data(), static_cast<uint32_t>(frame.size()), &n) != d2xx::kOk ||
        d2xx::Read(h, reply.data(), static_cast<uint32_t>(size), &n) != d2xx::kOk)
        n = 0;
    d2xx::Close(h);
    reply.resize(n);
    return reply;
}

TEST(Z5simCommand, PlugsOnItsInputAndBringsADeviceBackAsItWas) {
    // Started without devices; all of them are plugged through its input.
    Command sim({});
    ASSERT_TRUE(sim.Started());
    const std::filesystem::path folder = sim.Root();
    ASSERT_FALSE(folder.empty());

    sim.Say("plug radiomaster:RM1");
    EXPECT_EQ(sim.Line().rfind("plugged RM1 ttyUSB0 /dev/pts/", 0), 0u);
    sim.Say("plug echo:Zelto5 Test Port:E1");  // the same forms as the arguments
    EXPECT_EQ(sim.Line().rfind("plugged E1 ttyUSB1 ", 0), 0u);
    // The exported folder holds a tty entry for each plugged device.
    EXPECT_TRUE(std::filesystem::exists(folder / "class" / "tty" / "ttyUSB1" / "uevent"));
    uint32_t count = 0;
    ASSERT_EQ(d2xx::DeviceCount(&count), d2xx::kOk);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Description(1), "Zelto5 Test Port");
    sim.Say("list");
    EXPECT_EQ(sim.Line().rfind("plugged RM1 ttyUSB0 ", 0), 0u);
    EXPECT_EQ(sim.Line().rfind("plugged E1 ttyUSB1 ", 0), 0u);

    // Parameter 1 (the firmware version) written, then the device reconnected:
    // it comes back with the value, as a device does after an update.
    const uint8_t read1[] = {0x00, 0x00, 0x01}, write1[] = {0x00, 0x00, 0x01, 0x05, 0x03};
    // A read of parameter 1 with a 9-byte reply, a write with a 7-byte reply, and a second read
    // that must differ from the first.
    const z5sim::Bytes before = Exchange("RM1", z5sim::MakeFrame(0x12, read1), 9);
    ASSERT_EQ(Exchange("RM1", z5sim::MakeFrame(0x11, write1), 7).size(), 7u);
    const z5sim::Bytes written = Exchange("RM1", z5sim::MakeFrame(0x12, read1), 9);
    ASSERT_EQ(written.size(), 9u);
    ASSERT_NE(written, before);
    sim.Say("unplug RM1");
    EXPECT_EQ(sim.Line(), "unplugged RM1");
    sim.Say("plug radiomaster:RM1");
    EXPECT_EQ(sim.Line().rfind("plugged RM1 ttyUSB0 ", 0), 0u);
    // After unplug and plug, the same serial answers with the written value.
    EXPECT_EQ(Exchange("RM1", z5sim::MakeFrame(0x12, read1), 9), written);

    const struct {
        const char* command;
        const char* answer;
    } refusals[] = {
        {"plug radiomaster:RM1", "cannot plug RM1"},  // plugged already
        {"plug xray:E1", "cannot plug E1"},           // that serial is plugged
        {"plug nokind:X1", "unknown kind nokind"},
        {"plug X1", "bad device \"X1\""},
        {"plug xray:", "bad device \"xray:\""},
        {"plug", "bad device \"\""},
    };
    // Each refusal answers with one line and leaves both devices in place.
    for (const auto& r : refusals) {
        sim.Say(r.command);
        EXPECT_EQ(sim.Line(), r.answer) << r.command;
    }
    ASSERT_EQ(d2xx::DeviceCount(&count), d2xx::kOk);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

TEST(Z5simCommand, HelpNamesKindsCommandsAndTheVariable) {
    Command sim({"--help"});
    ASSERT_TRUE(sim.Started());
    std::string help;
    // Collects lines until an empty one, which Line returns at end of file or after 10 s.
    for (std::string line; !(line = sim.Line()).empty();) help += line + "\n";
    EXPECT_EQ(sim.Stop(0), 0);
    std::vector<std::string> named = {"ZELTO5_SYSFS_ROOT", "--folder", "plug KIND[:DESCRIPTION]:SERIAL",
                                      "unplug SERIAL", "list", "quit"};
    // Kind names are looked for with a leading blank, so a kind name inside another word does not
    // count.
    for (const auto& k : z5sim::Kinds()) named.push_back(" " + k.name);
    for (const auto& n : named) EXPECT_NE(help.find(n), std::string::npos) << n << " not in:\n" << help;
}

TEST(Z5simCommand, RefusesBadArguments) {
    Command sim({"nokind:X1"});
    ASSERT_TRUE(sim.Started());
    // An unknown kind in the arguments: no line is printed and the command exits with status 2.
    EXPECT_EQ(sim.Line(), "");
    EXPECT_EQ(sim.Stop(0), 2);
}

}  // namespace
