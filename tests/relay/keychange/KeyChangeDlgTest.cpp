// The key-exchange dialog with two certified readers (two simulated readers, one simulated
// approval server): one row and one result per reader, the outcome record of the first failure,
// the telegrams per reader, auto close, the operator's run with the button, and program end.
#include "relay/devices/KeyChangeDlg.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/OperatorDialogs.h"
#include "shared/ui/MFCButtonEx.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/SimScripts.h"
#include "tests/fixtures/TestEnv.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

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

// The fixed clock set in SetUp, 2025-01-02 03:04:05, written as yymmddhhmmss: "25" "01" "02" "03"
// "04" "05" gives this value.
const std::string kHeadTime = "250102030405";

// One simulated reader. Its fields are copied into the device slot by SetReaderSlot and rebuilt by
// the Expected helpers. AuthAnswer is both the simulator's keysign answer and the payload that
// 8061 must carry.
struct Reader
{
    int Com;
    std::string CertNo, SwVersion, SerialNo, PkVersion, AuthAnswer;
};

// Returns width characters cycling through the 23 characters starting at first. For example,
// Pattern('a', 25) gives 'a' through 'w', then 'a' and 'b' again.
std::string Pattern(char first, size_t width)
{
    std::string s;
    for (size_t i = 0; i < width; ++i)
        s += static_cast<char>(first + i % 23);
    return s;
}

// The two readers use COM 4 and 5. Each AuthAnswer is 2 + 10 + 512 = 524 characters and differs
// per reader, so a swapped or truncated answer shows up in the telegram comparison.
const Reader kReaders[2] = {
    {4, "####KEYX-CERT-01", "SWKX000001", "SNKX000001", "01", "AU" + std::string("READER-001") + Pattern('a', 512)},
    {5, "####KEYX-CERT-02", "SWKX000002", "SNKX000002", "02", "AU" + std::string("READER-002") + Pattern('A', 512)},
};

// The common telegram head has these widths: code 4, fixed field 10, unique number 12, software
// version 10, serial 10, certificate 16, fixed field 16, time 12, five spaces, then "R". The
// unique number therefore starts at offset 4 + 10 = 14.
std::string Head(const std::string& code, const Reader& r, const std::string& uniqueNo)
{
    return code + "VELABROKER" + uniqueNo + r.SwVersion + r.SerialNo + r.CertNo + "QXVELABROKER2107" + kHeadTime +
           "     " + "R";
}

// The two telegrams from the field tables; the dialog's request gives the entry kind "R".
std::string Expected8060(const Reader& r, const std::string& uniqueNo)
{
    return Head("8060", r, uniqueNo) + "R" + r.PkVersion + "\r";
}

std::string Expected8061(const Reader& r, const std::string& uniqueNo)
{
    return Head("8061", r, uniqueNo) + r.AuthAnswer + "\r";
}

// Builds the outcome record of exactly 69 bytes. The code and text are padded with spaces, or cut,
// to 68 characters, then a carriage return is added. Run reads back exactly these 69 bytes.
std::string Record(const std::string& code, const std::string& text)
{
    std::string rec = code + text;
    rec.resize(68, ' ');
    return rec + "\r";
}

// Builds a server refusal. Code, fixed field and server number are padded to 96 characters, then
// come the 4-character reply code, the message padded to 36, and a carriage return.
std::string Refusal(const std::string& code, const std::string& reply, const std::string& message)
{
    std::string a = code + "VELABROKER" + "SRV000000001";
    a.resize(96, ' ');
    std::string m = message;
    m.resize(36, ' ');
    return a + reply + m + "\r";
}

struct RunResult
{
    // Stays -1 only if DoModal never returned a value into it.
    int Ret = -1;
    std::string Record;
    std::vector<QString> Results;
    bool FinishedWhileOpen = false; // every row had its result while the dialog still ran
};

class KeyChangeDlgTest : public ::testing::Test
{
protected:
    // Exported as QX_TIME_SCALE in SetUp. KeyChangeProgramEndTest overrides it with "1".
    virtual const char* TimeScale() const { return "0.05"; }

