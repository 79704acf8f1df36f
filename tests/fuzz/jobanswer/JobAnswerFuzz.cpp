// Feeds arbitrary approval-server answers to the jobs' readers of them, one answer layout per run:
// the credit approval (and the answer the POS gets of it), the payment jobs' opening 8072 and the
// server-only opening 8071, the key exchange's 8060 and 8061, the QR payments' polling, KakaoPay's
// card branch, SSGPay's query and the confirmation built from its approval, the integrated easy
// payment's query, and the cash receipt's, membership's and point answers as the POS gets them.
// The answer sits at the start of a receive buffer of the job's size, as the exchange leaves it.
// A reader told the answer's length runs twice, with zero bytes and with 0xFF bytes behind the
// answer: what lies beyond the answer must change nothing. Each result is also checked against
// the layout.
//   byte 0: the layout (below, modulo their count)
//   byte 1: the layout's options (the credit job's form, EMV check and card source; the SSGPay
//           means; the KakaoPay telegram code)
//   then: the answer
#include "relay/core/EnvRegConfig.h"
#include "relay/core/PosInfoTable.h"
#include "relay/jobs/AntiCancel.h"
#include "relay/jobs/AuthCashCls.h"
#include "relay/jobs/AuthKakaoPayCls.h"
#include "relay/jobs/AuthPointCls.h"
#include "relay/jobs/AuthSSGPayCls.h"
#include "relay/jobs/CreditCommon.h"
#include "relay/jobs/JobBase.h"
#include "relay/jobs/JobHead.h"
#include "relay/jobs/QrResultPoller.h"
#include "relay/jobs/TotalEasyPay.h"
#include "relay/jobs/TotalEasyPayText.h"
#include "tests/fuzz/FuzzApp.h"
#include "tests/fuzz/jobanswer/JobAnswerParts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace jobanswer;

// --- the credit approval ---

// The POS credit request (517 characters) the answer is matched to.
std::string CreditRequest()
{
    std::string r(kPcrLen, ' ');
    r.replace(0, 4, "1010");
    r.replace(4, 10, "1234567890");
    r.replace(kPcrMsgNo, 12, "POS000000077");
    r[kPcrLen - 1] = '\r';
    return r;
}

void Credit(const uint8_t* data, int size, BYTE options)
{
    static const std::string request = CreditRequest();
    const bool kiosk = options & 0x01;
    const int emvCheck = options & 0x02 ? 1 : 0;
    const char source = options & 0x04 ? 'M' : 'E';
    const char chip = options & 0x08 ? 'Y' : 'N';
    const std::string out = Twice(data, size, [&](Received& r) {
        std::vector<char> work(kBuffer, ' ');
        work[kCwrSource] = source;
        work[kCwrChip] = chip;
        char err[70] = {};
        std::string req = request;
        CreditJobData d;
        d.Form = kiosk ? &kCreditFormKiosk : &kCreditFormTill;
        d.ClassName = "CAuthCreditCls";
        d.Work = work.data();
        d.Request = req.data();
        d.RequestLength = kPcrLen;
        d.TelegramCode = 1010;
        d.Approval = 1;
        d.ErrRecord = err;
        const int ok = SetCreditRes(d, r.Data(), r.length, emvCheck);
        std::string result = std::to_string(ok) + Bytes(work.data(), kBuffer) + Bytes(err, 70);
        if (ok == 1) {
            // the answer the POS gets: nothing is written beyond its length
            std::vector<char> before = r.buffer;
            MaskCreditAnswer(r.Data(), r.length, req.data(), kPcrLen);
            if (!std::equal(before.begin() + r.length, before.end(), r.buffer.begin() + r.length))
                Fail();
            result += Bytes(r.Data(), r.length);
        }
        return result;
    });
    const char* answer = reinterpret_cast<const char*>(data);
    const bool approved = Is(answer, size, kAnsReply, "0000");
    if (out[0] != (approved ? '1' : '0'))
        Fail();
    const char* work = out.data() + 1;
    if (!approved) {
        CheckRecord(work + kBuffer);
        return;
    }
    // the issuer's data go to the reader only after a chip read, with the check on, flagged "Y"
    // at 202, and a length of 1 to 396 at 714
    bool emv = emvCheck == 1 && size >= kCanEmvReply + 4 && answer[kCanEmvFcdo] == 'Y' && source == 'M' && chip == 'Y';
    if (emv) {
        const char* field = answer + kCanEmvReply;
        int n = 0;
        for (int i = 0; i < 4; ++i)
            n = n * 10 + (field[i] & 0x0F);
        emv = std::memcmp(field, "    ", 4) != 0 && std::memcmp(field, "0000", 4) != 0 && n >= 1 &&
              n <= kCanEmvReplyMaxData;
    }
    if (work[kCwrEmvFlag] != (emv ? 'Y' : 'N'))
        Fail();
    std::string issuer(kCwrIssuerEmvWidth, ' ');
    if (emv)
        issuer.replace(0, static_cast<size_t>(std::min(kCwrIssuerEmvWidth, size - kCanEmvReply)), answer + kCanEmvReply,
                       static_cast<size_t>(std::min(kCwrIssuerEmvWidth, size - kCanEmvReply)));
    if (std::memcmp(work + kCwrIssuerEmv, issuer.data(), issuer.size()) != 0)
        Fail();
    // the POS's answer: its own MSGNO and the card number's middle masked, within the answer
    std::string pos(answer, static_cast<size_t>(size));
    for (int i = 0; i < 12 && kAnsMsgNo + i < size; ++i)
        pos[static_cast<size_t>(kAnsMsgNo + i)] = request[static_cast<size_t>(kPcrMsgNo + i)];
    for (int i = 0; i < kCanTrack2MaskWidth && kCanTrack2Mask + i < size; ++i)
        pos[static_cast<size_t>(kCanTrack2Mask + i)] = '*';
    if (out.compare(1 + kBuffer + 70, std::string::npos, pos) != 0)
        Fail();
}

