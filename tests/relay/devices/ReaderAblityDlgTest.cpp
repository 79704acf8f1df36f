// The IC reader processing dialog on an in-memory serial line: the request frames of every kind
// as their layouts give them, the answer parsers at their bounds, the refusals before anything is
// sent, and the log, which must show none of the card number, key text and PIN block.
#include "relay/devices/ReaderAblityDlg.h"

#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/SerialProc.h"
#include "tests/fixtures/MemorySerialPort.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/relay/devices/ReaderRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

using qx::devtest::Frame;
using qx::devtest::Hex;
using qx::devtest::MemoryReader;
using qx::devtest::Record;
using qx::devtest::RunResult;
using qx::devtest::SplitFrames;
using Names = std::vector<std::string>;

namespace {

constexpr int kCom = 4;
const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
const std::string kEot("\x02\x00\x02\x04\x03\x05", 6);
const std::string kFs("\x1C");
const std::string kTime = "20261215093000"; // the fixed clock of the tests
const std::string kKeyText = qx::test::kPadEncWorkKey;

// Request and answer command bytes of the kinds.
const std::string kIcReq("\xE0\x04\x03", 3), kIcRes("\xE0\x04\x04", 3);
const std::string kEncReq("\xE0\x02\x01", 3), kEncRes("\xE0\x02\x02", 3);
const std::string kMsgReq("\xE0\x03\x01", 3), kMsgRes("\xE0\x03\x03", 3);
const std::string kEmvReq("\xE0\x05\x01", 3), kEmvRes("\xE0\x05\x05", 3);
const std::string kBankReq("\xE0\x12\x03", 3), kBankRes("\xE0\x12\x04", 3);
const std::string kPickReq("\xE0\x12\x05", 3), kPickRes("\xE0\x12\x06", 3);
const std::string kDoneReq("\xE0\x12\x07", 3), kDoneRes("\xE0\x12\x08", 3);

// The keyed card number of the encryption, the cash-IC card data and PIN block of the cash-IC steps.
const std::string kCardNo = "9410123456789012";
const std::string kCashCard = "7771000022223333";
const std::string kPinBlock = "A1B2C3D4E5F60718";

std::string Blanks(size_t n)
{
    return std::string(n, ' ');
}

// s with text written at `at`.
std::string Put(std::string s, size_t at, const std::string& text)
{
    s.replace(at, text.size(), text);
    return s;
}

std::string Pattern(size_t n, char first)
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(first + static_cast<char>(i % 26));
    return s;
}

std::string Pad(std::string s, size_t n)
{
    s.resize(n, ' ');
    return s;
}

// Inputs of the kinds, laid out as the callers fill them.
// Kind 1 (72): code 0 (2), application 2, flag 3, time 4 (14, not read), amount 18 (12), 30 (10),
// 40 (32).
std::string IcInput()
{
    std::string in = Blanks(72);
    in = Put(in, 0, "15");
    in = Put(in, 2, "A");
    in = Put(in, 3, "0");
    in = Put(in, 4, "99999999999999");
    in = Put(in, 18, "000000050000");
    in = Put(in, 30, "TID0000001");
    return Put(in, 40, Pattern(32, 'a'));
}
// Kind 2 (74): length 0 (2), number 2 (40), 42 (32).
std::string EncInput(const std::string& length = "16")
{
    return Put(Put(Put(Blanks(74), 0, length), 2, kCardNo), 42, Pattern(32, 'A'));
}
// Kind 3 (288): length 0 (4), message 4 (up to 252), 256 (32).
std::string MsgInput(const std::string& length = "0005")
{
    return Put(Put(Put(Blanks(288), 0, length), 4, "HELLO"), 256, Pattern(32, 'm'));
}
// Kind 4 (437): flag 0, 1 (4), length 5 (4), EMV data 9 (up to 396), 405 (32).
std::string EmvInput(const std::string& length = "0010")
{
    std::string in = Put(Put(Put(Blanks(437), 0, "0"), 1, "0000"), 5, length);
    return Put(Put(in, 9, "9F26080102"), 405, Pattern(32, 'e'));
}
// Kind 5 (71): card-data length 0 (2), card data 2 (up to 19), PIN head 21 (2), PIN block 23 (16),
// 39 (32).
std::string BankInput(const std::string& length = "16")
{
    std::string in = Put(Put(Blanks(71), 0, length), 2, kCashCard);
    return Put(Put(Put(in, 21, "06"), 23, kPinBlock), 39, Pattern(32, 'r'));
}
// Kind 6 (34): choice 0 (2), 2 (32).
std::string PickInput()
{
    return Put(Blanks(34), 0, "02");
}
// Kind 7 (115): terminal 0 (10), PIN skip 10 (2), card-data length 12 (2), card data 14 (up to
// 19), PIN head 33 (2), PIN block 35 (16), 51 (32), 83 (32).
std::string DoneInput(const std::string& skip = "00", const std::string& length = "16")
{
    std::string in = Put(Put(Put(Blanks(115), 0, "TERMINAL01"), 10, skip), 12, length);
    in = Put(Put(Put(in, 14, kCashCard), 33, "06"), 35, kPinBlock);
    return Put(Put(in, 51, Pattern(32, 'r')), 83, Pattern(32, 's'));
}

