// The key-exchange job against a simulated reader and approval server: the 8060 and 8061
// telegrams as the server receives them, the key and IPEK blocks as the reader receives them, the
// key record after a run, and the record of a failure at each step.
#include "relay/jobs/AblityKeyChange.h"

#include "JobTestSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Messages.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/SimScripts.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using jobtest::kHeadTime;
using jobtest::Record;
using jobtest::RecordingOwner;
using jobtest::SetSlot;
using jobtest::SlotSetup;
using qx::sim::ApprovalServerSim;
using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using qx::sim::DeviceSim;
using qx::sim::FepFault;
using qx::sim::FepScript;

namespace {

using simscript::Body;
using simscript::DeviceError;
using simscript::Fault;

// Serial port the reader simulator opens. SetUp points slot 2 at it. Slots are counted from 1, so
// that slot's data lives in DeviceSlots[kSlot - 1].
constexpr int kCom = 7;
constexpr int kSlot = 2;
const std::string kCertNo = "####KEYX-CERT-02";
const std::string kSwVersion = "SWKX000002";
const std::string kSerialNo = "SNKX000002";
const std::string kPkVersion = "07";

// Builds `width` characters that cycle through 23 consecutive codes starting at `first`. For
// example, Pattern('a', 3) is "abc", and position 23 wraps back to 'a'. This gives every field its
// own content, so a field copied from the wrong offset or in the wrong order shows up in the
// comparison.
std::string Pattern(char first, size_t width)
{
    std::string s;
    for (size_t i = 0; i < width; ++i)
        s += static_cast<char>(first + i % 23);
    return s;
}

// Answer fields, each with bytes of its own.
const std::string kSignInfo = "SIGN-INFO-0136";  // 136, 14
const std::string kSignKeyId = "ID";             // 150, 2
const std::string kSignCert = Pattern('a', 128); // 152
const std::string kSignKey = Pattern('A', 512);  // 280
const std::string kIpekKsn = "KSN4";             // 136, 4
const std::string kIpekData = Pattern('0', 256); // 140

// Builds the 136-character answer head. The code, "VELABROKER" and "SRV000000001" make 26
// characters, padded with blanks to 96. The 4-character reply code follows at 96, then the message
// cut or blank-padded to 36 at 100. The body fields therefore begin at 136, as the offsets beside
// the field constants show.
std::string AnswerHead(const std::string& code, const std::string& reply, const std::string& message)
{
    std::string a = code + "VELABROKER" + "SRV000000001";
    a.resize(96, ' ');
    std::string m = message.substr(0, 36);
    m.resize(36, ' ');
    return a + reply + m;
}

// The 8060 body follows the head: info at 136, key id at 150, certificate at 152 and key at 280.
// The key ends at 792, which is where the CR goes.
std::string SignAnswer()
{
    return AnswerHead("8060", "0000", "OK") + kSignInfo + kSignKeyId + kSignCert + kSignKey + "\r";
}

std::string IpekAnswer()
{
    // The 8061 body is the 4-character KSN at 136, then 256 bytes of IPEK data at 140. CR lands at
    // 396.
    return AnswerHead("8061", "0000", "OK") + kIpekKsn + kIpekData + "\r";
}

// The reader's mutual-authentication answer: 2, 10 and 512 bytes.
const std::string kAuthAnswer = "AU" + std::string("READER-AU1") + Pattern('!', 512);

// The two telegrams from the field tables.
std::string Expected8060(const std::string& uniqueNo, char entryKind)
{
    // Head text, then the 12-character unique number and the slot's version, serial and
    // certificate. The fixed program id, head time, five blanks and "R" come next. The entry kind
    // and the reader's two-character PK version close the telegram before CR.
    return "8060" + std::string("VELABROKER") + uniqueNo + kSwVersion + kSerialNo + kCertNo + "QXVELABROKER2107" +
           kHeadTime + "     " + "R" + std::string(1, entryKind) + kPkVersion + "\r";
}

// Same head as 8060. In place of entry kind and PK version, it carries the reader's whole
// mutual-authentication answer.
std::string Expected8061(const std::string& uniqueNo)
{
    return "8061" + std::string("VELABROKER") + uniqueNo + kSwVersion + kSerialNo + kCertNo + "QXVELABROKER2107" +
           kHeadTime + "     " + "R" + kAuthAnswer + "\r";
}

class KeyChangeJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("QX_TIME_SCALE", "0.05", 1);
        ClearDeviceSlots();
        ASSERT_TRUE(m_reader.Start(kCom));
        // The reader answers the "keysign" request with kAuthAnswer. Expected8061 requires that
        // exact text inside the second telegram.
        m_reader.EditProfile<qx::sim::ReaderProfile>([](auto& p) { p.keySignAnswer = kAuthAnswer; });
        // Port 0 lets the system choose a free port. Port() reads it back for the job's server
        // settings.
        ASSERT_TRUE(m_server.Start(0));
        std::snprintf(EnvRegConfig.SERVER_IP, sizeof EnvRegConfig.SERVER_IP, "127.0.0.1");
        EnvRegConfig.SERVER_PORT = m_server.Port();
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        // The unique number is this prefix plus a 6-digit counter. Here the first telegram gets
        // QXTEST000123 and the next gets QXTEST000124.
        GFSetTransUniqueState("QXTEST", 123);
        SetSlot(kSlot, SlotSetup{.Port = kCom,
                                 .Letters = "I000CE0",
                                 .CertNo = kCertNo.c_str(),
                                 .SwVersion = kSwVersion.c_str(),
                                 .SerialNo = kSerialNo.c_str()});
        // Writes "07" where the job reads the reader's PK version. The last field of Expected8060
        // depends on it.
        std::memcpy(DeviceSlots[kSlot - 1].ReaderInfo + kReaderPkVersionOffset, kPkVersion.data(), 2);
    }

    void TearDown() override { qx::ResetClock(); }

    // Resets the job, wires the request and answer buffers, then posts the start message. It pumps
    // messages for up to 20000 ms until the owner records a result. If none arrives, it returns a
    // default Result, so the field checks fail instead of crashing.
    RecordingOwner::Result Run(CAblityKeyChange& job, int slot = kSlot, bool withRequest = true)
    {
        job.InitVar();
        std::memset(m_answer, 0, sizeof m_answer);
        // A null request pointer is what the "no request pointer" row uses to reach record 8204.
        // The length of 1 matches the single "A" in m_request.
        job.m_pReqMsg = withRequest ? m_request : nullptr;
        job.m_nReqLen = 1;
        job.m_pResMsg = m_answer;
        job.m_nOrigin = kJobOriginInternal;
        job.m_nSlot = slot;
        // Cleared so the wait below is satisfied only by this run's result.
        m_owner.m_results.clear();
        job.PostMessage(WM_DLG_JOB_START, 0, 0);
        EXPECT_TRUE(qx::test::PumpUntil([&] { return !m_owner.m_results.empty(); }, 20000));
        return m_owner.m_results.empty() ? RecordingOwner::Result{} : m_owner.m_results.back();
    }

    std::string Answer(const CAblityKeyChange& job) const
    {
        return std::string(m_answer, static_cast<size_t>(job.m_nResLen));
    }

    // Data of the reader requests E0 09 01 <sub> the simulator received (STX, length, 4 command bytes).
    std::vector<std::string> KeyFrames(char sub) const
    {
        std::vector<std::string> out;
        for (const auto& f : m_reader.Received()) {
            const std::string& b = f.bytes;
            // Needs more than 9 bytes so that index 6 and at least one data byte exist. Bytes 3 to
            // 5 must be E0 09 01 and byte 6 the sub-command. Data starts at 7, and the last two
            // bytes of each frame are left out.
            if (b.size() > 9 && b.compare(3, 3, "\xE0\x09\x01") == 0 && b[6] == sub)
                out.push_back(b.substr(7, b.size() - 9));
        }
        return out;
    }

    std::vector<std::string> Telegrams() const
    {
        std::vector<std::string> out;
        for (const auto& r : m_server.Received())
            out.push_back(r.telegram);
        return out;
    }

    DeviceSim m_reader;
    ApprovalServerSim m_server;
    RecordingOwner m_owner;
    // One request character plus the terminating NUL.
    char m_request[2] = "A";
    char m_answer[kJobAnswerSize];
};

} // namespace

