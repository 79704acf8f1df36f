/*
 * Tests the credit job's telegram builders and answer readers. Each test makes a POS credit
 * request from the fixture defaults, wraps it in a CreditJob whose CreditJobData points at its
 * work, request and error buffers, calls one function, and compares the work area, the output
 * buffer or the error record with text written out here. SetUp fixes the clock, resets the
 * unique-number state, sets up slots 1 and 2 and clears the held signature record; TearDown undoes
 * each of these. Some tests also read that day's log file to check which lines were or were not
 * logged.
 */
#include "relay/jobs/CreditCommon.h"

#include "JobTestSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/SharedRecords.h"
#include "tests/fixtures/CreditRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using creditfix::CardAnswerFields;
using creditfix::CardReadAnswer;
using creditfix::Counted;
using creditfix::Pad;
using creditfix::PosCreditFields;
using creditfix::PosCreditRequest;
using jobtest::kHeadTime;
using jobtest::kMac;
using jobtest::kSerialNo;
using jobtest::kSwVersion;
using jobtest::kTid;
using jobtest::kUniqueNo;
using jobtest::Record;
using jobtest::SetSlot;
using jobtest::SlotSetup;

namespace {

// the reader of slot 1 (certified), the main pad on slot 2
const std::string kSlotCertNo = "####VELA-CERT-01";
// Sixteen characters. Each MakeCreditAuth row puts it into the work area before building, and
// ExpectedTelegram expects it right after the business number text.
const std::string kPosUniqueNo = "POSUNIQUE-NO-016";
// The single FS byte that ExpectedTelegram puts in front of the signature part, the EMV part and
// the MAC.
const std::string kFs = "\x1c";

// A job's buffers as the credit builders see them.
struct CreditJob
{
    // Filled with blanks by the constructor, so a field no step wrote reads as spaces; several
    // tests check that the byte just past a field is still ' '.
    char work[4096];
    // Zero-filled, then the request is copied in. RequestLength, not a terminator, gives its true
    // length.
    char request[4096];
    // Zeroed; ErrRecord reads its first 69 characters, which is where refusals are compared.
    char err[70];
    CreditJobData d;