// The reader's IC card data answer: 23 fixed bytes (entry letter at 16, chip flag at 20), then
// from data byte 23 part 0 (empty), FS, encrypted card, FS, track 2, FS, EMV data, FS.
std::string IcFixed(char entry, char chip)
{
    std::string f = Pattern(23, 'F');
    f[16] = entry;
    f[20] = chip;
    return f;
}
std::string IcAnswer(const std::string& fixed, const std::string& rest)
{
    return Frame(kIcRes + fixed + rest);
}
// The 1219-byte card record the layout gives for such an answer.
std::string CardRecord(const std::string& fixed, const std::string& card, const std::string& track2,
                       const std::string& emv)
{
    std::string r = Blanks(1219);
    r = Put(r, 0, fixed);
    r = Put(r, 23, card);
    r = Put(r, 123, track2);
    return Put(r, 163, emv);
}

std::string FrameName(const std::string& f)
{
    if (f == kInit)
        return "init";
    if (f == kEot)
        return "eot";
    static const std::map<std::string, std::string> names = {
        {kIcReq, "ic"},     {kEncReq, "enc"},   {kMsgReq, "msg"},   {kEmvReq, "emv"},
        {kBankReq, "bank"}, {kPickReq, "pick"}, {kDoneReq, "done"},
    };
    auto it = f.size() >= 6 ? names.find(f.substr(3, 3)) : names.end();
    return it != names.end() ? it->second : "other";
}

Names FrameNames(const std::vector<std::string>& frames)
{
    Names names;
    for (const std::string& f : frames)
        names.push_back(FrameName(f));
    return names;
}

struct Spec
{
    int kind = 1;
    std::string input;
    std::string reply; // to the request: usually ACK and the answer
    int s1 = 1;
    int s2 = 1;
    int s3 = 1;
};

class ReaderAblityDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        ASSERT_DOUBLE_EQ(qx::TimeScale(), 0.2);
        qx::SetFixedNowLocal(2026, 12, 15, 9, 30, 0);
        EnvRegConfig.KEY_EVNET = 0;
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        qx::test::UseMemorySerialPorts();
        ASSERT_EQ(m_port.Open(kCom, 38400), 1);
    }
    void TearDown() override
    {
        m_port.Close();
        qx::SetSerialPortFactory({});
        qx::ResetClock();
    }

    qx::test::MemorySerialDevice& Line() { return qx::test::MemorySerial(kCom); }

    // One hidden run in the callers' order; the reader ACKs the initialisation and gives the
    // spec's reply to the request. m_frames: what the host wrote.
    RunResult Run(const Spec& spec)
    {
        Line().ClearWritten();
        MemoryReader reader(Line(), [&](const std::string& frame) {
            const std::string name = FrameName(frame);
            if (name == "init")
                return kAck;
            return name == "eot" ? std::string() : spec.reply;
        });
        char out[4096];
        std::memset(out, '#', sizeof out);
        m_dlg.m_pSerial[0] = &m_port;
        m_dlg.InitVar();
        m_dlg.m_pInData = spec.input.data();
        m_dlg.m_nInLen = static_cast<int>(spec.input.size());
        m_dlg.m_pOutData = out;
        m_dlg.m_nJobKind = spec.kind;
        m_dlg.m_nSetting1 = spec.s1;
        m_dlg.m_nSetting2 = spec.s2;
        m_dlg.m_nSetting3 = spec.s3;
        m_dlg.SetShowFlag(0);
        RunResult r;
        r.ret = m_dlg.DoModal();
        r.outLen = m_dlg.m_nOutLen;
        r.answerDevice = m_dlg.m_nAnswerDevice;
        r.out.assign(out, r.outLen >= 0 && r.outLen <= 4096 ? static_cast<size_t>(r.outLen) : 0);
        m_frames = SplitFrames(Line().Written()); // the closing initialisation is written before the run returns
        return r;
    }

    CSerialProc m_port{1};
    CReaderAblityDlg m_dlg;
    std::vector<std::string> m_frames;
};

} // namespace