TEST_F(KeyChangeJobTest, RelaysTheKeyMaterialAndAnswersWithTheReadersConfirmation)
{
    m_server.SetAnswer("8060", Body(SignAnswer()));
    m_server.SetAnswer("8061", Body(IpekAnswer()));
    CAblityKeyChange job(m_owner.GetSafeHwnd());
    const auto r = Run(job);
    EXPECT_EQ(r.Msg, WM_JOB_CLASS_INTERNAL_RES);
    EXPECT_EQ(r.JobCode, 1000u);
    EXPECT_EQ(r.Ok, 1);
    // The answer is the reply code "0000", the code-page text and then 60 blanks.
    EXPECT_EQ(Answer(job), std::string("0000") + std::string("완료"_cp) + std::string(64 - 4, ' '));

    const auto telegrams = Telegrams();
    ASSERT_EQ(telegrams.size(), 2u);
    // Each telegram takes the next unique number: 123 for 8060, then 124 for 8061.
    EXPECT_EQ(telegrams[0], Expected8060("QXTEST000123", 'A'));
    EXPECT_EQ(telegrams[1], Expected8061("QXTEST000124"));

    // the reader gets the fields in the order 150, 136, 152, 280, then 136, 140
    const auto sign = KeyFrames('\x01');
    const auto ipek = KeyFrames('\x02');
    ASSERT_EQ(sign.size(), 1u);
    ASSERT_EQ(ipek.size(), 1u);
    // 2 + 14 + 128 + 512 = 656 bytes in one frame. The key id comes before the info, although the
    // info sits earlier in the answer.
    EXPECT_EQ(sign[0], kSignKeyId + kSignInfo + kSignCert + kSignKey);
    EXPECT_EQ(ipek[0], kIpekKsn + kIpekData);

    // only the IPEK material is left: the authentication answer went when 8061 was built
    const std::string record(job.KeyRecord(), CJobBase::kBufferSize);
    // The record holds the 4-byte KSN and the 256 bytes of IPEK data, 260 bytes in all. Every byte
    // after that up to kBufferSize is zero.
    EXPECT_EQ(record.substr(0, 260), kIpekKsn + kIpekData);
    EXPECT_EQ(record.substr(260), std::string(CJobBase::kBufferSize - 260, '\0'));
}

