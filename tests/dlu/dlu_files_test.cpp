// The logger's file list, headers and downloads against a simulated logger.
#include <gtest/gtest.h>

#include "dlu_support.h"
#include "z5test_wait.h"
#include "z5sim_fault.h"

using dlu_test::Bytes;
using dlu_test::Logger;
using dlu_test::Records;
using dlu_test::Request;
using dlu_test::Str;
using z5sim::DataLogger;
using z5sim::Fault;

namespace {

// Builds the frame the library is expected to send for a named request: 0x7D, a length byte fixed
// at 0x0B, the command, 0xFE 0xFF, the name's bytes and 0x7E. The fixed length equals 1 command
// byte + 2 fixed bytes + 8 name characters = 11, so it matches only eight-character names such as
// the ones used here.
Bytes NameRequest(char cmd, const std::string& name) {
    Bytes f{0x7D, 0x0B, static_cast<uint8_t>(cmd), 0xFE, 0xFF};
    for (char c : name) f.push_back(static_cast<uint8_t>(c));
    f.push_back(0x7E);
    return f;
}

// The header text is rendered from the structured Header by DataLogger::HeaderText, so the library
// parses it the same way it parses a real logger's header.
DataLogger::File MakeFile(std::string name, int32_t size, DataLogger::Header header) {
    DataLogger::File f;
    f.name = std::move(name);
    f.size = size;
    f.header = DataLogger::HeaderText(header);
    return f;
}

// Fields by position, as the records below show: first line, second line, file type, type number,
// type digit, channel texts 1, channel texts 2, units, and value pairs. The pairs are written with
// a decimal comma, so "1,5" has to come back as 1.5.
const DataLogger::Header kTwoChannels{"Lab 3", "Run A", 2, "", 0, {"T1", "U1"}, {"air", "cell"}, {"^C", "V"},
                                      {{"1,5", "-2"}, {"0,25", "100"}}};

class LoggerFiles : public Logger {
protected:
    // Runs a download of file 0 and takes its measurements.
    struct Sample {
        int64_t time;
        std::vector<int32_t> values;
        bool operator==(const Sample&) const = default;
    };
    // Starts the download of the record at `index`, waits until `lines` measurements are queued,
    // then takes them out one by one in arrival order. Each sample is prefilled with time -1 and
    // values -99, so a field the read leaves unwritten shows up in the comparison.
    std::vector<Sample> Download(Records& records, int32_t index, size_t lines, int32_t channels) {
        std::vector<Sample> out;
        EXPECT_EQ(dlu->GetDLUValues(records.data(), index), 0);
        // Waiting first means every ReadRawMeasurement below finds a queued line.
        EXPECT_TRUE(WaitForMeasurements(static_cast<int64_t>(lines)));
        for (size_t i = 0; i < lines; ++i) {
            Sample s{-1, std::vector<int32_t>(static_cast<size_t>(channels), -99)};
            EXPECT_EQ(dlu->GetSensorDLU()->ReadRawMeasurement(&s.time, channels, s.values.data()), 0);
            out.push_back(s);
        }
        return out;
    }
};

}  // namespace