// Each kind: its request frame byte for byte as the layout gives it, EOT and closing
// initialisation, and the output.
TEST_F(ReaderAblityDlgTest, RequestFramesAndOutputs)
{
    const std::string icFixed = IcFixed('I', 'Y');
    const std::string encAnswer = Pattern(16, 'C') + "16" + Pattern(98, 'a') + Pattern(16, 'K') + Pattern(16, 'k');
    const std::string msgHead = Pattern(16, 'C');
    const std::string doneAnswer =
        "00" + std::string("Y") + Pattern(132, 'c') + Pattern(16, 'd') + kTime + Pattern(16, 'e');
    const std::string keyBlock = "01" + kKeyText + "06" + kPinBlock;
    struct Row
    {
        const char* name;
        int kind;
        std::string input;
        std::string request; // the golden frame, written from the layout
        size_t requestLength;
        std::string answer;
        std::string out;
    };
    const Row rows[] = {
        {"1 IC completion", 1, IcInput(),
         Frame(kIcReq + "15" + "A" + "0" + kTime + "000000050000" + "TID0000001" + kFs + Pattern(32, 'a')), 81,
         IcAnswer(icFixed, kFs + "ENCCARD" + kFs + "TRACK2" + kFs + "EMVDATA" + kFs),
         CardRecord(icFixed, "ENCCARD", "TRACK2", "EMVDATA")},
        {"2 card-number encryption", 2, EncInput(), Frame(kEncReq + kTime + "16" + Pad(kCardNo, 40) + Pattern(32, 'A')),
         96, Frame(kEncRes + encAnswer), encAnswer},
        {"3 message encryption", 3, MsgInput(),
         Frame(kMsgReq + kTime + kFs + "0005" + "HELLO" + kFs + Pattern(32, 'm')), 65,
         Frame(kMsgRes + msgHead + kFs + "0010" + "CIPHERTEXT" + kFs), Pad(msgHead + "0010" + "CIPHERTEXT", 304)},
        {"4 EMV after-processing", 4, EmvInput(),
         Frame(kEmvReq + kTime + "0" + "0000" + kFs + "0010" + "9F26080102" + kFs + Pattern(32, 'e')), 75,
         Frame(kEmvRes + "0" + kFs + "ISSUER" + kFs + "SCRIPT"),
         Pad(Put(Put(Blanks(81), 0, "0"), 1, "ISSUER"), 49) + Pad("SCRIPT", 32)},
        {"5 multi-account information", 5, BankInput(),
         Frame(kBankReq + kCashCard + kFs + keyBlock + kFs + Pattern(32, 'r')), 94,
         Frame(kBankRes + "03" + Pattern(16, 'A') + kFs + Pattern(16, 'B') + kFs + Pattern(16, 'C') + kFs),
         Pad("03" + Pattern(16, 'A') + Pattern(16, 'B') + Pattern(16, 'C'), 194)},
        {"6 account pick", 6, PickInput(), Frame(kPickReq + "02" + kFs + Blanks(32)), 43,
         Frame(kPickRes + "941012345678" + kFs + "tail"), Pad("N12941012345678", 54)},
        {"7 cash-IC completion with the PIN field", 7, DoneInput(),
         Frame(kDoneReq + kTime + "TERMINAL01" + "00" + kFs + kCashCard + kFs + keyBlock + kFs + Pattern(32, 'r') +
               kFs + Pattern(32, 's')),
         154, Frame(kDoneRes + doneAnswer + "more"), Pad(doneAnswer, 213)},
        {"7 cash-IC completion, PIN skipped", 7, DoneInput("01"),
         Frame(kDoneReq + kTime + "TERMINAL01" + "01" + kFs + kCashCard + kFs + kFs + Pattern(32, 'r') + kFs +
               Pattern(32, 's')),
         118, Frame(kDoneRes + doneAnswer), Pad(doneAnswer, 213)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Spec spec;
        spec.kind = row.kind;
        spec.input = row.input;
        spec.reply = kAck + row.answer;
        const RunResult r = Run(spec);
        EXPECT_EQ(r.ret, IDOK);
        EXPECT_EQ(r.outLen, static_cast<int>(row.out.size()));
        EXPECT_EQ(Hex(r.out), Hex(row.out));
        EXPECT_EQ(r.answerDevice, 1);
        ASSERT_EQ(m_frames.size(), 4u);
        EXPECT_EQ(m_frames[0], kInit);
        EXPECT_EQ(m_frames[1].size(), row.requestLength);
        EXPECT_EQ(Hex(m_frames[1]), Hex(row.request));
        EXPECT_EQ(m_frames[2], kEot);
        EXPECT_EQ(m_frames[3], kInit);
    }
}

// The answer parsers at their bounds: what is taken, what is left blank, what is refused.
TEST_F(ReaderAblityDlgTest, AnswerBounds)
{
    const std::string icI = IcFixed('I', 'Y');
    const std::string icS = IcFixed('S', 'Y');
    const std::string icN = IcFixed('I', 'N');
    const std::string emvBad = "리더기 IC카드 완료 응답 전문(EMV데이터) 체크 오류"_cp.str();
    const std::string msgBad = "리더기 메시지 암호화 응답 암호화 전문 체크 오류"_cp.str();
    const std::string pickBad = "리더기 현금IC 개시 응답 전문 체크 오류"_cp.str();
    std::string fifteen = "15";
    std::string twelve = "12";
    for (int i = 0; i < 15; ++i) {
        fifteen += Pattern(16, static_cast<char>('A' + i)) + kFs;
        if (i < 12)
            twelve += Pattern(16, static_cast<char>('A' + i));
    }
    const std::string cipher265 = Pattern(265, 'z');
    struct Row
    {
        const char* name;
        int kind;
        std::string input;
        std::string answer;
        int ret;
        std::string out; // the output, or the record
    };
    const Row rows[] = {
        // kind 1
        {"IC: track 2 empty", 1, IcInput(), IcAnswer(icI, kFs + "ENC" + kFs + kFs + "EMV" + kFs), IDOK,
         CardRecord(icI, "ENC", "", "EMV")},
        {"IC: entry S, EMV not taken", 1, IcInput(), IcAnswer(icS, kFs + "ENC" + kFs + "T2" + kFs + "EMV" + kFs), IDOK,
         CardRecord(icS, "ENC", "T2", "")},
        {"IC: no chip, EMV not taken", 1, IcInput(), IcAnswer(icN, kFs + "ENC" + kFs + "T2" + kFs), IDOK,
         CardRecord(icN, "ENC", "T2", "")},
        {"IC: EMV without its FS", 1, IcInput(), IcAnswer(icI, kFs + "ENC" + kFs + "T2" + kFs + "EMV"), IDCANCEL,
         Record("8202", emvBad)},
        {"IC: EMV empty", 1, IcInput(), IcAnswer(icI, kFs + "ENC" + kFs + "T2" + kFs + kFs), IDCANCEL,
         Record("8202", emvBad)},
        {"IC: encrypted card empty", 1, IcInput(), IcAnswer(icI, kFs + kFs + "T2" + kFs + "EMV" + kFs), IDCANCEL,
         Record("8202", "리더기 IC카드 완료 응답 전문(암호화카드) 체크 오류"_cp)},
        // kind 3: part 1 holds 4 to 269 bytes
        {"message: part 1 of 3", 3, MsgInput(), Frame(kMsgRes + Pattern(16, 'C') + kFs + "000" + kFs), IDCANCEL,
         Record("8202", msgBad)},
        {"message: part 1 of 4", 3, MsgInput(), Frame(kMsgRes + Pattern(16, 'C') + kFs + "0000" + kFs), IDOK,
         Pad(Pattern(16, 'C') + "0000", 304)},
        {"message: part 1 of 269", 3, MsgInput(), Frame(kMsgRes + Pattern(16, 'C') + kFs + "0265" + cipher265 + kFs),
         IDOK, Pattern(16, 'C') + "0265" + cipher265 + Blanks(19)},
        {"message: part 1 of 270", 3, MsgInput(),
         Frame(kMsgRes + Pattern(16, 'C') + kFs + "0266" + cipher265 + "z" + kFs), IDCANCEL, Record("8202", msgBad)},
        {"message: part 1 not closed", 3, MsgInput(), Frame(kMsgRes + Pattern(16, 'C') + kFs + "0004ABCD"), IDCANCEL,
         Record("8202", msgBad)},
        // kind 4: missing or long parts stay blank
        {"EMV after-processing: result only", 4, EmvInput(), Frame(kEmvRes + "1"), IDOK, Pad("1", 81)},
        {"EMV after-processing: no data", 4, EmvInput(), Frame(kEmvRes), IDOK, Blanks(81)},
        {"EMV after-processing: part 1 of 49, last of 33", 4, EmvInput(),
         Frame(kEmvRes + "0" + kFs + Pattern(49, 'p') + kFs + Pattern(33, 'l')), IDOK, Pad("0", 81)},
        // kind 5
        {"accounts: one of 17 characters", 5, BankInput(),
         Frame(kBankRes + "03" + Pattern(16, 'A') + kFs + Pattern(17, 'B') + kFs + Pattern(16, 'C') + kFs), IDOK,
         Pad("03" + Pattern(16, 'A') + Blanks(16) + Pattern(16, 'C'), 194)},
        {"accounts: fifteen, twelve passed on", 5, BankInput(), Frame(kBankRes + fifteen), IDOK, twelve},
        // kind 6: part 0 of 0 to 18 bytes
        {"pick: empty card data", 6, PickInput(), Frame(kPickRes + kFs), IDOK, Pad("N00", 54)},
        {"pick: 18 bytes", 6, PickInput(), Frame(kPickRes + Pattern(18, 'd') + kFs), IDOK,
         Pad("N18" + Pattern(18, 'd'), 54)},
        {"pick: 19 bytes", 6, PickInput(), Frame(kPickRes + Pattern(19, 'd') + kFs), IDCANCEL, Record("8202", pickBad)},
        {"pick: no FS", 6, PickInput(), Frame(kPickRes + Pattern(10, 'd')), IDCANCEL, Record("8202", pickBad)},
        // kinds 2 and 7 pass their answers on whole
        {"card encryption of 147 bytes", 2, EncInput(), Frame(kEncRes + Pattern(147, 'x')), IDCANCEL,
         Record("8301", "리더기 카드번호 암호화 응답 전문 체크 오류"_cp)},
        {"cash completion of 180 bytes", 7, DoneInput(), Frame(kDoneRes + Pattern(180, 'x')), IDCANCEL,
         Record("8301", "리더기 CASH 완료 응답 전문 체크 오류"_cp)},
        // the answer of another kind
        {"card encryption answered by a cash completion", 2, EncInput(), Frame(kDoneRes + Pattern(181, 'x')), IDCANCEL,
         Record("8301", "리더기 CASH 완료 응답 처리 작업구분 오류"_cp)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Spec spec;
        spec.kind = row.kind;
        spec.input = row.input;
        spec.reply = kAck + row.answer;
        const RunResult r = Run(spec);
        EXPECT_EQ(r.ret, row.ret);
        EXPECT_EQ(Hex(r.out), Hex(row.out));
        // no EOT after a refused answer, the closing initialisation either way
        EXPECT_EQ(FrameNames(m_frames).back(), "init");
        EXPECT_EQ(m_frames.size(), row.ret == IDOK ? 4u : 3u);
    }
}

// Lengths outside their bounds are refused before the request is written: the record, and only
// the closing initialisation reaches the reader.
TEST_F(ReaderAblityDlgTest, LengthRefusals)
{
    const std::string card = "리더기 송신 전문 카드번호 길이 오류"_cp.str();
    const std::string message = "리더기 송신 전문 메시지 길이 오류"_cp.str();
    const std::string emv = "리더기 IC 후처리 요청 길이 오류"_cp.str();
    const std::string cardData = "리더기 송신 전문 카드정보 길이 오류"_cp.str();
    struct Row
    {
        const char* name;
        int kind;
        std::string input;
        std::string text;
    };
    const Row rows[] = {
        {"card number 00", 2, EncInput("00"), card},
        {"card number 41", 2, EncInput("41"), card},
        {"message 0000", 3, MsgInput("0000"), message},
        {"message 0253", 3, MsgInput("0253"), message},
        {"EMV data 0000", 4, EmvInput("0000"), emv},
        {"EMV data 0397", 4, EmvInput("0397"), emv},
        {"account card data 20", 5, BankInput("20"), cardData},
        {"completion card data 20", 7, DoneInput("00", "20"), cardData},
        {"completion card data 20, PIN skipped", 7, DoneInput("01", "20"), cardData},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Spec spec;
        spec.kind = row.kind;
        spec.input = row.input;
        spec.s1 = 0;
        const RunResult r = Run(spec);
        EXPECT_EQ(r.ret, IDCANCEL);
        EXPECT_EQ(r.out, Record("8202", row.text));
        EXPECT_EQ(FrameNames(m_frames), Names{"init"});
    }
}

// The account list and the completion with its PIN field need the pad's key text: without it they
// are refused before anything is sent; the completion without the PIN field does not need it.
TEST_F(ReaderAblityDlgTest, KeyTextNotProvisioned)
{
    qx::test::RemovePadKeys();
    struct Row
    {
        const char* name;
        int kind;
        std::string input;
        int ret;
        Names frames;
    };
    const Row rows[] = {
        {"account list", 5, BankInput(), IDCANCEL, {}},
        {"completion with the PIN field", 7, DoneInput("00"), IDCANCEL, {}},
        {"completion, PIN skipped", 7, DoneInput("01"), IDOK, {"init", "done", "eot", "init"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Spec spec;
        spec.kind = row.kind;
        spec.input = row.input;
        spec.reply = kAck + Frame(kDoneRes + Pattern(181, 'x'));
        const RunResult r = Run(spec);
        EXPECT_EQ(r.ret, row.ret);
        if (row.ret != IDOK) {
            EXPECT_EQ(r.out, Record("8204", "기능 처리 설정 값 체크 오류"_cp));
        }
        EXPECT_EQ(FrameNames(m_frames), row.frames);
    }
    ASSERT_TRUE(qx::test::ProvisionPadKeys());
}

// A silent reader: the IC completion has no answer timer, so only the job limit ends it; the
// encryption's answer timer ends it first.
TEST_F(ReaderAblityDlgTest, SilentReader)
{
    struct Row
    {
        const char* name;
        int kind;
        std::string input;
        std::string record;
        const char* request;
    };
    const Row rows[] = {
        {"IC completion", 1, IcInput(), Record("8302", "기능요청 처리 전체 TIME-OUT 오류"_cp), "ic"},
        {"card encryption", 2, EncInput(), Record("8301", "기능 요청 시리얼 응답 TIME-OUT 오류"_cp), "enc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Spec spec;
        spec.kind = row.kind;
        spec.input = row.input;
        spec.reply = ""; // nothing after the request, not even its ACK
        const RunResult r = Run(spec);
        EXPECT_EQ(r.ret, IDCANCEL);
        EXPECT_EQ(r.out, row.record);
        EXPECT_EQ(FrameNames(m_frames), (Names{"init", row.request, "init"}));
    }
}

// The frames of the card-number encryption and the cash-IC steps reach the log with the keyed card
// number, the key text and the PIN block masked (the cash-IC card data is logged as the reader's
// own answers carry it).
TEST_F(ReaderAblityDlgTest, LogShowsNoSecrets)
{
    const std::string doneAnswer = Pattern(181, 'x');
    struct Row
    {
        int kind;
        std::string input;
        std::string answer;
    };
    const Row rows[] = {
        {2, EncInput(), Frame(kEncRes + Pattern(16, 'C') + "16" + Pattern(130, 'a'))},
        {5, BankInput(), Frame(kBankRes + "01" + Pattern(16, 'A') + kFs)},
        {7, DoneInput("00"), Frame(kDoneRes + doneAnswer)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        Spec spec;
        spec.kind = row.kind;
        spec.input = row.input;
        spec.reply = kAck + row.answer;
        ASSERT_EQ(Run(spec).ret, IDOK);
    }
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(GetLogFolder())) {
        std::ifstream f(entry.path(), std::ios::binary);
        log += std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    ASSERT_NE(log.find("MSR1"), std::string::npos) << "the frames are logged";
    for (const std::string& secret : {kCardNo, kCardNo.substr(1), kKeyText, kPinBlock}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}