TEST_F(KeyChangeJobTest, ShortSignAnswerFillsTheBlockFromTheGivenPositions)
{
    // "0000" with no key material: the block is the zero bytes after the answer
    m_server.SetAnswer("8060", Body(AnswerHead("8060", "0000", "OK") + "\r"));
    CAblityKeyChange job(m_owner.GetSafeHwnd());
    EXPECT_EQ(Run(job).Ok, 1);
    const auto sign = KeyFrames('\x01');
    ASSERT_EQ(sign.size(), 1u);
    // The key id is read from 150 to 151, past the answer, so it is zero. The info from 136 starts
    // with the answer's CR, followed by 13 zero bytes. Certificate and key add 128 and 512 zeros,
    // so 13 + 128 + 512 = 653.
    EXPECT_EQ(sign[0], std::string("\0\0", 2) + "\r" + std::string(653, '\0'));
}

TEST_F(KeyChangeJobTest, EachFailingStepEndsWithItsRecord)
{
    const std::string refusal = std::string("카드사 응답 거절"_cp);
    const DeviceReply deviceError = DeviceError("E1", "KEY REFUSED");
    // Arrange scripts the simulators for one row. Telegrams is how many telegrams the server
    // received during that row alone.
    struct Row
    {
        const char* Name;
        std::function<void()> Arrange;
        int Slot;
        bool WithRequest;
        std::string Expected;
        size_t Telegrams;
    } rows[] = {
        {"no request pointer", [] {}, kSlot, false,
         Record("8204", std::string("키 교환 요청 송/수신 포인트 버퍼 NULL Error"_cp)), 0},
        {"slot not configured", [] {}, 3, true,
         Record("8300", std::string("키 교환 요청 리더기 시리얼 통신 연결 Error"_cp)), 0},
        {"8060 refused", [&] { m_server.SetAnswer("8060", Body(AnswerHead("8060", "7001", refusal) + "\r")); }, kSlot,
         true, Record("7001", refusal), 1},
        {"8060 no answer", [&] { m_server.SetAnswer("8060", Fault(FepFault::EarlyClose)); }, kSlot, true,
         Record("8405", GFErrText(8405)), 1},
        {"mutual authentication refused", [&] { m_reader.SetReply("keysign", deviceError); }, kSlot, true,
         Record("00E1", "KEY REFUSED"), 1},
        {"8061 refused", [&] { m_server.SetAnswer("8061", Body(AnswerHead("8061", "7002", refusal) + "\r")); }, kSlot,
         true, Record("7002", refusal), 2},
        {"IPEK apply refused", [&] { m_reader.SetReply("keyipek", deviceError); }, kSlot, true,
         Record("00E1", "KEY REFUSED"), 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Drops device errors a previous row set, so only this row's Arrange applies.
        m_reader.ClearReplies();
        // The server keeps every telegram across rows, so the count is taken from this point on.
        const size_t before = m_server.Received().size();
        row.Arrange();
        CAblityKeyChange job(m_owner.GetSafeHwnd());
        const auto r = Run(job, row.Slot, row.WithRequest);
        EXPECT_EQ(r.Msg, WM_JOB_CLASS_INTERNAL_RES);
        EXPECT_EQ(r.JobCode, 1000u);
        EXPECT_EQ(r.Ok, 0);
        EXPECT_EQ(Answer(job), row.Expected);
        EXPECT_EQ(m_server.Received().size() - before, row.Telegrams);
        // Replaces the scripted answers a row set with empty scripts before the next row arranges
        // its own.
        m_server.SetAnswer("8060", FepScript{});
        m_server.SetAnswer("8061", FepScript{});
    }
}