// Four files cover the header variants: type 2 with two channels and value pairs, type 0 with a
// type number and digit, a zero-size file with a first line starting with a space, and type 3.
TEST_F(LoggerFiles, FileListWithEveryHeaderField) {
    // Type 0 with type number "0250" and digit 7. Record b expects 250, with the leading zero
    // dropped, and the value "1e2" read as 100.
    DataLogger::Header typed0{"Lab 3", "", 0, "0250", 7, {"A"}, {"B"}, {"mV"}, {{"1e2", "0"}}};
    DataLogger::Header typed3 = typed0;
    typed3.type = 3;
    typed3.typeNumber = "1234";
    typed3.typeDigit = 1;
    // The third file combines this header with size 0. Its record is expected to be invalid, with
    // an empty Line1, a null Line2 and no channels.
    DataLogger::Header spaced = kTwoChannels;
    spaced.line1 = " starts with a space";
    // Each name encodes a date as YYMMDD followed by two more digits. For "08031501" that is year
    // 08, month 03, day 15, so its Date must read "15.03.08".
    sim->SetFiles({MakeFile("08031501", 1234, kTwoChannels), MakeFile("08031502", 567, typed0),
                   MakeFile("09120103", 0, spaced), MakeFile("10010199", 7, typed3)});
    Records records;
    ASSERT_EQ(dlu->GetDLUFileData(records.data()), 4);

    // One directory request 'T', then one header request 'U' per file, in directory order.
    const std::vector<Bytes> expected = {Request('T'), NameRequest('U', "08031501"), NameRequest('U', "08031502"),
                                         NameRequest('U', "09120103"), NameRequest('U', "10010199")};
    EXPECT_EQ(Frames(), expected);

    const TDLUFileInfo& a = records[0];
    EXPECT_EQ(Str(a.Name), "08031501");
    EXPECT_EQ(a.Size, 1234);
    EXPECT_EQ(Str(a.Date), "15.03.08");
    EXPECT_EQ(a.Valid, 1);
    EXPECT_EQ(Str(a.Line1), "Lab 3");
    EXPECT_EQ(Str(a.Line2), "Run A");
    EXPECT_EQ(a.FileType, 2);
    EXPECT_EQ(a.TypeNumber, 0);  // not written for type 2
    EXPECT_EQ(a.TypeDigit, 0);
    ASSERT_EQ(a.ChannelCount, 2);
    EXPECT_EQ(Str(a.ChannelText1[0]), "T1");
    EXPECT_EQ(Str(a.ChannelText1[1]), "U1");
    EXPECT_EQ(Str(a.ChannelText2[0]), "air");
    EXPECT_EQ(Str(a.ChannelText2[1]), "cell");
    // The unit "^C" in the header text must come back as byte 0xB0 followed by 'C'.
    EXPECT_EQ(Str(a.ChannelUnit[0]), "\xB0""C");
    EXPECT_EQ(Str(a.ChannelUnit[1]), "V");
    EXPECT_FLOAT_EQ(a.ChannelValue1[0], 1.5f);
    EXPECT_FLOAT_EQ(a.ChannelValue2[0], -2.0f);
    EXPECT_FLOAT_EQ(a.ChannelValue1[1], 0.25f);
    EXPECT_FLOAT_EQ(a.ChannelValue2[1], 100.0f);
    EXPECT_EQ(a.ChannelText1[2], nullptr);  // only ChannelCount entries

    const TDLUFileInfo& b = records[1];
    EXPECT_EQ(b.Size, 567);
    EXPECT_EQ(b.FileType, 0);
    // "0250" is read as the number 250, not kept as text.
    EXPECT_EQ(b.TypeNumber, 250);
    EXPECT_EQ(b.TypeDigit, 7);
    EXPECT_EQ(b.ChannelCount, 1);
    EXPECT_EQ(Str(b.Line2), "");
    EXPECT_FLOAT_EQ(b.ChannelValue1[0], 100.0f);

    const TDLUFileInfo& c = records[2];
    EXPECT_EQ(Str(c.Date), "01.12.09");
    EXPECT_EQ(c.Valid, 0);
    EXPECT_EQ(Str(c.Line1), "");
    // An empty first line and an absent second line are told apart: Line1 points to an empty text
    // while Line2 stays null.
    EXPECT_EQ(c.Line2, nullptr);
    EXPECT_EQ(c.ChannelCount, 0);

    const TDLUFileInfo& d = records[3];
    EXPECT_EQ(d.Valid, 1);
    EXPECT_EQ(d.FileType, 3);
    EXPECT_EQ(d.TypeNumber, 1234);
    EXPECT_EQ(d.TypeDigit, 1);

    // The record after the last listed file stays untouched.
    EXPECT_EQ(records[4].Name, nullptr);

    // The same records again: the texts are replaced, not leaked or doubled.
    sim->SetFiles({MakeFile("08031509", 1, kTwoChannels)});
    // Filling the same records again returns only the new count and overwrites record 0 alone.
    ASSERT_EQ(dlu->GetDLUFileData(records.data()), 1);
    EXPECT_EQ(Str(records[0].Name), "08031509");
    EXPECT_EQ(Str(records[1].Name), "08031502");  // not written this time
}

