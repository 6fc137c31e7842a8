/*
 * Simulates the data logger's side of the frame protocol: every request passes through OnFrame,
 * which takes lock_ and dispatches on the command byte. Text commands answer from the version,
 * latest, directory and file state that the setters fill. Firmware frames go to Update, which
 * builds up firmware_ over a start, any number of blocks and a finish. A block or finish is
 * refused until a start has been taken. Tests read the result back with GetFirmware and clear it
 * with ResetFirmware.
 */
#include "z5sim_datalogger.h"

#include <algorithm>

namespace z5sim {
namespace {

constexpr uint8_t kCmdReady = 'P';
constexpr uint8_t kCmdStop = 'S';
constexpr uint8_t kCmdVersion = 'W';
constexpr uint8_t kCmdLatest = 'X';
constexpr uint8_t kCmdDirectory = 'T';
constexpr uint8_t kCmdHeader = 'U';
constexpr uint8_t kCmdDownload = 'V';
constexpr uint8_t kReplyDone = 'Q';
constexpr uint8_t kUpdateStart = 0x21;
constexpr uint8_t kUpdateBlock = 0x22;
constexpr uint8_t kUpdateFinish = 0x23;
constexpr uint8_t kUpdateAck = 0x28;
constexpr size_t kNameBytes = 8;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Little-endian read of n bytes from at, which the caller keeps inside b; bytes 34 12 give 0x1234.
uint32_t LE(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// Every field gets a trailing TAB, the last one too: {"a","b"} gives "a\tb\t", and no fields give
// "".
std::string Row(const std::vector<std::string>& fields) {
    std::string s;
    for (const auto& f : fields) s += f + "\t";
    return s;
}

}  // namespace

DataLogger::DataLogger(std::string description, std::string serial)
    : Device(std::move(description), std::move(serial)) {}

void DataLogger::SetVersion(std::string text) {
    std::lock_guard<std::mutex> g(lock_);
    version_ = std::move(text);
}

void DataLogger::SetLatest(std::string text) {
    std::lock_guard<std::mutex> g(lock_);
    latest_ = std::move(text);
}

void DataLogger::SetFiles(std::vector<File> files) {
    std::lock_guard<std::mutex> g(lock_);
    files_ = std::move(files);
}

void DataLogger::SetDirectoryText(std::string text) {
    std::lock_guard<std::mutex> g(lock_);
    directory_ = std::move(text);
}

DataLogger::Firmware DataLogger::GetFirmware() const {
    std::lock_guard<std::mutex> g(lock_);
    return firmware_;
}

void DataLogger::ResetFirmware() {
    std::lock_guard<std::mutex> g(lock_);
    firmware_ = {};
}

std::string DataLogger::HeaderText(const Header& h) {
    std::string s = h.line1 + "\r\n" + h.line2 + "\r\n";
    // Type, type digit and channel count are each written as the single character '0'+value, so 3
    // channels give '3'.
    s += static_cast<char>('0' + h.type);
    s += "\t";
    if (h.type == 0 || h.type == 3) {
        s += h.typeNumber + "\t";
        s += static_cast<char>('0' + h.typeDigit);
        s += "\t";
    }
    s += static_cast<char>('0' + h.text1.size());
    s += "\r\n";
    s += Row(h.text1) + "\r\n" + Row(h.text2) + "\r\n" + Row(h.units) + "\r\n";
    // Each channel's pair becomes two TAB-ended fields, and all pairs share one line.
    for (const auto& [a, b] : h.values) s += a + "\t" + b + "\t";
    return s + "\r\n";
}

std::string DataLogger::DownloadText(const File& f) {
    // Before the first line feed the logger's echo, which the reader ignores.
    std::string s = "V\r\n" + f.startTime + "\r\n";
    s += static_cast<char>('0' + f.timeMode);
    s += "\t" + f.interval + "\t$\r\n";
    // Time modes 0 and 3 have no time field; in mode 1 a line reads "time\tv1\tv2\t\r\n".
    const bool timed = f.timeMode != 0 && f.timeMode != 3;
    for (const auto& line : f.lines) {
        if (timed) s += line.time + "\t";
        s += Row(line.values) + "\r\n";
    }
    return s;
}

// One "name(size)" line per file in list order, e.g. "ABC(512)\r\n"; no files give "".
std::string DataLogger::DirectoryText(const std::vector<File>& files) {
    std::string s;
    for (const auto& f : files) s += f.name + "(" + std::to_string(f.size) + ")\r\n";
    return s;
}

// Reflected CRC-32 with polynomial 0xEDB88320 and all-ones start and final xor; 0u-(crc&1) is all
// ones only when the low bit is set, so the polynomial is xored only then.
uint32_t DataLogger::Crc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// Overrides the framework's refusal frame: the request's address low byte first, then the code, so
// address 0xFFFE with code 4 gives FE FF 04.
Bytes DataLogger::MakeRefusal(const Message& request, uint8_t code) {
    const uint16_t a = request.Address();
    const uint8_t payload[] = {static_cast<uint8_t>(a & 0xFF), static_cast<uint8_t>(a >> 8), code};
    return MakeFrame(kRefusal, payload);
}

Bytes DataLogger::Ack(const Message& request) const {
    const uint16_t a = request.Address();
    const uint8_t payload[] = {static_cast<uint8_t>(a & 0xFF), static_cast<uint8_t>(a >> 8)};
    return MakeFrame(kUpdateAck, payload);
}

// The name is payload bytes 2 to 9, cut at its first zero byte. It is matched against the first 8
// characters of each file name, and the first match wins. Returns nullptr for a payload shorter
// than 10 bytes or when no file matches.
const DataLogger::File* DataLogger::FindFile(const Message& request) const {
    const Bytes p = request.Payload();
    if (p.size() < 2 + kNameBytes) return nullptr;
    std::string name(p.begin() + 2, p.begin() + 2 + kNameBytes);
    name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
    for (const auto& f : files_)
        if (f.name.substr(0, kNameBytes) == name) return &f;
    return nullptr;
}

// The lock is held through the whole dispatch, which FindFile and Update rely on. done holds
// 0xFFFE low byte first. An empty vector sends no answer.
std::vector<Bytes> DataLogger::OnFrame(const Message& request) {
    std::lock_guard<std::mutex> g(lock_);
    const uint8_t done[] = {0xFE, 0xFF};
    switch (request.Cmd()) {
        case kCmdReady:
        case kCmdStop:
            return {MakeFrame(kReplyDone, done)};
        case kCmdVersion:
            return {Text("V" + version_ + "\r")};
        case kCmdLatest:
            return {Text(latest_)};
        case kCmdDirectory:
            // A set directory text replaces the built one; an empty one means the listing is built
            // from files_.
            return {Text(directory_.empty() ? DirectoryText(files_) : directory_)};
        case kCmdHeader:
            if (const File* f = FindFile(request)) return {Text(f->header)};
            return {};
        case kCmdDownload:
            if (const File* f = FindFile(request)) return {Text(DownloadText(*f))};
            return {};
        case kUpdateStart:
        case kUpdateBlock:
        case kUpdateFinish:
            return Update(request);
        default:
            return {};
    }
}

std::vector<Bytes> DataLogger::Update(const Message& request) {
    const Bytes p = request.Payload();
    switch (request.Cmd()) {
        case kUpdateStart: {
            // Start payload: address, version, part index, part count, size (4 bytes), device
            // class, then a count n at byte 12 followed by n two-byte entries. The length must be
            // exactly 13+2n, so n=2 needs 17 bytes.
            if (p.size() < 13 || p.size() != 13 + 2 * static_cast<size_t>(p[12]))
                return {Refuse(request, kErrorNotAccepted)};
            Firmware fw;
            fw.started = true;
            fw.startFrame = request.bytes;
            fw.address = static_cast<uint16_t>(LE(p, 0, 2));
            fw.version = static_cast<uint16_t>(LE(p, 2, 2));
            fw.partIndex = p[4];
            fw.partCount = p[5];
            fw.size = LE(p, 6, 4);
            fw.deviceClass = static_cast<uint16_t>(LE(p, 10, 2));
            // Only the first byte of each two-byte entry is kept.
            for (size_t i = 0; i < p[12]; ++i) fw.hardware.push_back(p[13 + 2 * i]);
            // This is checked before firmware_ is replaced, so a refused start keeps the earlier
            // state, while an accepted one discards all earlier blocks.
            if (fw.size > kImageSize) return {Refuse(request, kErrorDoesNotFit)};
            // Zero-filled to the announced size, so blocks may come in any order and gaps count as
            // zeros in the CRC.
            fw.image.assign(fw.size, 0);
            firmware_ = std::move(fw);
            return {Ack(request)};
        }
        case kUpdateBlock: {
            if (!firmware_.started || p.size() < 6) return {Refuse(request, kErrorBlock)};
            const uint32_t offset = LE(p, 2, 4);
            const size_t k = p.size() - 6;
            // Testing k against size-offset only after offset<=size cannot wrap. With size 100 and
            // offset 96, 4 bytes are taken and 5 are refused.
            if (offset > firmware_.size || k > firmware_.size - offset) return {Refuse(request, kErrorBlock)};
            std::copy(p.begin() + 6, p.end(), firmware_.image.begin() + offset);
            firmware_.blockOffsets.push_back(offset);
            firmware_.blockLengths.push_back(k);
            return {Ack(request)};
        }
        default: {  // finish
            // The check value is payload bytes 2 to 5, compared with the CRC-32 of the whole
            // image. finished is set even when that CRC differs.
            if (!firmware_.started || p.size() != 6) return {Refuse(request, kErrorCheck)};
            firmware_.finished = true;
            firmware_.checkValue = LE(p, 2, 4);
            firmware_.crcMatched = Crc32(firmware_.image) == firmware_.checkValue;
            return {firmware_.crcMatched ? Ack(request) : Refuse(request, kErrorCheck)};
        }
    }
}

}  // namespace z5sim