// --- the payment jobs' opening 8072 ---

void Opening(const uint8_t* data, int size)
{
    const std::string out = Twice(data, size, [&](Received& r) {
        BlankPosInfoTable();
        char number[17] = "untouched-number";
        char err[70] = {};
        const int ok = ReadOpenTrAnswer(r.Data(), r.length, number, err);
        return std::to_string(ok) + Bytes(number, 16) + Bytes(err, 70);
    });
    const char* answer = reinterpret_cast<const char*>(data);
    const bool registered = size >= kOpenAnsCrosChkType + 1 && Is(answer, size, kAnsReply, "0000");
    if (out[0] != (registered ? '1' : '0'))
        Fail();
    if (!registered) {
        if (out.compare(1, 16, "untouched-number") != 0 || out.compare(17, 4, "8211") != 0)
            Fail();
        CheckRecord(out.data() + 17);
        return;
    }
    if (out.compare(1, 16, answer + kOpenAnsPosNaturalNo, 16) != 0)
        Fail();
    // the table holds the answer's number under its terminal id, when it took the entry
    char number[17] = {};
    if (FindPosInfoByTid(answer + kAnsTid, number) >= 0 && std::memcmp(number, answer + kOpenAnsPosNaturalNo, 16) != 0)
        Fail();
}

// --- the server-only opening 8071 ---

void SiteStart(const uint8_t* data, int size)
{
    const char* answer = reinterpret_cast<const char*>(data);
    const std::string out = Twice(data, size, [&](Received& r) {
        BlankPosInfoTable();
        const int registered = ReadSiteStartAnswer(r.Data(), r.length);
        char number[17] = {};
        const int at = FindPosInfoByTid(r.Data() + kAnsTid, number);
        return std::to_string(registered) + "|" + std::to_string(at) + Bytes(number, 16);
    });
    const bool complete = size >= kOpenAnsCrosChkType + 1;
    if (out[0] != (complete ? '1' : '0'))
        Fail();
    // nothing of a short answer reaches the table; a registered one under its terminal id
    const bool found = out.compare(2, 2, "-1") != 0;
    if (!complete && found)
        Fail();
    if (found && out.compare(out.size() - 16, 16, answer + kOpenAnsPosNaturalNo, 16) != 0)
        Fail();
}

// --- the QR payments' polling ---

void QrPoll(const uint8_t* data, int size)
{
    Received r(data, size, '\0');
    const std::vector<char> before = r.buffer;
    CQrResultPoller poller;
    poller.Reset(kQrModePay);
    char err[70] = {};
    const QrPollOutcome outcome = poller.CheckAuthRes(r.Data(), "1040", err);
    const char* reply = before.data() + kAnsReply;
    if (std::memcmp(reply, "0000", 4) == 0) {
        // the payment's code over the answer's, nothing else touched
        std::vector<char> want = before;
        std::memcpy(want.data(), "1040", 4);
        if (outcome != QrPollOutcome::Success || r.buffer != want)
            Fail();
        return;
    }
    if (r.buffer != before)
        Fail();
    if (std::memcmp(reply, "UPAY", 4) == 0) {
        if (outcome != QrPollOutcome::Wait || !poller.Pending() || poller.Mode() != kQrModeQuery)
            Fail();
        return;
    }
    if (outcome != QrPollOutcome::Failure)
        Fail();
    CheckRecord(err);
}

