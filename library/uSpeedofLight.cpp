#include "uSpeedofLight.h"

#include <algorithm>
#include <array>

#include "uD2XX.h"
#include "uRTUUReplies.h"
#include "uSensorSpeedofLight.h"

namespace {
constexpr uint8_t kReply = 0x1B;
constexpr std::array<uint8_t, 6> kStopFrame{0x7D, 0x03, 0x32, 0x00, 0x00, 0x7E};
constexpr std::array<uint8_t, 6> kZeroFrame{0x7D, 0x03, 0x4B, 0x00, 0x00, 0x7E};
constexpr std::array<uint8_t, 6> kClosingFrame{0x7D, 0x03, 0x28, 0x00, 0x00, 0x7E};
constexpr uint32_t kClosingFrameLeavesMs = 500;
}  // namespace

TLIGHTSPEED::TLIGHTSPEED() { OneSensorForEveryAddress.store(true); }

TLIGHTSPEED::~TLIGHTSPEED() {
    IsDestroying.store(true);
    CloseDevice();
}

int32_t TLIGHTSPEED::GetTyp() { return IsDestroying.load() ? -1 : kTyp; }

void TLIGHTSPEED::GetName(std::u16string& Name) { Name = IsDestroying.load() ? u"" : u"SOL"; }

int32_t TLIGHTSPEED::SendCmdAndGetResponse(const char* Cmd, int32_t&) {
    int32_t code = 0, value = 0;
    if (IsDestroying.load() || !ParseCommand(Cmd, code, value)) return -1;
    switch (code) {
        case 5: return TRTUU::StartMeasure();
        case 6: return MeterStop();
        case 19: return ShortCommand(std::array<uint8_t, 6>{0x7D, 0x03, 'M', 0x00, 0x00, 0x7E}, true, kReply);
        case 20: return ShortCommand(std::array<uint8_t, 6>{0x7D, 0x03, 'N', 0x00, 0x00, 0x7E}, false, kReply);
        default: return -1;
    }
}

int32_t TLIGHTSPEED::MeterStop() {
    // No reply is judged, so none is awaited; what the start set is cleared either way.
    const bool sent = ShortSend(kStopFrame, true);
    Reader->SetActive(false);
    MeasureMode.store(false);
    MeasureStarted.store(false);
    return sent ? 0 : -1;
}

int32_t TLIGHTSPEED::Zero() {
    if (IsDestroying.load()) return -1;
    // Judged as every request: a notification ahead of the reply is raised and the
    // wait goes on; the reply is the empty frame.
    TRequest r;
    r.Attempts = 1;
    r.ReaderTest = false;
    r.Build = [] {
        std::copy(kZeroFrame.begin(), kZeroFrame.end(), TransmitBuffer);
        return static_cast<int>(kZeroFrame.size());
    };
    r.Answers = IsEmptyReply;
    r.Decode = IsEmptyReply;
    return Request(r) ? 0 : -1;
}

bool TLIGHTSPEED::RefreshSensors(TDeviceStructure* Node) {
    if (IsDestroying.load()) return false;
    return AddOnlySensorNode(Node, std::make_unique<TSensorsSpeedofLight>(this), kSensorKind);
}

TTemplateSensors* TLIGHTSPEED::FindSensorByAddress(int32_t Address) { return TRTUU::FindSensorByAddress(Address); }

TSensorsSpeedofLight* TLIGHTSPEED::OnlySensor() {
    return dynamic_cast<TSensorsSpeedofLight*>(TRTUU::FindSensorByAddress(0));
}

int32_t TLIGHTSPEED::SetRTUUParam(int32_t Param, int32_t Size, int32_t Value) {
    if (IsDestroying.load()) return -1;
    const int32_t result = WriteParam(0, Param, Size, Value);
    if (result == -1 || Param != kParamSamplePeriod) return result;
    {
        // Under the tables' lock, so that the sensor cannot go meanwhile.
        std::lock_guard device(DeviceLock);
        if (TSensorsSpeedofLight* sensor = OnlySensor()) sensor->StoreSamplePeriod2(Value);
    }
    SetReaderTimeBase(static_cast<uint32_t>(Value));
    return result;
}

TRTUU::TUpdateConstants TLIGHTSPEED::UpdateConstants() const {
    TUpdateConstants c;
    c.ImageSize = 500000;
    c.BlockSize = 200;
    c.BlockAttempts = 1;
    c.StartWaitMs = 500;
    c.BlockWaitMs = 500;
    c.FinishWaitMs = 500;
    return c;
}

int32_t TLIGHTSPEED::UpdateFinish(int32_t Address, uint32_t CheckValue) {
    if (IsDestroying.load()) return -1;
    D2XXGuard guard;
    const TUpdateLine::TAnswer first = FinishExchange(Address, CheckValue);
    // A late acknowledgement brings the second confirmation behind it.
    if (first.Kind == TUpdateLine::TAnswer::TKind::None) UpdateLine.ConfirmsTwice();
    if (first.Kind != TUpdateLine::TAnswer::TKind::Ack) return first.Result();
    // The meter confirms a second time once the new firmware is in place; a meter
    // that stays silent has confirmed once, which counts.
    const TUpdateLine::TAnswer second = UpdateLine.Await(kSecondConfirmationMs, Settings(false));
    if (second.Kind == TUpdateLine::TAnswer::TKind::Refused) return second.Result();
    if (second.Kind == TUpdateLine::TAnswer::TKind::LineLost || IsDestroying.load()) return -1;
    PurgeTx();
    std::copy(kClosingFrame.begin(), kClosingFrame.end(), TransmitBuffer);
    if (!SendOnly(static_cast<int>(kClosingFrame.size()), Reader.get())) return -1;
    // Done only once the closing frame has left the host: no later purge takes it back.
    return WaitForFTTxEmpty(kClosingFrameLeavesMs) ? 0 : -1;
}
