// z5sim: plugs simulated devices into a sysfs-shaped folder and keeps them until
// told to unplug them or stopped.
//
//   z5sim [--folder DIR] DEVICE...      DEVICE = KIND:SERIAL or KIND:DESCRIPTION:SERIAL
//
// Prints "ZELTO5_SYSFS_ROOT=<folder>" and one "plugged" line per device, then reads
// commands from standard input (Help() lists them). At the end of its input it
// keeps its devices until a signal.
// SIGINT and SIGTERM unplug everything and end it cleanly; so does "quit".
// Without --folder a temporary folder is made and removed at the end.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "z5sim_bus.h"
#include "z5sim_kinds.h"

namespace {

struct Spec {
    std::string kind, description, serial;
};

// KIND:SERIAL or KIND:DESCRIPTION:SERIAL (the description may hold colons).
std::optional<Spec> ParseDevice(const std::string& text) {
    auto first = text.find(':');
    auto last = text.rfind(':');
    if (first == std::string::npos || first == 0 || last + 1 >= text.size()) return std::nullopt;
    return Spec{text.substr(0, first), last > first ? text.substr(first + 1, last - first - 1) : "",
                text.substr(last + 1)};
}

void Help(std::ostream& out) {
    out << "usage: z5sim [--folder DIR] KIND[:DESCRIPTION]:SERIAL...\n"
           "Plugs simulated devices into a sysfs-shaped folder (a temporary one without\n"
           "--folder) and prints ZELTO5_SYSFS_ROOT=<folder>: set that variable for a\n"
           "client to find the devices. Then one \"plugged SERIAL TTY NODE DESCRIPTION\"\n"
           "line per device.\n"
           "kinds:";
    for (const auto& k : z5sim::Kinds()) out << ' ' << k.name;
    out << "\ncommands on standard input:\n"
           "  plug KIND[:DESCRIPTION]:SERIAL  plug a device; one unplugged before under that\n"
           "                                  serial, kind and description comes back as it was\n"
           "  unplug SERIAL                   unplug a device\n"
           "  unplug                          unplug all devices\n"
           "  list                            the plugged devices, or \"no devices\"\n"
           "  quit                            unplug all and end\n"
           "At the end of its input it keeps the devices until SIGINT or SIGTERM.\n";
}

int Usage() {
    Help(std::cerr);
    return 2;
}

void Say(const std::string& line) {
    std::cout << line << '\n';
    std::cout.flush();
}

std::string PluggedLine(const z5sim::Device& d) {
    return "plugged " + d.Serial() + ' ' + d.Tty() + ' ' + d.SlaveNode() + ' ' + d.Description();
}

void List(const z5sim::Bus& bus) {
    for (const auto& d : bus.Devices()) Say(PluggedLine(*d));
}

// Every device made, by serial, so that plugging a serial again brings back the
// device unplugged before (with its state, e.g. the firmware an update left).
struct Made {
    std::string kind;
    std::shared_ptr<z5sim::Device> device;
};
using Devices = std::map<std::string, Made>;

// Plugs the device TEXT names: the one made before under its serial when kind and
// description match, a new one otherwise.
struct Plugged {
    enum { Done, BadDevice, Refused } outcome;
    std::string line;  // the "plugged" line, or what went wrong
};
Plugged Plug(z5sim::Bus& bus, Devices& made, const std::string& text) {
    auto spec = ParseDevice(text);
    if (!spec) return {Plugged::BadDevice, "bad device \"" + text + "\""};
    const auto& kinds = z5sim::Kinds();
    auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const z5sim::Kind& k) { return k.name == spec->kind; });
    if (kind == kinds.end()) return {Plugged::BadDevice, "unknown kind " + spec->kind};
    const std::string description = spec->description.empty() ? kind->description : spec->description;
    auto old = made.find(spec->serial);
    auto device = old != made.end() && old->second.kind == spec->kind && old->second.device->Description() == description
                      ? old->second.device
                      : kind->make(description, spec->serial);
    if (bus.Find(spec->serial) || !bus.Plug(device)) return {Plugged::Refused, "cannot plug " + spec->serial};
    made[spec->serial] = Made{spec->kind, device};
    return {Plugged::Done, PluggedLine(*device)};
}

// Runs one command line; false ends the program.
bool Command(z5sim::Bus& bus, Devices& made, const std::string& line) {
    std::istringstream in(line);
    std::string word, rest;
    in >> word >> std::ws;
    std::getline(in, rest);
    rest.erase(rest.find_last_not_of(" \t\r") + 1);
    if (word.empty()) return true;
    if (word == "quit") return false;
    if (word == "list") {
        if (bus.Devices().empty()) Say("no devices");
        List(bus);
    } else if (word == "plug") {
        Say(Plug(bus, made, rest).line);
    } else if (word == "unplug" && rest.empty()) {
        bus.UnplugAll();
        Say("unplugged all");
    } else if (word == "unplug") {
        Say((bus.Unplug(rest) ? "unplugged " : "unknown ") + rest);
    } else {
        Say("unknown command " + word);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::vector<std::string> devices;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else if (a == "--help" || a == "-h") {
            Help(std::cout);
            return 0;
        } else if (ParseDevice(a)) {
            devices.push_back(a);
        } else {
            std::cerr << "z5sim: bad device \"" << a << "\"\n";
            return Usage();
        }
    }

    // Signals are taken through a descriptor; block them before any thread exists.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int sigfd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (sigfd < 0) {
        std::perror("z5sim: signalfd");
        return 1;
    }

    try {
        std::unique_ptr<z5sim::Bus> bus = folder.empty() ? std::make_unique<z5sim::Bus>()
                                                         : std::make_unique<z5sim::Bus>(folder);
        Devices made;
        for (const auto& text : devices) {
            auto plugged = Plug(*bus, made, text);
            if (plugged.outcome == Plugged::Done) continue;
            std::cerr << "z5sim: " << plugged.line << '\n';
            return plugged.outcome == Plugged::BadDevice ? Usage() : 1;
        }
        Say("ZELTO5_SYSFS_ROOT=" + bus->Root().string());
        List(*bus);

        bool input = true;
        std::string pending;
        for (;;) {
            pollfd fds[2] = {{sigfd, POLLIN, 0}, {input ? STDIN_FILENO : -1, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[0].revents & POLLIN) break;
            if (!(fds[1].revents & (POLLIN | POLLHUP))) continue;
            char buf[512];
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                input = false;  // no more commands: keep the devices until a signal
                continue;
            }
            pending.append(buf, static_cast<size_t>(n));
            bool go = true;
            for (size_t eol; go && (eol = pending.find('\n')) != std::string::npos;) {
                go = Command(*bus, made, pending.substr(0, eol));
                pending.erase(0, eol + 1);
            }
            if (!go) break;
        }
        bus.reset();
        Say("stopped");
    } catch (const std::exception& e) {
        std::cerr << "z5sim: " << e.what() << '\n';
        return 1;
    }
    close(sigfd);
    return 0;
}