// --- KakaoPay's card branch ---

class FuzzKakaoPay : public CAuthKakaoPayCls
{
public:
    FuzzKakaoPay() : CAuthKakaoPayCls(0) {}
    void Request(const std::string& request)
    {
        InitVar();
        m_request = request;
        m_pReqMsg = m_request.data();
        m_nReqLen = static_cast<int>(m_request.size());
        SetQrPayMode();
    }
    const char* Err() const { return m_szErrMsg; }

private:
    std::string m_request;
};

std::string KakaoPayRequest(bool payment)
{
    std::string r(kKkoReqLen, ' ');
    r.replace(0, 4, payment ? "8040" : "8041");
    r.replace(kKkoReqTid, 10, "1234567890");
    r.replace(kKkoReqMsgNo, 12, "POS000000077");
    r.replace(kKkoReqTransTime, 12, "250102030405");
    r[kKkoReqEntryKind] = 'Q';
    r.replace(kKkoReqCode, 24, "281006012345678901234567");
    r.replace(kKkoReqAmount, 12, "000000010000");
    r.replace(kKkoReqTax, 12, "000000001000");
    r.replace(kKkoReqService, 12, "000000000000");
    r.replace(kKkoReqNoTax, 12, "000000000000");
    if (!payment) {
        r.replace(kKkoReqTransDate, 8, "20250101");
        r.replace(kKkoReqAuthority, 10, "AUTH000001");
    }
    r[kKkoReqCr] = '\r';
    return r;
}

void KakaoPay(FuzzKakaoPay& job, const uint8_t* data, int size, BYTE options)
{
    job.Request(KakaoPayRequest((options & 0x01) == 0));
    const std::string out = Twice(data, size, [&](Received& r) {
        std::vector<char> credit(kBuffer, '\0');
        const int n = job.MakeCreditReq(r.Data(), r.length, credit.data());
        return std::to_string(n) + "|" + Bytes(credit.data(), kBuffer) + Bytes(job.Err(), 70);
    });
    // the card number (trailing blanks dropped) must fit the credit request's 98 characters
    const char* answer = reinterpret_cast<const char*>(data);
    int card = 0;
    for (int i = 0; i < kKkoAnsCardNumWidth; ++i)
        if (kKkoAnsCardNum + i < size && answer[kKkoAnsCardNum + i] != ' ')
            card = i + 1;
    const bool fits = card <= 98;
    if (out.compare(0, out.find('|'), fits ? std::to_string(kPcrLen) : "0") != 0)
        Fail();
}

// --- SSGPay: the query, and the confirmation from the approval ---

class FuzzSsgPay : public CAuthSSGPayCls
{
public:
    FuzzSsgPay() : CAuthSSGPayCls(0) {}
    // a cancellation by the means letter: the confirmation takes the approval's fields
    bool Cancellation(char means)
    {
        InitVar();
        m_request.assign(kSsgReqLen, ' ');
        m_request.replace(0, 4, "8031");
        m_request.replace(kSsgReqTid, 10, "1234567890");
        m_request[kSsgReqDeviceKind] = 'A';
        m_request[kSsgReqPayKind] = means;
        m_request[kSsgReqCr] = '\r';
        m_pReqMsg = m_request.data();
        m_nReqLen = kSsgReqLen;
        return SetRequestKind() == 1;
    }
    void Approval(const char* answer, int length)
    {
        std::memcpy(m_szAnswer, answer, sizeof m_szAnswer);
        m_nAnswerLen = length;
    }

private:
    std::string m_request;
};

void SsgQuery(const uint8_t* data, int size)
{
    const std::string out = Twice(data, size, [&](Received& r) {
        std::vector<char> query(kSsgQryKeptEnd, '#');
        const char means = SetSsgQueryRes(r.Data(), r.length, query.data());
        return std::string(1, means) + Bytes(query.data(), kSsgQryKeptEnd);
    });
    const char* answer = reinterpret_cast<const char*>(data);
    if (out[0] != (size > kSsgQryMeans ? answer[kSsgQryMeans] : ' '))
        Fail();
}