    // Wires the three buffers into d, then runs SetTelegramCode. This is why TelegramCode,
    // Approval and TotalAmount are already set the moment a job is built, as the SetTelegramCode
    // test checks.
    explicit CreditJob(const std::string& req)
    {
        std::memset(work, ' ', sizeof work);
        std::memset(request, 0, sizeof request);
        std::memcpy(request, req.data(), req.size());
        std::memset(err, 0, sizeof err);
        d.ClassName = "CAuthCreditCls";
        d.Work = work;
        d.Request = request;
        d.RequestLength = static_cast<int>(req.size());
        d.ErrRecord = err;
        // Must come after Request and RequestLength are set, because it reads the code and the
        // amounts from the request.
        SetTelegramCode(d);
    }
    // Reads `width` raw characters of the work area from offset `at`, blanks included, for
    // comparison with padded expectations.
    std::string Work(int at, int width) const { return std::string(work + at, static_cast<size_t>(width)); }
    // Writes the text with no terminator, standing in for what an earlier step of the job would
    // have left at that offset.
    void Put(int at, const std::string& text) { std::memcpy(work + at, text.data(), text.size()); }
    // The 69-character error record a refused call leaves, compared whole against Record(code,
    // message).
    std::string ErrRecord() const { return std::string(err, 69); }
};

// Builds the POS request from PosCreditFields defaults; an empty `change` leaves every default in
// place.
std::string Request(const std::function<void(PosCreditFields&)>& change = {})
{
    PosCreditFields f;
    if (change)
        change(f);
    return PosCreditRequest(f);
}

// Reads the log file for 20250102, the date SetUp fixes the clock to.
std::string ReadLog()
{
    std::ifstream in(LogFilePath("20250102"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CreditCommonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // 2025-01-02 03:04:05. It appears as "20250102030405" in the card reader's input and as
        // the log file's date.
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        // Resets the unique-number state so that the telegram head carries kUniqueNo.
        GFSetTransUniqueState("QXTEST", 123);
        // Slot 1 is the reader. Its cert number, SW version and serial number are what the work
        // area takes when AnswerSlot is 1.
        SetSlot(1, SlotSetup{.Port = 5,
                             .Letters = "I000C00",
                             .CertNo = kSlotCertNo.c_str(),
                             .SwVersion = kSwVersion.c_str(),
                             .SerialNo = kSerialNo.c_str()});
        // Slot 2 is set as the main pad.
        SetSlot(2, SlotSetup{.Port = 6, .MainPad = 1, .Letters = "000S000"});
        ClearSignDataRecord();
        // The threshold is kept so that TearDown can restore it after the test changes it.
        m_threshold = GetLogThreshold();
        SetLogThreshold(50);
    }
    void TearDown() override
    {
        qx::ResetClock();
        // Slots 1 to 3 go back to an empty SlotSetup, so that no test sees another test's devices.
        for (int slot = 1; slot <= 3; ++slot)
            SetSlot(slot, SlotSetup{});
        ClearSignDataRecord();
        SetLogThreshold(m_threshold);
    }
    // The log threshold found at SetUp.
    int m_threshold = 0;
};

// ---------------------------------------------------------------------------------------------
// The credit approval telegram, from its layout table.

struct TelegramParts
{
    // The four-character telegram code, which may differ from the POS request's code after a
    // UnionPay conversion, for example 1050 sent as 1052.
    std::string code;
    std::string swVersion = kSwVersion; // the answering slot's
    std::string serialNo = kSerialNo;
    std::string certNo = "";    // 16
    std::string entry = "";     // 1
    std::string cardData = "";  // 100
    std::string chip = "";      // 259 to 261
    std::string pin = "";       // 18 at 281
    std::string signature = ""; // product 16, length 4, data: "" when none
    std::string emv = "";       // 4-digit length and data: "" when none
};

// Writes the telegram's golden text from its parts, in this order: the head (code, TID, unique
// number, SW version, serial, cert number, program text, time, five blanks, "R"), the entry kind,
// card data padded to 100, the amounts and fields of the default request, the chip text, fixed
// service fields, the PIN, the tail texts, and then the FS-separated signature, EMV and MAC parts
// followed by CR.
std::string ExpectedTelegram(const TelegramParts& p)
{
    std::string t = p.code + kTid + kUniqueNo + p.swVersion + p.serialNo + p.certNo + "QXVELABROKER2107" + kHeadTime +
                    "     " + "R";
    t += p.entry + Pad(p.cardData, 100);
    // These amounts are the PosCreditFields defaults, 45000 + 4500 + 500, so only rows that keep
    // the default amounts can use this golden text.
    t += "03" + std::string("000045000") + "000004500" + "000000500" + "410" + "250102" + "AUTH00000012" +
         "ORGAUTH00012";
    t += p.chip;
    t += "01" + std::string("SVC00008") + "000000100";
    t += p.pin;
    t += "OIL-INFORMATION-00000024" + std::string("2148612345") + kPosUniqueNo + "ADDINFO1-TEXT-OF-THE-POS-32CHARS" +
         Pad("ADDINFO2-LONG-TEXT", 128);
    // Empty signature and EMV parts still keep their separators. A telegram with neither part
    // carries three FS bytes in a row before the MAC, which is padded to 42.
    t += kFs + p.signature + kFs + p.emv + kFs + Pad(kMac, 42) + "\r";
    return t;
}

const std::string kPosPin = "POSPINNO-000000018";
const std::string kSignProduct = "PAD-PRODUCT-0016";
const std::string kSignData = "SIGNATURE-BYTES-OF-THE-PAD";

// A card answer whose EMV field holds `length` and 1020 characters of data.
CardAnswerFields WithEmvLength(CardAnswerFields f, const std::string& chip, const std::string& length)
{
    // The EMV field is a four-character length text followed by 1020 characters of data. Because
    // the length text is free, rows can claim 1021 or 9999 against the same 1020 characters.
    f.Chip = chip;
    f.Emv = length + std::string(1020, 'e');
    return f;
}

struct AuthRow
{
    const char* name;
    std::string request;
    // Each step may ASSERT, which returns only from the lambda. The loop checks HasFatalFailure
    // after calling it.
    std::function<void(CreditJob&)> read; // the card-data steps up to the approval
    TelegramParts expected;
};

TEST_F(CreditCommonTest, MakeCreditAuthWritesTheApprovalTelegram)
{
    // The card data the builders send: the counted card text padded to 100. The card-answer test
    // expects the same value in the work area.
    const std::string chipCard = Pad(Counted(creditfix::kCardText, 2), 100);
    const std::string chipEmv = Counted(creditfix::kEmvText, 4);
    const std::string signRecord = creditfix::SignRecord(kSignProduct, "0026", kSignData);
    // Makes a step that sets AnswerSlot to 1, so that slot 1's identity is used, and feeds the
    // fixture's card answer through SetMsrIcCardReq. That call also sets the PIN and signature
    // flags.
    auto cardRead = [](const CardAnswerFields& card) {
        return [card](CreditJob& job) {
            job.d.AnswerSlot = 1;
            const std::string answer = CardReadAnswer(card);
            ASSERT_EQ(SetMsrIcCardReq(job.d, answer.data(), static_cast<int>(answer.size()), "SetMsrIcCardReq"), 1)
                << job.ErrRecord();
        };
    };
    // Passes the signature record through SetSignData, which fills the sign flag, product, length
    // and data in the work area.
    auto sign = [signRecord](CreditJob& job) { ASSERT_EQ(SetSignData(job.d, signRecord.data()), 1) << job.ErrRecord(); };

    const AuthRow rows[] = {
        {"SwipeWithoutSignatureOrChipData", Request(), cardRead(creditfix::StripeCard()),
         {.code = "1010",
          .certNo = "CARD-CERT-NO-016",
          .entry = "S",
          .cardData = chipCard,
          .chip = "N00",
          .pin = kPosPin}},
        {"ChipWithPadSignature", Request([](PosCreditFields& f) { f.SignKbn = "Y"; }),
         [&](CreditJob& job) {
             // With SignKbn "Y", the chip read leaves the sign flag at "C". The signature step
             // then fills it, and the telegram carries product, length "0026" and the data, plus
             // the chip's EMV text.
             cardRead(creditfix::ChipCard())(job);
             ASSERT_EQ(job.Work(kCwrSignFlag, 1), "C");
             sign(job);
         },
         {.code = "1010",
          .certNo = "CARD-CERT-NO-016",
          .entry = "I",
          .cardData = chipCard,
          .chip = "Y00",
          .pin = kPosPin,
          .signature = kSignProduct + "0026" + kSignData,
          .emv = chipEmv}},
        {"PosCardDataOn1060",
         Request([](PosCreditFields& f) {
             // Message 1060 carries card data from the POS itself. SetPosCardData is expected to
             // send it as given, with entry "S", chip "   " and slot 1's cert number.
             f.MsgType = "1060";
             f.Track2 = "CARD-DATA-AS-THE-POS-GAVE-THEM";
         }),
         [](CreditJob& job) { ASSERT_EQ(SetPosCardData(job.d), 1); },
         {.code = "1060",
          .certNo = kSlotCertNo,
          .entry = "S",
          .cardData = "CARD-DATA-AS-THE-POS-GAVE-THEM",
          .chip = "   ",
          .pin = kPosPin}},
        {"PinHeldOnUnionPayCancel", Request([](PosCreditFields& f) { f.MsgType = "1050"; }),
         [&](CreditJob& job) {
             // A UnionPay stripe card on cancel 1050 is sent as 1052, and the card read leaves the
             // PIN flag at "C".
             cardRead(creditfix::UnionPayCard(false, '1'))(job);
             ASSERT_EQ(job.Work(kCwrPinFlag, 1), "C");
             // what the PIN step leaves: the flag and the pad's 20-character answer
             job.Put(kCwrPinFlag, "Y");
             job.Put(kCwrPinAnswer, "0012PINBLOCK16CHARS!");
         },
         {.code = "1052",
          .certNo = "CARD-CERT-NO-016",
          .entry = "S",
          .cardData = chipCard,
          .chip = "N00",
          .pin = "12PINBLOCK16CHARS!"}},
        {"UnionPayChipOn1010", Request(),
         [&](CreditJob& job) {
             // A UnionPay chip card on 1010 is sent as 1012. Its PIN flag is "N", so a signature
             // is taken instead.
             cardRead(creditfix::UnionPayCard(true, '1'))(job);
             ASSERT_EQ(job.Work(kCwrPinFlag, 1), "N");
             sign(job);
         },
         {.code = "1012",
          .certNo = "CARD-CERT-NO-016",
          .entry = "I",
          .cardData = chipCard,
          .chip = "Y00",
          .pin = kPosPin,
          .signature = kSignProduct + "0026" + kSignData,
          .emv = chipEmv}},
        {"LongestSignatureAndEmvData", Request([](PosCreditFields& f) { f.SignKbn = "R"; }),
         [&](CreditJob& job) {
             // The largest parts accepted: an EMV length of 1020 that fills its field, and a
             // signature record claiming 1536 over 1664 data characters. Exactly 1536 of them
             // reach the telegram.
             cardRead(WithEmvLength(creditfix::ChipCard(), "Y0", "1020"))(job);
             const std::string record = creditfix::SignRecord(kSignProduct, "1536", std::string(1664, 's'));
             ASSERT_EQ(SetSignData(job.d, record.data()), 1) << job.ErrRecord();
         },
         {.code = "1010",
          .certNo = "CARD-CERT-NO-016",
          .entry = "I",
          .cardData = chipCard,
          .chip = "Y00",
          .pin = kPosPin,
          .signature = kSignProduct + "1536" + std::string(1536, 's'),
          .emv = "1020" + std::string(1020, 'e')}},
        {"KeyedNumberEncryptedByTheReader", Request([](PosCreditFields& f) { f.Wcc = "@"; }),
         [](CreditJob& job) {
             // A 148-character reader answer. Its first 16 characters become the cert number and
             // the rest the card data, so the telegram gets "KEYED-CERT-NO16!", entry "@" from the
             // WCC, and "ENC-KEYED-NUMBER" padded to 100.
             job.d.AnswerSlot = 1;
             const std::string answer = Pad("KEYED-CERT-NO16" + std::string("!") + "ENC-KEYED-NUMBER", 148);
             ASSERT_EQ(SetMsrCardEnc(job.d, answer.data(), static_cast<int>(answer.size())), 1);
         },
         {.code = "1010",
          .certNo = "KEYED-CERT-NO16!",
          .entry = "@",
          .cardData = "ENC-KEYED-NUMBER",
          .chip = "   ",
          .pin = kPosPin}},
    };
    for (const AuthRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Resets the unique number and the held signature record for each row, so that no row
        // inherits another row's state.
        GFSetTransUniqueState("QXTEST", 123);
        ClearSignDataRecord();
        CreditJob job(row.request);
        // The POS unique number that every expected telegram carries.
        job.Put(kCwrPosUniqueNo, kPosUniqueNo);
        row.read(job);
        // Stops the test when a step's ASSERT failed inside its lambda, since building after a
        // failed read would only compare garbage.
        if (HasFatalFailure())
            return;
        char send[4096] = {};
        // Returns the telegram's length, which must match the golden text exactly before the bytes
        // are compared.
        const int length = MakeCreditAuth(job.d, kMac.c_str(), send);
        const std::string golden = ExpectedTelegram(row.expected);
        ASSERT_EQ(length, static_cast<int>(golden.size()));
        EXPECT_EQ(std::string(send, golden.size()), golden);
    }
    // the builders log no card data, PIN block or signature
    const std::string log = ReadLog();
    // The day's log after all rows must hold none of these card, PIN, signature or keyed texts.
    for (const std::string& secret : {creditfix::kCardText, std::string("PINBLOCK16CHARS"), kSignData,
                                      std::string("ENC-KEYED-NUMBER"), std::string("CARD-DATA-AS-THE-POS")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// ---------------------------------------------------------------------------------------------
// PIN and signature flags.

struct CvmRow
{
    const char* name;
    const char* code;
    // Only the character is set here; which value means what is left to the builders, as the rows
    // show.
    char source;   // work 16
    char unionPay; // work 54
    char chip;     // work 57
    char cvm;      // work 55
    char signKbn;
    // The limit in these rows is 50000. At 50000 the signature flag stays 'N', and at 50001 it
    // becomes 'C', unless SignKbn 'N' (never) or 'Y' (always) decides.
    const char* amount; // AMOUNT; TAX and SERVICE zero
    char pin, sign;
};

TEST_F(CreditCommonTest, SetCvmChoiceSetsThePinAndSignatureFlags)
{
    // A 'C' flag marks a PIN or signature still to be taken. For example, UnionPayChipBoth with
    // CVM '3' gets 'C' for both, and DomesticChipIgnoresTheCardsChoice with CVM '3' gets neither.
    const CvmRow rows[] = {
        {"PosDataAtTheLimit", "1060", 'N', ' ', ' ', ' ', ' ', "000050000", 'N', 'N'},
        {"PosDataAboveTheLimit", "1060", 'N', ' ', ' ', ' ', ' ', "000050001", 'N', 'C'},
        {"PosDataNever", "1060", 'N', ' ', ' ', ' ', 'N', "000090000", 'N', 'N'},
        {"PosDataAlways", "1060", 'N', ' ', ' ', ' ', 'Y', "000000100", 'N', 'C'},
        {"DomesticChipIgnoresTheCardsChoice", "1010", 'M', 'N', 'Y', '3', 'N', "000090000", 'N', 'N'},
        {"DomesticReuse", "1010", 'M', 'N', 'Y', '1', 'R', "000000100", 'N', 'C'},
        {"DomesticOnTheUnionPayCode", "1012", 'M', 'N', 'N', '1', 'N', "000010000", 'C', 'N'},
        {"DomesticOnTheUnionPayCancel", "1052", 'M', 'N', 'N', '1', ' ', "000050001", 'C', 'C'},
        {"KeyedAtTheLimit", "1050", 'E', ' ', ' ', ' ', ' ', "000050000", 'N', 'N'},
        {"KeyedAboveTheLimit", "1011", 'E', ' ', ' ', ' ', 'x', "000050001", 'N', 'C'},
        {"KeyedOnTheUnionPayCode", "1012", 'E', ' ', ' ', ' ', 'Y', "000000100", 'C', 'C'},
        {"UnionPayStripe", "1012", 'M', 'P', 'N', '1', 'N', "000090000", 'C', 'N'},
        {"UnionPayStripeAboveTheLimit", "1012", 'M', 'P', 'N', '1', ' ', "000050001", 'C', 'C'},
        {"UnionPayChipSignature", "1012", 'M', 'P', 'Y', '1', 'N', "000000100", 'N', 'C'},
        {"UnionPayChipPin", "1012", 'M', 'P', 'Y', '2', 'Y', "000090000", 'C', 'N'},
        {"UnionPayChipBoth", "1052", 'M', 'P', 'Y', '3', 'N', "000000100", 'C', 'C'},
        {"UnionPayChipNeither", "1012", 'M', 'P', 'Y', '0', 'R', "000090000", 'N', 'N'},
        {"OtherSourceAtTheLimit", "1012", ' ', 'P', 'Y', '3', ' ', "000050000", 'N', 'N'},
        {"OtherSourceAboveTheLimit", "1012", ' ', 'P', 'Y', '3', ' ', "000050001", 'N', 'C'},
    };
    for (const CvmRow& row : rows) {
        SCOPED_TRACE(row.name);
        CreditJob job(Request([&](PosCreditFields& f) {
            f.MsgType = row.code;
            f.SignKbn = std::string(1, row.signKbn);
            f.Amount = row.amount;
            f.Tax = "000000000";
            f.Service = "000000000";
        }));
        // The flags go straight into the work area, as a card read would leave them. The amount
        // reaches SetCvmChoice through the TotalAmount the constructor computed.
        job.work[kCwrSource] = row.source;
        job.work[kCwrUnionPay] = row.unionPay;
        job.work[kCwrCvm] = row.cvm;
        job.work[kCwrChip] = row.chip;
        SetCvmChoice(job.d);
        EXPECT_EQ(job.work[kCwrPinFlag], row.pin);
        EXPECT_EQ(job.work[kCwrSignFlag], row.sign);
    }
}

// ---------------------------------------------------------------------------------------------
// Code, approval flag and total.

TEST_F(CreditCommonTest, SetTelegramCodeReadsTheCodeAndSumsTheTotal)
{
    struct Row
    {
        const char* name;
        const char* code;
        const char* amount;
        const char* tax;
        const char* service;
        int telegramCode, approval;
        int64_t total;
    } rows[] = {
        {"Approval", "1010", "000045000", "000004500", "000000500", 1010, 1, 50000},
        {"UnionPayApproval", "1012", "000000001", "000000000", "000000000", 1012, 1, 1},
        {"Cancel", "1050", "000010000", "000000000", "000000000", 1050, 0, 10000},
        {"PosCardData", "1060", "000010000", "000001000", "000000100", 1060, 0, 11100},
        {"BlanksCountAsZero", "1011", "    45000", "     4500", "         ", 1011, 1, 49500},
        // three maximal fields do not fit 32 bits
        {"SumBeyondThirtyTwoBits", "1010", "999999999", "999999999", "999999999", 1010, 1, 2999999997LL},
    };
    // No call is needed in the loop, because the constructor already ran SetTelegramCode. Approval
    // is 1 for 1010, 1011 and 1012 and 0 for 1050 and 1060.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CreditJob job(Request([&](PosCreditFields& f) {
            f.MsgType = row.code;
            f.Amount = row.amount;
            f.Tax = row.tax;
            f.Service = row.service;
        }));
        // Blanks count as zero: "    45000" + "     4500" + blanks gives 49500. Three 999999999
        // fields give 2999999997, which needs 64 bits.
        EXPECT_EQ(job.d.TelegramCode, row.telegramCode);
        EXPECT_EQ(job.d.Approval, row.approval);
        EXPECT_EQ(job.d.TotalAmount, row.total);
    }
    const std::string request = Request();
    // A request cut at 167 characters ends inside SERVICE, and the total is then 0 rather than a
    // partial sum.
    EXPECT_EQ(GetTotalAmount(request.data(), 167), 0) << "SERVICE cut";
    // Three characters cannot hold the four-digit code, so the result is 0.
    EXPECT_EQ(GetTelegramCode(request.data(), 3), 0);
}

// ---------------------------------------------------------------------------------------------
// Inputs of the device dialogs.

TEST_F(CreditCommonTest, MakeMsrCardReqWritesTheReadersInput)
{
    struct Row
    {
        const char* name;
        const char* code;
        const char* reqCode;
        char mode;
        const char* amount;
        std::string expected;
    } rows[] = {
        {"FirstRead", "1010", "00", 'I', "000045000", "00I0" "20250102030405" "000000050000" "1234567890"},
        {"FallbackOnACancel", "1050", "35", 'F', "000045000", "35F1" "20250102030405" "000000050000" "1234567890"},
        {"ChosenApplication", "1011", "15", '2', "000045000", "1520" "20250102030405" "000000050000" "1234567890"},
        {"TenDigitTotal", "1060", "00", 'I', "999999999", "00I1" "20250102030405" "001000004999" "1234567890"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CreditJob job(Request([&](PosCreditFields& f) {
            f.MsgType = row.code;
            f.Amount = row.amount;
        }));
        // The extra bytes are pre-filled with '#'. Only the 72 returned characters are compared,
        // blanks included.
        char out[kMsrCardReqLen + 8];
        std::memset(out, '#', sizeof out);
        // The fourth character is '0' on approval codes and '1' otherwise, as the rows show. The
        // total is zero-filled to 12: 45000 + 4500 + 500 gives "000000050000", and 999999999 +
        // 4500 + 500 gives "001000004999".
        ASSERT_EQ(MakeMsrCardReq(job.d, row.reqCode, row.mode, out), 72);
        EXPECT_EQ(std::string(out, 72), Pad(row.expected, 72));
    }
}

// The keyed number's first two characters count what follows. "04941012341234" yields "049410",
// and a count of 80 still yields only 72 characters after it.
TEST_F(CreditCommonTest, MakeCardEncReqCopiesTheKeyedNumber)
{
    struct Row
    {
        const char* name;
        std::string track2;
        std::string expected;
    } rows[] = {
        {"SixteenDigits", "169410123412341234", "169410123412341234"},
        {"LengthShorterThanTheText", "04941012341234", "049410"},
        {"AtMostSeventyTwoFit", "80" + std::string(80, '7'), "80" + std::string(72, '7')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CreditJob job(Request([&](PosCreditFields& f) {
            f.Wcc = "@";
            f.Track2 = row.track2;
        }));
        char out[kCardEncReqLen];
        // Always 74 characters: the number as taken, padded with blanks.
        ASSERT_EQ(MakeCardEncReq(job.d, out), 74);
        EXPECT_EQ(std::string(out, 74), Pad(row.expected, 74));
    }
}

// The pad shows AMOUNT + TAX + SERVICE with thousands separators. 1229567 + 4500 + 500 shows
// "1,234,567", and 999999999 + 4500 + 999999999 shows "2,000,004,498".
TEST_F(CreditCommonTest, MakePadPinReqWritesTheAmountWithSeparators)
{
    struct Row
    {
        const char* name;
        const char* amount;
        const char* service;
        std::string shown;
    } rows[] = {
        {"Thousands", "000045000", "000000500", "50,000"},
        {"Small", "000000000", "000000000", "0"},
        {"Millions", "001229567", "000000500", "1,234,567"},
        {"BeyondThirtyTwoBits", "999999999", "999999999", "2,000,004,498"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CreditJob job(Request([&](PosCreditFields& f) {
            f.Amount = row.amount;
            f.Service = row.service;
            // TAX is cleared only for the all-zero row, so that its total is really "0".
            if (std::string(row.amount) == "000000000")
                f.Tax = "000000000";
        }));
        // the card answer's second field goes in from its second character
        job.Put(kCwrSecond, Pad(creditfix::kSecondField, 40));
        char out[kPadPinReqLen];
        ASSERT_EQ(MakePadPinReq(job.d, out), 281);
        // The second field's characters 1 to 19, "0206", four 64-character lines, and a closing
        // "02" make 281.
        const std::string expected = creditfix::kSecondField.substr(1, 19) + "0206" + Pad(row.shown + "원"_cp.str(), 64) +
                                     Pad("핀번호 입력"_cp.str(), 64) + Pad("고객 비밀번호는"_cp.str(), 64) +
                                     Pad("안전하게 처리 됨"_cp.str(), 64) + "02";
        EXPECT_EQ(std::string(out, 281), expected);
    }
}

TEST_F(CreditCommonTest, MakeSignReqRefusesAnAmountBeyondNineDigits)
{
    // The pad variant starts with "0", the nine-digit total and these lines. The screen variant is
    // a blank and the total, padded to 266.
    const std::string padLines = Pad("", 128) + Pad("고객의 서명은"_cp.str(), 64) + Pad("안전하게 처리 됨"_cp.str(), 64);
    struct Row
    {
        const char* name;
        bool onPad;
        const char* amount;
        std::string expected; // empty: refused
    } rows[] = {
        {"Pad", true, "000050001", "0" + std::string("000055001") + padLines},
        {"Screen", false, "000050001", Pad(" 000055001", 266)},
        {"NineDigitsFit", true, "999994999", "0" + std::string("999999999") + padLines},
        {"TenDigitsOnThePad", true, "999995000", ""},
        {"TenDigitsOnTheScreen", false, "999999999", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CreditJob job(Request([&](PosCreditFields& f) { f.Amount = row.amount; }));
        char out[kSignReqLen];
        const int length = MakeSignReq(job.d, row.onPad, out);
        if (row.expected.empty()) {
            EXPECT_EQ(length, 0);
            EXPECT_EQ(job.ErrRecord(), Record("8202", "서명 요청 금액 오류"_cp.str()));
        } else {
            ASSERT_EQ(length, 266);
            EXPECT_EQ(std::string(out, 266), row.expected);
        }
    }
}

TEST_F(CreditCommonTest, MakePadFailChoiceMsgAsksWhetherToGoOn)
{
    char out[kPadFailChoiceLen];
    // The pad-failure question has a fixed 293-character form: "10", five text lines, and the
    // answer keys "YN ".
    ASSERT_EQ(MakePadFailChoiceMsg(out), 293);
    const std::string expected = "10" + Pad("서명패드 응답없음"_cp.str(), 64) + Pad("전표에 직접 서명을 받으세요."_cp.str(), 64) +
                                 Pad("", 64) + Pad("거래를 계속 진행하시겠습니까?"_cp.str(), 64) +
                                 Pad("예|아니오|"_cp.str(), 32) + "YN ";
    EXPECT_EQ(std::string(out, 293), expected);
}

// ---------------------------------------------------------------------------------------------
// Signature records.

TEST_F(CreditCommonTest, SetSignDataTakesOnlyAFourDigitLengthUpTo1536)
{
    struct Row
    {
        const char* name;
        std::string length;
        bool taken;
    } rows[] = {
        {"Short", "0026", true},
        {"Empty", "0000", true},
        {"Full", "1536", true},
        {"OverTheField", "1537", false},
        {"FarOver", "9999", false},
        {"Blanks", "  26", false},
        {"NotDigits", "00A6", false},
    };
    // Longer than any accepted length, so only the four-digit length text decides what is taken.
    const std::string data(1664, 'd');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared per row so that a refusal can be seen to leave nothing held.
        ClearSignDataRecord();
        CreditJob job(Request());
        const std::string record = creditfix::SignRecord(kSignProduct, row.length, data);
        const int ok = SetSignData(job.d, record.data());
        if (row.taken) {
            EXPECT_EQ(ok, 1);
            // A taken record is held whole in SignDataRecord, and its fields are copied into the
            // work area.
            EXPECT_EQ(std::string(SignDataRecord, kSignDataRecordSize), record);
            EXPECT_EQ(job.Work(kCwrSignFlag, 1), "Y");
            EXPECT_EQ(job.Work(kCwrSignProduct, 16), kSignProduct);
            EXPECT_EQ(job.Work(kCwrSignLength, 4), row.length);
            EXPECT_EQ(job.Work(kCwrSignData, 1536), data.substr(0, 1536));
            // The data field is 1536 characters wide even when the record carries more.
            EXPECT_EQ(job.Work(kCwrSignData + 1536, 1), " ") << "the data field ends at 1536";
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(job.ErrRecord(), Record("8202", "패드 응답 데이터 서명 길이 오류"_cp.str()));
            // After ClearSignDataRecord and a refusal, the held record's first character stays 'N'
            // and the work area's sign fields stay blank.
            EXPECT_EQ(SignDataRecord[0], 'N') << "nothing held";
            EXPECT_EQ(job.Work(kCwrSignFlag, 20), Pad("", 20));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Card answers.

struct CardRow
{
    const char* name;
    const char* code;
    CardAnswerFields card;
    int result;
    std::string record; // when refused
    std::string entryKind;
    std::string cardData; // work 60, 100
    // UnionPay cards convert 1010 to 1012 and 1050 to 1052, in the request's first four characters
    // as well as in TelegramCode. Other codes stay.
    std::string codeAfter; // the request's first four characters and the job's code
    std::string logLine;   // a line the log must then hold
};

TEST_F(CreditCommonTest, SetMsrIcCardReqTakesTheCardAnswer)
{
    const std::string card = Pad(Counted(creditfix::kCardText, 2), 100);
    // App, QR and barcode reads with a card text shorter than 16 characters are refused with this
    // record.
    const std::string appCardError = Record("8204", "암호화 카드 정보 데이터 오류"_cp.str());
    const std::string codeError = Record("8204", "App카드 바코드 데이터 오류"_cp.str());
    const std::string emvError = Record("8202", "리더기 IC카드 개시 응답 전문(EMV데이터) 체크 오류"_cp.str());
    // The code must be exactly 21 characters; the rows with 20 and 22 characters are refused.
    const std::string code21 = "BARCODE-TEXT-21-CHARS";
    const std::string card16 = "APPCARD-16-CHARS";
    // With UnionPay set to "x", the stripe's card data is expected as "00" followed by the bare
    // card text instead of the counted text.
    auto stripeX = creditfix::StripeCard();
    stripeX.UnionPay = "x";
    // The entry kinds are expected as follows: chip "I", stripe "S", app card K as "A", and both Q
    // and B as "Q".
    CardRow rows[] = {
        {"Chip", "1010", creditfix::ChipCard(), 1, "", "I", card, "1010", ""},
        {"Stripe", "1050", creditfix::StripeCard(), 1, "", "S", card, "1050", ""},
        {"StripeWithTheDoubleZeroMark", "1010", stripeX, 1, "", "S", Pad("00" + creditfix::kCardText, 100), "1010", ""},
        {"AppCard", "1010", creditfix::CodeCard('K', card16, code21), 1, "", "A", Pad("16" + card16, 100), "1010", ""},
        {"QrCode", "1010", creditfix::CodeCard('Q', card16, code21), 1, "", "Q", Pad("16" + card16, 100), "1010", ""},
        {"Barcode", "1050", creditfix::CodeCard('B', card16, code21), 1, "", "Q", Pad("16" + card16, 100), "1050", ""},
        {"AppCardDataTooShort", "1010", creditfix::CodeCard('K', "APPCARD-15-CHAR", code21), 0, appCardError, "", "",
         "1010", ""},
        {"AppCodeShort", "1010", creditfix::CodeCard('K', card16, code21.substr(0, 20)), 0, codeError, "", "", "1010", ""},
        {"AppCodeLong", "1010", creditfix::CodeCard('Q', card16, code21 + "2"), 0, codeError, "", "", "1010", ""},
        {"UnionPayApproval", "1010", creditfix::UnionPayCard(true, '2'), 1, "", "I", card, "1012",
         "신용승인 -> 해외 은련승인 변환 완료"_cp.str()},
        {"UnionPayCancel", "1050", creditfix::UnionPayCard(false, '1'), 1, "", "S", card, "1052",
         "신용취소 -> 해외 은련취소 변환 완료"_cp.str()},
        {"UnionPayOnAnotherCode", "1011", creditfix::UnionPayCard(true, '1'), 1, "", "I", card, "1011", ""},
        {"EmvDataFillingTheField", "1010", WithEmvLength(creditfix::ChipCard(), "Y0", "1020"), 1, "", "I", card, "1010",
         ""},
        {"EmvLengthBeyondTheField", "1010", WithEmvLength(creditfix::ChipCard(), "Y0", "1021"), 0, emvError, "", "",
         "1010", ""},
        {"EmvLengthFarBeyond", "1010", WithEmvLength(creditfix::ChipCard(), "Y0", "9999"), 0, emvError, "", "", "1010",
         ""},
        // without chip data the EMV field is never sent
        {"StripeIgnoresTheEmvLength", "1010", WithEmvLength(creditfix::StripeCard(), "N0", "9999"), 1, "", "S", card,
         "1010", ""},
    };
    for (const CardRow& row : rows) {
        SCOPED_TRACE(row.name);
        CreditJob job(Request([&](PosCreditFields& f) { f.MsgType = row.code; }));
        // Slot 1 is the answering slot, so the work area gets its SW version and serial number,
        // not text from the answer.
        job.d.AnswerSlot = 1;
        const std::string answer = CardReadAnswer(row.card);
        // The card answer's layout is fixed at 1219 characters: flags at 17, card data after them,
        // second field at 123, EMV at 163.
        ASSERT_EQ(answer.size(), 1219u);
        const int result = SetMsrIcCardReq(job.d, answer.data(), 1219, "SetMsrIcCardReq");
        EXPECT_EQ(result, row.result);
        // The request itself is rewritten on a UnionPay conversion, and even a refused answer
        // leaves the code checked here.
        EXPECT_EQ(std::string(job.request, 4), row.codeAfter);
        EXPECT_EQ(job.d.TelegramCode, std::stoi(row.codeAfter));
        if (row.result == 0) {
            EXPECT_EQ(job.ErrRecord(), row.record);
            continue;
        }
        EXPECT_EQ(job.Work(kCwrSource, 1), "M");
        EXPECT_EQ(job.Work(kCwrSwVersion, 10), kSwVersion);
        EXPECT_EQ(job.Work(kCwrSerialNo, 10), kSerialNo);
        EXPECT_EQ(job.Work(kCwrCertNo, 16), Pad(row.card.CertNo, 16));
        EXPECT_EQ(job.Work(kCwrEntryKind, 1), row.entryKind);
        EXPECT_EQ(job.Work(kCwrFlags, 6), answer.substr(17, 6));
        EXPECT_EQ(job.Work(kCwrCardData, 100), row.cardData);
        EXPECT_EQ(job.Work(kCwrSecond, 40), answer.substr(123, 40));
        // The EMV field takes 1024 answer characters, the four-character length and 1020 of data,
        // even when no chip data is sent.
        EXPECT_EQ(job.Work(kCwrEmv, 1024), answer.substr(163, 1024));
        EXPECT_EQ(job.Work(kCwrEmv + 1024, 1), " ") << "the EMV field ends at 1224";
        // SetMsrIcCardReq ends by choosing PIN and signature, so the PIN flag is never left blank
        // after a taken answer.
        EXPECT_NE(job.work[kCwrPinFlag], ' ') << "the verification choice follows";
        if (!row.logLine.empty()) {
            EXPECT_NE(ReadLog().find(row.logLine), std::string::npos);
        }
    }
}

TEST_F(CreditCommonTest, SetMsrCardEncTakesTheEncryptedNumber)
{
    CreditJob job(Request([](PosCreditFields& f) {
        f.Wcc = "K";
        f.MsgType = "1012";
    }));
    job.d.AnswerSlot = 1;
    // The keyed answer is a 16-character cert number, then 100 characters of card data. The text
    // after them must not reach the work area.
    const std::string answer = Pad("KEYED-CERT-NO-16" + Pad("ENC-KEYED-NUMBER", 100) + "AFTER-THE-CARD-DATA", 148);
    ASSERT_EQ(SetMsrCardEnc(job.d, answer.data(), 148), 1);
    // Source "E" marks an encrypted keyed number, against "M" for a card read.
    EXPECT_EQ(job.Work(kCwrSource, 1), "E");
    EXPECT_EQ(job.Work(kCwrSwVersion, 20), kSwVersion + kSerialNo);
    EXPECT_EQ(job.Work(kCwrCertNo, 16), "KEYED-CERT-NO-16");
    EXPECT_EQ(job.Work(kCwrEntryKind, 1), "K") << "the request's WCC, not the app-card rule";
    EXPECT_EQ(job.Work(kCwrCardData, 100), Pad("ENC-KEYED-NUMBER", 100));
    EXPECT_EQ(job.Work(kCwrCardData + 100, 1), " ");
    // Matches the KeyedOnTheUnionPayCode row of the verification choice.
    EXPECT_EQ(job.Work(kCwrPinFlag, 1), "C") << "a keyed number on 1012 asks for the PIN";
}

TEST_F(CreditCommonTest, SetMsrIcCardReqChoiceKeepsTheListOrAsksForTheFallback)
{
    // Each label is its number followed by 16 characters of name.
    const std::string labels = "1" + Pad("CREDIT-APP-ONE", 16) + "2" + Pad("DEBIT-APP-TWO", 16);
    struct Row
    {
        const char* name;
        std::string answer;
        // When it is 0, a list is not offered for choosing and the first application, '1', is
        // taken, which logs the default line checked below.
        int labelCheck;
        CreditChoiceForm form;
        char application;
    } rows[] = {
        {"Fallback", creditfix::ChoiceAnswer('F', "", ""), 1, CreditChoiceForm::Fallback, 'F'},
        {"FallbackWithoutChoice", creditfix::ChoiceAnswer('F', "", ""), 0, CreditChoiceForm::Fallback, 'F'},
        {"ListToChooseFrom", creditfix::ChoiceAnswer('A', "2", labels), 1, CreditChoiceForm::Label, ' '},
        {"ListWithoutChoice", creditfix::ChoiceAnswer('S', "2", labels), 0, CreditChoiceForm::Label, '1'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CreditJob job(Request());
        EXPECT_EQ(SetMsrIcCardReqChoice(job.d, row.answer.data(), static_cast<int>(row.answer.size()), row.labelCheck),
                  row.form);
        // The first 171 answer characters are kept in the work area whatever the form.
        EXPECT_EQ(job.Work(kCwrChoice, 171), row.answer.substr(0, 171));
        EXPECT_EQ(job.work[kCwrApplication], row.application);
    }
    EXPECT_NE(ReadLog().find("카드 멀티 AID Default 처리"_cp.str()), std::string::npos);
}

TEST_F(CreditCommonTest, MakeLabelSelectReqListsTheApplications)
{
    // A three-application list. The third name has 17 characters and is cut to 16 in the label
    // field.
    const std::string labels = "1" + Pad("CREDIT-APP-ONE", 16) + "2" + Pad("DEBIT-APP-TWO", 16) + "3" +
                               Pad("THIRD-APPLICATION", 16);
    struct Row
    {
        const char* name;
        std::string count;
        std::string expected; // empty: nothing to show, application "1"
    } rows[] = {
        // one 64-character line per application
        {"One", "1", "01" + Pad("카드 AID 선택"_cp.str(), 64) + Pad("CREDIT-APP-ONE", 64)},
        {"Three", "3",
         "03" + Pad("카드 AID 선택"_cp.str(), 64) + Pad("CREDIT-APP-ONE", 64) + Pad("DEBIT-APP-TWO", 64) +
             "THIRD-APPLICATIO"},
        {"None", "0", ""},
        {"Eleven", ";", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CreditJob job(Request());
        const std::string answer = creditfix::ChoiceAnswer('A', row.count, labels);
        ASSERT_EQ(SetMsrIcCardReqChoice(job.d, answer.data(), static_cast<int>(answer.size()), 1),
                  CreditChoiceForm::Label);
        char out[kLabelSelectReqLen];
        const int length = MakeLabelSelectReq(job.d, out);
        if (row.expected.empty()) {
            EXPECT_EQ(length, 0);
            EXPECT_EQ(job.work[kCwrApplication], '1');
        } else {
            ASSERT_EQ(length, 706);
            EXPECT_EQ(std::string(out, 706), Pad(row.expected, 706));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The server's answer.

// CreditAnswer (1115 characters) with the fields the road reads, the others marked.
std::string CreditAnswer(const std::string& reply, char emvFcdo, const std::string& emvReply)
{
    // The first 96 characters are the head, followed by the reply at 96 and the server message, 36
    // characters, at 100.
    std::string a = "1010" + kTid + "SRV000000001";
    a = Pad(a, 96) + reply + Pad("SERVER MESSAGE TEXT", 36);
    // The rest is '.', except the EMV after-processing flag at 202, the card number at 526, the
    // issuer data at 714 to 1113 and CR at 1114.
    std::string body(1115 - 136, '.');
    body[202 - 136] = emvFcdo;
    body.replace(526 - 136, 20, "9410123412341234    ");
    body.replace(714 - 136, 400, Pad(emvReply, 400));
    body.back() = '\r';
    return a + body;
}

TEST_F(CreditCommonTest, SetCreditResDecidesTheAfterProcessing)
{
    // The issuer data is a four-character length and its text. A length up to 0396 is taken, 0397
    // is not, and blank or zero lengths ask for nothing.
    const std::string issuer = "0010" + std::string("91080102030405060708");
    struct Row
    {
        const char* name;
        std::string answer;
        int length; // of the answer handed over
        int emvCheck;
        int result;
        char emvFlag;
    } rows[] = {
        {"IssuerData", CreditAnswer("0000", 'Y', issuer), 1115, 1, 1, 'Y'},
        {"LongestIssuerData", CreditAnswer("0000", 'Y', "0396" + std::string(396, 'i')), 1115, 1, 1, 'Y'},
        {"IssuerDataTooLong", CreditAnswer("0000", 'Y', "0397" + std::string(396, 'i')), 1115, 1, 1, 'N'},
        {"NoAfterProcessingAsked", CreditAnswer("0000", 'N', issuer), 1115, 1, 1, 'N'},
        {"BlankLength", CreditAnswer("0000", 'Y', "    "), 1115, 1, 1, 'N'},
        {"ZeroLength", CreditAnswer("0000", 'Y', "0000"), 1115, 1, 1, 'N'},
        {"SwitchedOff", CreditAnswer("0000", 'Y', issuer), 1115, 0, 1, 'N'},
        // what lies beyond the answer's length counts as blanks
        {"AnswerEndsBeforeTheIssuerData", CreditAnswer("0000", 'Y', issuer), 714, 1, 1, 'N'},
        {"AnswerEndsBeforeTheFlag", CreditAnswer("0000", 'Y', issuer), 202, 1, 1, 'N'},
        {"Refused", CreditAnswer("8888", 'Y', issuer), 1115, 1, 0, ' '},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CreditJob job(Request());
        // the card data came from a chip read
        job.Put(kCwrSource, "M");
        job.Put(kCwrChip, "Y0");
        const int result = SetCreditRes(job.d, row.answer.data(), row.length, row.emvCheck);
        EXPECT_EQ(result, row.result);
        if (row.result == 0) {
            // A refused answer's record is its reply code with the server message.
            EXPECT_EQ(job.ErrRecord(), Record("8888", "SERVER MESSAGE TEXT"));
            continue;
        }
        EXPECT_EQ(job.work[kCwrEmvFlag], row.emvFlag);
        if (row.emvFlag == 'Y') {
            EXPECT_EQ(job.Work(kCwrIssuerEmv, 400), row.answer.substr(714, 400));
        }
    }
    // no chip session to finish after a stripe read or card data from the POS
    for (const char* source : {"MN", "NY", "EY"}) {
        SCOPED_TRACE(source);
        CreditJob job(Request());
        job.Put(kCwrSource, std::string(1, source[0]));
        job.Put(kCwrChip, std::string(1, source[1]));
        const std::string answer = CreditAnswer("0000", 'Y', issuer);
        EXPECT_EQ(SetCreditRes(job.d, answer.data(), 1115, 1), 1);
        EXPECT_EQ(job.work[kCwrEmvFlag], 'N');
    }
}

TEST_F(CreditCommonTest, MakeEmvAftProcReqCarriesTheIssuerData)
{
    const std::string issuer = Pad("0010" + std::string("91080102030405060708"), 400);
    for (const char* code : {"1010", "1050"}) {
        SCOPED_TRACE(code);
        CreditJob job(Request([&](PosCreditFields& f) { f.MsgType = code; }));
        job.Put(kCwrIssuerEmv, issuer);
        char out[kEmvAftProcReqLen];
        ASSERT_EQ(MakeEmvAftProcReq(job.d, out), 437);
        // The first character is "0" for 1010 and "1" for 1050, then "0000" and the 400 characters
        // of issuer data, 437 in all.
        const std::string first = std::string(code) == "1010" ? "0" : "1";
        EXPECT_EQ(std::string(out, 437), Pad(first + "0000" + issuer, 437));
    }
}

TEST_F(CreditCommonTest, MaskCreditAnswerWritesOnlyWithinTheAnswer)
{
    // A full answer, from which each row keeps only its first `length` characters.
    const std::string full = CreditAnswer("0000", 'Y', "0004ABCD");
    const std::string request = Request();
    struct Row
    {
        const char* name;
        int length;
        std::string expected; // the answer's first `length` characters
    } rows[] = {
        {"Whole", 1115, full.substr(0, 14) + "POS000000077" + full.substr(26, 508) + "*********" + full.substr(543)},
        {"EndsInsideTheMask", 540, full.substr(0, 14) + "POS000000077" + full.substr(26, 508) + "******"},
        {"EndsBeforeTheMask", 530, full.substr(0, 14) + "POS000000077" + full.substr(26, 504)},
        {"EndsInsideTheNumber", 20, full.substr(0, 14) + "POS000"},
        {"EndsBeforeTheNumber", 10, full.substr(0, 10)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string answer = full;
        MaskCreditAnswer(answer.data(), row.length, request.data(), static_cast<int>(request.size()));
        EXPECT_EQ(answer.substr(0, static_cast<size_t>(row.length)), row.expected);
        // Masking must never write past `length`; the rest of the buffer stays as it was.
        EXPECT_EQ(answer.substr(static_cast<size_t>(row.length)), full.substr(static_cast<size_t>(row.length)))
            << "nothing beyond the answer";
    }
}

// ---------------------------------------------------------------------------------------------
// The easy-pay hand-over.

// EasyPayShareData as the easy-payment job leaves it after a card read on `slot`.
std::string Share(char first, const std::string& slot, const std::string& answer)
{
    // The share begins with a taken mark, the two-digit slot and a 10-character SW version and
    // serial, followed by the card answer, padded to 4096.
    std::string s = std::string(1, first) + slot + "SHARE-SW-V" + "SHARE-SERI" + answer;
    return Pad(s, 4096);
}

TEST_F(CreditCommonTest, SetTotalEasyPayCardReadsTheShareAsACardAnswer)
{
    const std::string card = CardReadAnswer(creditfix::ChipCard());
    const std::string appCard = CardReadAnswer(creditfix::CodeCard('K', "APPCARD-15-CHAR", "BARCODE-TEXT-21-CHARS"));
    struct Row
    {
        const char* name;
        // The row passes a null share instead of text.
        bool null;
        std::string share;
        int result;
        std::string record;
    } rows[] = {
        {"CardRead", false, Share('C', "01", card), 1, ""},
        {"NullShare", true, "", 0, Record("8204", "통합간편결제 버퍼 NULL Error"_cp.str())},
        {"NotTaken", false, Share(' ', "01", card), 0, Record("8204", "통합간편결제 공유 데이터 Error"_cp.str())},
        {"DirectRequest", false, Share('!', "01", card), 0, Record("8204", "통합간편결제 공유 데이터 Error"_cp.str())},
        {"AppCardChecked", false, Share('C', "01", appCard), 0, Record("8204", "암호화 카드 정보 데이터 오류"_cp.str())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CreditJob job(Request([](PosCreditFields& f) { f.Wcc = "!"; }));
        EXPECT_EQ(SetTotalEasyPayCard(job.d, row.null ? nullptr : row.share.data()), row.result);
        if (row.result == 0) {
            EXPECT_EQ(job.ErrRecord(), row.record);
            continue;
        }
        // The share's slot "01" becomes AnswerSlot 1.
        EXPECT_EQ(job.d.AnswerSlot, 1);
        EXPECT_EQ(job.Work(kCwrSource, 1), "M");
        // The identity comes from slot 1's setup, not from the share's "SHARE-SW-V" and
        // "SHARE-SERI" text.
        EXPECT_EQ(job.Work(kCwrSwVersion, 20), kSwVersion + kSerialNo) << "the answering slot's identity";
        EXPECT_EQ(job.Work(kCwrCertNo, 16), "CARD-CERT-NO-016");
        EXPECT_EQ(job.Work(kCwrEntryKind, 1), "I");
        EXPECT_EQ(job.Work(kCwrCardData, 100), card.substr(23, 100));
        EXPECT_EQ(job.Work(kCwrEmv, 1024), card.substr(163, 1024));
    }
}

} // namespace