    void SetUp() override
    {
        // Set first, before the simulators, server or dialog start.
        setenv("QX_TIME_SCALE", TimeScale(), 1);
        CDialog::ResetProgramEndForTest();
        ClearDeviceSlots();
        // Each simulator listens on its reader's COM and signs with that reader's AuthAnswer.
        // Slots 1 and 2 describe readers 0 and 1.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(m_sims[i].Start(kReaders[i].Com));
            const std::string answer = kReaders[i].AuthAnswer;
            m_sims[i].EditProfile<qx::sim::ReaderProfile>([&](auto& p) { p.keySignAnswer = answer; });
            SetReaderSlot(i + 1, kReaders[i], kReaders[i].Com);
        }
        NewServer();
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        // With this state the first telegram of a test carries QXTEST000123, and each later
        // telegram carries the next number.
        GFSetTransUniqueState("QXTEST", 123);
    }

    void TearDown() override
    {
        // Undoes the fixed clock, the program-end flag and the registered operator dialog, so no
        // test inherits them.
        qx::ResetClock();
        CDialog::ResetProgramEndForTest();
        ClearOperatorDialogs();
    }

    // Slot numbers are 1-based. The slot is zeroed, and ReaderInfo is blank-filled before the
    // fixed-width fields are copied at their offsets. Passing certified other than 'C', as the
    // no-certified test does with '0', marks the reader uncertified.
    static void SetReaderSlot(int slot, const Reader& r, int com, char certified = 'C')
    {
        DeviceSlot& d = DeviceSlots[slot - 1];
        std::memset(&d, 0, sizeof d);
        d.Port = com;
        d.BaudRate = 38400;
        d.IntegrityResult = kIntegrityPassed;
        d.KeyExchangeDone = 1;
        std::memset(d.ReaderInfo, ' ', sizeof d.ReaderInfo);
        std::memcpy(d.ReaderInfo + kReaderCertNoOffset, r.CertNo.data(), 16);
        std::memcpy(d.ReaderInfo + kReaderSwVersionOffset, r.SwVersion.data(), 10);
        std::memcpy(d.ReaderInfo + kReaderSerialNoOffset, r.SerialNo.data(), 10);
        std::memcpy(d.ReaderInfo + kReaderPkVersionOffset, r.PkVersion.data(), 2);
        d.ReaderInfo[kReaderIcOffset] = 'I';
        d.ReaderInfo[kReaderCertifiedOffset] = certified;
    }

    void NewServer()
    {
        // A fresh server has empty received and queued-connection lists. Its port is read back
        // from Port() and written into EnvRegConfig, so the dialog connects to it.
        m_server = std::make_unique<ApprovalServerSim>();
        ASSERT_TRUE(m_server->Start(0));
        std::snprintf(EnvRegConfig.SERVER_IP, sizeof EnvRegConfig.SERVER_IP, "127.0.0.1");
        EnvRegConfig.SERVER_PORT = m_server->Port();
    }

    // A COM number whose devices-folder entry leads nowhere.
    static int DeadCom()
    {
        // The old COM9 entry is removed first, because symlink fails if the link already exists.
        // The new link points at a path that does not exist.
        const std::string link = std::string(std::getenv("QX_DEVICES")) + "/COM9";
        unlink(link.c_str());
        EXPECT_EQ(symlink((qx::test::Root() + "/no-such-tty").c_str(), link.c_str()), 0);
        return 9;
    }

    RunResult Run(int autoClose, const std::function<void(CKeyChangeDlg&)>& during = {})
    {
        CKeyChangeDlg dlg;
        // The request is the one character "R". The answer buffer is prefilled with 'x', so any
        // byte the dialog leaves unwritten is visible in the record.
        dlg.m_pReqMsg = m_request;
        dlg.m_nReqLen = 1;
        std::memset(m_answer, 'x', sizeof m_answer);
        dlg.m_pResMsg = m_answer;
        dlg.m_nAutoClose = autoClose;
        RunResult result;
        QTimer poll;
        // Polls every 2 ms during the modal loop. This poll is the only way the test observes rows
        // and drives the dialog while DoModal blocks.
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Starts false when there are no rows yet, so an empty list never counts as finished.
            bool all = dlg.RowCount() > 0;
            for (int row = 0; row < dlg.RowCount(); ++row)
                all = all && !dlg.RowText(row, CKeyChangeDlg::kColResult).isEmpty();
            if (all && dlg.IsRunning())
                result.FinishedWhileOpen = true;
            if (during)
                during(dlg);
        });
        poll.start();
        result.Ret = dlg.DoModal();
        poll.stop();
        // Copies the same 69 bytes that Record produces.
        result.Record.assign(m_answer, 69);
        for (int row = 0; row < dlg.RowCount(); ++row)
            result.Results.push_back(dlg.RowText(row, CKeyChangeDlg::kColResult));
        return result;
    }

    std::vector<std::string> Telegrams() const
    {
        std::vector<std::string> out;
        for (const auto& r : m_server->Received())
            out.push_back(r.telegram);
        return out;
    }

    // The reader requests (E0 ...) a simulator received.
    std::vector<std::string> ReaderRequests(int i) const
    {
        std::vector<std::string> out;
        for (const auto& f : m_sims[i].Received())
            if (f.bytes.size() > 4 && static_cast<unsigned char>(f.bytes[3]) == 0xE0)
                out.push_back(f.bytes);
        return out;
    }

    DeviceSim m_sims[2];
    std::unique_ptr<ApprovalServerSim> m_server;
    // Holds "R" and its terminator, though Run passes a length of 1. m_answer has room for the
    // 69-byte record plus one spare byte.
    char m_request[2] = "R";
    char m_answer[70];
};