void SsgConfirm(FuzzSsgPay& job, const uint8_t* data, int size, BYTE options)
{
    static const char kMeans[] = {'C', 'M', 'B'};
    if (!job.Cancellation(kMeans[options % 3]))
        Fail();
    Twice(data, size, [&](Received& r) {
        job.Approval(r.Data(), r.length);
        std::vector<char> send(kBuffer, '\0');
        const int n = job.MakeConfirmReq(send.data());
        if (n != kSsgCnfLen)
            Fail();
        // the head carries a new unique number and the time: the body is the answer's
        return Bytes(send.data() + 96, kBuffer - 96);
    });
}

// --- the integrated easy payment's query ---

void EasyPayQuery(const uint8_t* data, int size)
{
    const int service = Twice(data, size, [&](Received& r) {
                            return std::to_string(TotalEasyPayAnswerService(r.Data(), r.length));
                        }) == std::to_string(kTepNone)
                            ? kTepNone
                            : -1;
    char letters[4] = "   ";
    for (int i = 0; i < 3; ++i)
        if (kTepAnsLetters + i < size)
            letters[i] = static_cast<char>(data[kTepAnsLetters + i]);
    if ((service == kTepNone) != (TotalEasyPayServiceFromLetters(letters) == kTepNone))
        Fail();
}

// --- the cash receipt, membership and point answers, as the POS gets them ---

// The answer in place: what lies beyond it is neither read nor written; within it the request's
// MSGNO at 14 and the card number's 9th to 17th characters masked at maskAt (a cash receipt only
// when more than 13 of TRACK2DATA's 20 characters are used).
void PosAnswer(const uint8_t* data, int size, int kind)
{
    static const std::string request = [] {
        std::string r(520, ' ');
        r.replace(0, 4, "5010");
        r.replace(4, 10, "1234567890");
        r.replace(14, 12, "POS000000077");
        return r;
    }();
    const std::string out = Twice(data, size, [&](Received& r) {
        const std::vector<char> before = r.buffer;
        if (kind == 2)
            MaskPointAnswer(r.Data(), r.length);
        else
            SetCashAnswerRes(CashJobForm{kind == 1}, r.Data(), r.length, request.data(), static_cast<int>(request.size()));
        if (!std::equal(before.begin() + r.length, before.end(), r.buffer.begin() + r.length))
            Fail();
        return Bytes(r.Data(), r.length);
    });
    std::string want(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    if (kind != 2 && size >= 26)
        want.replace(14, 12, request, 14, 12);
    // TRACK2DATA (20) at 451 in the cash receipt's answer, 470 in membership's; the point
    // answer's mask at 487
    const int track2 = kind == 0 ? 451 : kind == 1 ? 470 : 479;
    bool mask = kind != 0;
    if (kind == 0 && size >= track2 + 20) {
        int used = 20;
        while (used > 0 && data[track2 + used - 1] == ' ')
            --used;
        mask = used > 13;
    }
    for (int i = track2 + 8; mask && i < track2 + 17 && i < size; ++i)
        want[static_cast<size_t>(i)] = '*';
    if (out != want)
        Fail();
}

struct Harness
{
    FuzzKakaoPay kakao;
    FuzzSsgPay ssg;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size - 2 > static_cast<size_t>(kBuffer))
        return 0;
    Harness& h = qx::test::FuzzHarness<Harness>("fuzz_jobanswer", false);
    const uint8_t* answer = data + 2;
    const int length = static_cast<int>(size - 2);
    switch (data[0] % 13) {
    case 0:
        Credit(answer, length, data[1]);
        break;
    case 1:
        Opening(answer, length);
        break;
    case 2:
        KeyAnswer(answer, length, false);
        break;
    case 3:
        KeyAnswer(answer, length, true);
        break;
    case 4:
        QrPoll(answer, length);
        break;
    case 5:
        KakaoPay(h.kakao, answer, length, data[1]);
        break;
    case 6:
        SsgQuery(answer, length);
        break;
    case 7:
        SsgConfirm(h.ssg, answer, length, data[1]);
        break;
    case 8:
        EasyPayQuery(answer, length);
        break;
    case 12:
        SiteStart(answer, length);
        break;
    default:
        PosAnswer(answer, length, data[0] % 13 - 9);
        break;
    }
    return 0;
}