// A NoAnswer fault on 'U' is pushed once, so only the first header request goes unanswered.
TEST_F(LoggerFiles, SilentHeaderMarksOnlyItsRecord) {
    sim->SetFiles({MakeFile("08031501", 1, kTwoChannels), MakeFile("08031502", 2, kTwoChannels)});
    sim->PushFault(Fault::NoAnswer().OnCommand('U'));
    Records records;
    // A failed header read keeps its entry in the count: still 2.
    ASSERT_EQ(dlu->GetDLUFileData(records.data()), 2);
    EXPECT_EQ(records[0].Valid, 0);
    EXPECT_EQ(Str(records[0].Line1), "");
    EXPECT_EQ(records[1].Valid, 1);
    EXPECT_EQ(Str(records[1].Line1), "Lab 3");
}

// Directory failures: a refusal gives -1, silence gives 0, a directory with no usable entry gives
// 0, and a size like "1-2" gives -1 after the entry before it has already been written.
TEST_F(LoggerFiles, RefusedSilentOrBrokenDirectory) {
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        std::string directory;
        int32_t result;
        const char* firstName;
    };
    const std::vector<Case> cases = {
        {"refused with code 2", {Fault::Refuse(2).OnCommand('T')}, "", -1, nullptr},
        {"silent", {Fault::NoAnswer().OnCommand('T')}, "", 0, nullptr},
        {"no entry at all", {}, std::string("\0(5)\r\n", 6), 0, nullptr},
        {"a size that is no number", {}, "08031501(12)\r\n08031502(1-2)\r\n", -1, "08031501"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->SetFiles({MakeFile("08031501", 1, kTwoChannels)});
        sim->SetDirectoryText(c.directory);
        for (const auto& f : c.faults) sim->PushFault(f);
        Records records;
        EXPECT_EQ(dlu->GetDLUFileData(records.data()), c.result);
        // Only the last case expects a name, since "08031501(12)" is parsed before the bad entry
        // stops the list.
        EXPECT_EQ(Str(records[0].Name), Str(c.firstName));
        EXPECT_EQ(records[0].Valid, 0);  // no header was read
        // In every case the directory request is the only frame, because no header is asked for
        // after a failed directory.
        EXPECT_EQ(Frames(), std::vector<Bytes>{Request('T')});
    }
}

TEST_F(LoggerFiles, DirectoryStopsAt201Entries) {
    // 201 unanswered header requests cost a read time-out each: once the directory
    // has been answered (the first header request is there), protocol time runs faster.
    std::thread faster([this] {
        // Two messages means the 'T' request and the first 'U' header request, so the time scale
        // is cut only after the directory has been answered.
        sim->WaitForMessages(2, std::chrono::seconds(30));
        z5::SetTimeScale(0.05);
    });
    std::vector<DataLogger::File> files;
    // This makes 250 entries named "0801" plus a four-digit index, each with a size equal to its
    // index. Entry 200 is therefore "08010200" with size 200.
    for (int i = 0; i < 250; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "0801%04d", i);
        files.push_back({name, i, "", "", 0, "", {}});
    }
    sim->SetDirectoryText(DataLogger::DirectoryText(files));
    // Two records beyond the maximum let the test check that entry 201 is never written.
    Records records(TOVAMOD_DLU_MAX_FILES + 2);
    // The list stops at 201 entries, indices 0 through 200, even though the directory holds 250.
    EXPECT_EQ(dlu->GetDLUFileData(records.data()), 201);
    EXPECT_EQ(Str(records[200].Name), "08010200");
    EXPECT_EQ(records[200].Size, 200);
    EXPECT_EQ(records[201].Name, nullptr);
    EXPECT_EQ(records[201].Size, 0);
    // The speed-up thread is joined before the frames are inspected, so it has finished changing
    // the time scale.
    faster.join();
    // The last request is the header of entry 200; the simulator takes it on its
    // own thread. (At this pace a purge before a request may drop the one before
    // it, unread by the simulator yet, so the requests are not counted one by one.)
    const Bytes last = NameRequest('U', "08010200");
    EXPECT_TRUE(z5test::WaitUntil([&] {
        const auto received = sim->ReceivedFrames();
        return !received.empty() && received.back() == last;
    }));
    const auto frames = Frames();
    // 202 is 1 directory request plus 201 header requests, an upper bound because purges may drop
    // some.
    EXPECT_LE(frames.size(), 202u);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), last);
}