// These are the result-column texts for success and failure. An empty QString means a row never
// received a result.
const QString kOk = QStringLiteral("성공");
const QString kFailed = QStringLiteral("실패");

} // namespace

TEST_F(KeyChangeDlgTest, EachReaderGetsItsOwnResultAndTheFirstFailureIsTheOutcome)
{
    const std::string refusal = std::string("키 교환 거절"_cp);
    const std::string done = Record("0000", std::string("완료"_cp));
    const std::string portError = Record("8300", std::string("키 교환 요청 리더기 시리얼 통신 연결 Error"_cp));
    // Arrange sets up one fault before the run. First and Second are the expected result texts of
    // the two rows. Outcome is the expected record. FirstReaderUntouched means simulator 0 must
    // receive no frame at all.
    struct Row
    {
        const char* Name;
        std::function<void()> Arrange;
        QString First, Second;
        std::string Outcome;
        bool FirstReaderUntouched;
    } rows[] = {
        {"both succeed", [] {}, kOk, kOk, done, false},
        {"8060 refused", [&] { m_server->QueueConnection(Body(Refusal("8060", "7001", refusal))); }, kFailed, kOk,
         Record("7001", refusal), true},
        {"8060 unanswered", [&] { m_server->QueueConnection(Fault(FepFault::EarlyClose)); }, kFailed, kOk,
         Record("8405", GFErrText(8405)), true},
        {"mutual authentication fails", [&] { m_sims[0].SetReply("keysign", DeviceError("E1", "AUTH FAILED")); },
         kFailed, kOk, Record("00E1", "AUTH FAILED"), false},
        {"8061 refused",
         [&] {
             // The empty script takes the first connection, so the refusal is served on the second
             // connection.
             m_server->QueueConnection(FepScript{});
             m_server->QueueConnection(Body(Refusal("8061", "7002", refusal)));
         },
         kFailed, kOk, Record("7002", refusal), false},
        {"IPEK apply fails", [&] { m_sims[0].SetReply("keyipek", DeviceError("E2", "IPEK FAILED")); }, kFailed, kOk,
         Record("00E2", "IPEK FAILED"), false},
        {"port does not open", [&] { SetReaderSlot(1, kReaders[0], DeadCom()); }, kFailed, kOk, portError, true},
        {"first of two failures",
         [&] {
             // Reader 0 fails at keysign after its 8060. Reader 1's 8060 uses the second
             // connection and its 8061 is refused on the third. Both rows fail, but the record
             // keeps the first failure, 00E1.
             m_sims[0].SetReply("keysign", DeviceError("E1", "AUTH FAILED"));
             m_server->QueueConnection(FepScript{});
             m_server->QueueConnection(FepScript{});
             m_server->QueueConnection(Body(Refusal("8061", "7002", refusal)));
         },
         kFailed, kFailed, Record("00E1", "AUTH FAILED"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row starts from a new server, the initial unique state, cleared simulators and a
        // restored slot 1. An earlier row may have pointed slot 1 at COM 9.
        NewServer();
        GFSetTransUniqueState("QXTEST", 123);
        for (int i = 0; i < 2; ++i) {
            m_sims[i].ClearReplies();
            m_sims[i].ClearReceived();
        }
        SetReaderSlot(1, kReaders[0], kReaders[0].Com);
        row.Arrange();

        const RunResult r = Run(1);
        EXPECT_EQ(r.Ret, IDOK);
        // With auto close 1, the dialog must still be running when both rows have their results.
        EXPECT_TRUE(r.FinishedWhileOpen) << "it closes itself only after the last reader";
        ASSERT_EQ(r.Results.size(), 2u);
        EXPECT_EQ(r.Results[0], row.First);
        EXPECT_EQ(r.Results[1], row.Second);
        EXPECT_EQ(r.Record, row.Outcome);
        if (row.FirstReaderUntouched) {
            EXPECT_TRUE(m_sims[0].Received().empty()) << "its port was never opened";
        }
        if (row.Second == kOk) {
            // the second reader's exchange, whatever happened to the first
            const auto telegrams = Telegrams();
            ASSERT_GE(telegrams.size(), 2u);
            const size_t n = telegrams.size();
            EXPECT_EQ(telegrams[n - 2].substr(0, 4), "8060");
            // The unique number is read back from offset 14, because it depends on how many
            // telegrams came before.
            EXPECT_EQ(telegrams[n - 1], Expected8061(kReaders[1], telegrams[n - 1].substr(14, 12)));
        }
    }
}

TEST_F(KeyChangeDlgTest, TelegramsCarryEachReadersIdentityAndAnswer)
{
    const RunResult r = Run(1);
    ASSERT_EQ(r.Results, (std::vector<QString>{kOk, kOk}));
    const auto telegrams = Telegrams();
    ASSERT_EQ(telegrams.size(), 4u);
    // Four telegrams in order take the unique numbers 123 through 126, one per telegram across
    // both readers.
    EXPECT_EQ(telegrams[0], Expected8060(kReaders[0], "QXTEST000123"));
    EXPECT_EQ(telegrams[1], Expected8061(kReaders[0], "QXTEST000124"));
    EXPECT_EQ(telegrams[2], Expected8060(kReaders[1], "QXTEST000125"));
    EXPECT_EQ(telegrams[3], Expected8061(kReaders[1], "QXTEST000126"));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto requests = ReaderRequests(i);
        ASSERT_EQ(requests.size(), 2u);
        // Each reader receives two E0 requests whose bytes 3 to 6 differ only in the last byte.
        EXPECT_EQ(requests[0].substr(3, 4), std::string("\xE0\x09\x01\x01", 4));
        EXPECT_EQ(requests[1].substr(3, 4), std::string("\xE0\x09\x01\x02", 4));
    }
}

TEST_F(KeyChangeDlgTest, NoCertifiedReaderGivesAnEmptyListAndTheSuccessRecord)
{
    // Slot 1 is uncertified and slot 2 has port 0, so no reader qualifies. The dialog is reached
    // through the operator-dialog registry rather than constructed directly.
    SetReaderSlot(1, kReaders[0], kReaders[0].Com, '0');
    DeviceSlots[1].Port = 0;
    SetOperatorDialog(OperatorDialog::KeyChange, RunKeyChangeDialog);
    char answer[70];
    std::memset(answer, 'x', sizeof answer);
    OperatorDialogArgs args;
    args.request = m_request;
    args.requestLen = 1;
    args.answer = answer;
    args.autoClose = 1;
    EXPECT_EQ(RunOperatorDialog(OperatorDialog::KeyChange, nullptr, args), IDOK);
    EXPECT_EQ(std::string(answer, 69), Record("0000", std::string("완료"_cp)));
    EXPECT_TRUE(m_server->Received().empty());
}

TEST_F(KeyChangeDlgTest, WithoutAutoCloseTheOperatorStartsItAndItStaysOpen)
{
    bool started = false;
    bool closed = false;
    QColor faceBefore, faceAfter, textAfter;
    // Auto close 0. The first tick checks that nothing was sent, records the button face, sends
    // Esc and Return, then clicks the button. Later ticks wait for the exchange to stop and for
    // the second row to show success, then close the dialog.
    const RunResult r = Run(0, [&](CKeyChangeDlg& dlg) {
        if (!started) {
            started = true;
            EXPECT_TRUE(m_server->Received().empty()) << "nothing runs before the click";
            faceBefore = dlg.KeyButton()->CurrentFaceColor();
            // Esc and Enter neither close the dialog nor start anything
            for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                QApplication::sendEvent(&dlg, &press);
            }
            dlg.KeyButton()->click();
            return;
        }
        // Row 1 is the second reader's row. The closed flag keeps WM_CLOSE from being posted
        // twice.
        if (!closed && !dlg.IsExchangeRunning() && dlg.RowText(1, CKeyChangeDlg::kColResult) == kOk) {
            closed = true;
            faceAfter = dlg.KeyButton()->CurrentFaceColor();
            textAfter = dlg.KeyButton()->CurrentTextColor();
            dlg.PostMessage(WM_CLOSE);
        }
    });
    EXPECT_TRUE(closed);
    // Closing through WM_CLOSE returns IDCANCEL, yet the record still shows success.
    EXPECT_EQ(r.Ret, IDCANCEL);
    EXPECT_EQ(r.Results, (std::vector<QString>{kOk, kOk}));
    EXPECT_EQ(r.Record, Record("0000", std::string("완료"_cp)));
    EXPECT_EQ(faceBefore, QColor(9, 122, 192));
    EXPECT_EQ(faceAfter, QColor(9, 122, 192));
    EXPECT_EQ(textAfter, QColor(255, 255, 255));
}

namespace {

// Real time: the reader's answer wait must outlast the program end that the test triggers.
class KeyChangeProgramEndTest : public KeyChangeDlgTest
{
protected:
    const char* TimeScale() const override { return "1"; }
};

} // namespace

TEST_F(KeyChangeProgramEndTest, ProgramEndDuringAReaderStepCancelsWithItsRecord)
{
    // Simulator 0 never answers keysign, so the dialog waits in a reader step.
    DeviceReply silent;
    silent.fault = DeviceFault::Silence;
    m_sims[0].SetReply("keysign", silent);
    bool ended = false;
    const RunResult r = Run(1, [&](CKeyChangeDlg&) {
        // Program end begins as soon as simulator 0 has received one E0 request. The ended flag
        // ensures it is triggered only once.
        if (!ended && ReaderRequests(0).size() == 1) {
            ended = true;
            CDialog::BeginProgramEnd();
        }
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(r.Ret, IDCANCEL);
    EXPECT_EQ(r.Record, Record("8208", std::string("프로그램 종료 요청"_cp)));
    // The first row fails. The second row never gets a result, and only one telegram was sent.
    EXPECT_EQ(r.Results, (std::vector<QString>{kFailed, QString()}));
    EXPECT_EQ(Telegrams().size(), 1u) << "no exchange for the second reader";
}