TEST_F(LoggerFiles, SecondDownloadStartsFromTheTop) {
    DataLogger::File a = MakeFile("08031501", 1, kTwoChannels);
    // File a has two lines, each carrying one value per channel.
    a.lines = {{"", {"1", "1"}}, {"", {"2", "2"}}};
    DataLogger::File b = MakeFile("08031502", 2, kTwoChannels);
    b.interval = "0010";
    b.lines = {{"", {"7", "8"}}};
    sim->SetFiles({a, b});
    Records records;
    ASSERT_EQ(dlu->GetDLUFileData(records.data()), 2);
    // The first download is read to its end before the second one starts.
    auto first = Download(records, 0, 2, 2);
    auto second = Download(records, 1, 1, 2);
    ASSERT_EQ(second.size(), 1u);
    // Time 0 means the second download starts at the first line of file b, not where the first
    // download stopped.
    EXPECT_EQ(second[0].time, 0);
    // The texts "7" and "8" arrive as 7000 and 8000.
    EXPECT_EQ(second[0].values, (std::vector<int32_t>{7000, 8000}));
    // After 50 ms no further line has been queued, so nothing from either download follows the one
    // sample read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing else arrives
    EXPECT_EQ(dlu->GetSensorDLU()->GetNumMeasureAvailable(), 0);
}

// Each bad argument returns -1 before any transfer starts: a null records array, index -1, and
// index TOVAMOD_DLU_MAX_FILES.
TEST_F(LoggerFiles, DownloadRefusesARecordOutsideTheDirectory) {
    Records records;
    EXPECT_EQ(dlu->GetDLUValues(nullptr, 0), -1);
    EXPECT_EQ(dlu->GetDLUValues(records.data(), -1), -1);
    EXPECT_EQ(dlu->GetDLUValues(records.data(), TOVAMOD_DLU_MAX_FILES), -1);
    // Neither a reader thread nor a single byte was started by the refused calls.
    EXPECT_FALSE(dlu->GetFtdiDevice()->ThreadsRunning());
    EXPECT_TRUE(sim->ReceivedBytes().empty());
    EXPECT_EQ(dlu->GetDLUFileData(nullptr), -1);
}

TEST_F(LoggerFiles, DestructionStopsClosesAndFrees) {
    // A running download and queued measurements go with the object.
    DataLogger::File f;
    f.name = "08031501";
    f.size = 10;
    f.header = DataLogger::HeaderText({"Run", "", 2, "", 0, {"a"}, {"b"}, {"V"}, {{"1", "2"}}});
    f.lines = {{"", {"1"}}, {"", {"2"}}};
    sim->SetFiles({f});
    Records records;
    ASSERT_EQ(dlu->GetDLUFileData(records.data()), 1);
    ASSERT_EQ(dlu->GetDLUValues(records.data(), 0), 0);
    // Both lines are queued, so the download is known to be running when the object is destroyed.
    ASSERT_TRUE(WaitForMeasurements(2));
    EXPECT_TRUE(dlu->GetFtdiDevice()->ThreadsRunning());
    // Clearing here leaves only the frames sent during destruction.
    sim->ClearReceived();

    // A faster time scale shortens the protocol waits that destruction runs through.
    z5::SetTimeScale(0.05);
    dlu.reset();
    // The simulator takes the request on its own thread.
    sim->WaitForMessages(1, std::chrono::seconds(10));
    // Destruction sends a single 'S' request to the logger.
    EXPECT_EQ(sim->ReceivedFrames(), std::vector<Bytes>{Request('S')});
    // The line was closed: another object opens it.
    TDLU again;
    again.SetSerialNo("FP1");
    EXPECT_EQ(again.OpenDevice(921600, 0), 0);
}
