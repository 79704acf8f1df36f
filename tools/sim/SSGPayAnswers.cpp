/*
 * Builds the approval server's fixed-size default answers to the SSGPay telegrams by writing text
 * into byte fields of a head made by AnswerHead. Each builder starts from Head, which fills the
 * shared 60-character message field at 100, then writes its own fields. The payment answer echoes
 * date, time, kind, amount, WCC and track data from the request. SSGPayDefaultAnswer picks the
 * builder by the request's first four characters.
 */
#include "tools/sim/SSGPayAnswers.h"
#include "tools/sim/AnswerLayout.h"

namespace qx::sim {

namespace {

// Every answer's message field is 60 characters.
constexpr AnswerField kRepMsg{100, 60};

constexpr size_t kQuerySize = 345;
constexpr AnswerField kQueryMeans{160, 1};
constexpr AnswerField kQueryPayInfo{161, 40};
constexpr AnswerField kQueryIssuerCd{213, 4};
constexpr AnswerField kQueryAcquirerCd{217, 4};
constexpr AnswerField kQueryPayDetail{221, 59};

constexpr size_t kAuthSize = 456;
constexpr AnswerField kAuthAuthority{100, 15};
constexpr AnswerField kAuthTransDate{115, 6};
constexpr AnswerField kAuthTransTime{121, 6};
constexpr AnswerField kAuthReceiptNo{127, 12};
constexpr AnswerField kAuthPayKind{160, 1};
constexpr AnswerField kAuthPayTotal{161, 12};
constexpr AnswerField kAuthWcc{173, 1};
constexpr AnswerField kAuthTrack2{174, 22};
constexpr AnswerField kAuthMoneyRest{196, 12};
constexpr AnswerField kAuthAccountCode{208, 3};
constexpr AnswerField kAuthReceiptPrint{211, 22};
constexpr AnswerField kAuthAccountName{233, 30};

constexpr size_t kConfirmSize = 353;

// Request fields: the head's time (YYMMDDhhmmss), the entry kind and the POS fields after it.
constexpr AnswerField kReqHeadDate{78, 6};
constexpr AnswerField kReqHeadTime{84, 6};
constexpr AnswerField kReqWcc{96, 1};
constexpr AnswerField kReqTrack2{97, 22};
constexpr AnswerField kReqAmount{119, 12};
constexpr AnswerField kReqPayKind{167, 1};

std::string Head(const std::string& request, size_t size, const char* message)
{
    std::string body = AnswerHead(request, size, "");
    Put(body, kRepMsg, message);
    return body;
}

} // namespace

bool IsSSGPayCode(const std::string& code)
{
    // Keep this list the same as the codes SSGPayDefaultAnswer answers, or a code accepted here
    // would get an empty answer.
    return code == "8030" || code == "8031" || code == "8035" || code == "8036";
}

std::string SSGPayQueryAnswer(const std::string& requestTelegram)
{
    std::string body = Head(requestTelegram, kQuerySize, "SSGPAY QUERY ANSWERED");
    Put(body, kQueryMeans, kSimSsgMeans);
    // The "16" is the length of kSimSsgPayToken (16 characters); a token of another length needs a
    // matching prefix.
    Put(body, kQueryPayInfo, std::string("16") + kSimSsgPayToken);
    Put(body, kQueryIssuerCd, "0805");
    Put(body, kQueryAcquirerCd, "0805");
    Put(body, kQueryPayDetail, "QX SSGPAY MONEY");
    return body;
}

std::string SSGPayAuthAnswer(const std::string& requestTelegram)
{
    // The message is empty because AUTHORITY, TRANSDATE, TRANSTIME and RECEIPTNO fill the message
    // area from 100 to 138, written after the head.
    std::string body = Head(requestTelegram, kAuthSize, "");
    Put(body, kAuthAuthority, kSimSsgAuthority);
    // TRANSDATE and TRANSTIME echo the request head's YYMMDD at 78 and hhmmss at 84.
    Put(body, kAuthTransDate, RequestField(requestTelegram, kReqHeadDate));
    Put(body, kAuthTransTime, RequestField(requestTelegram, kReqHeadTime));
    Put(body, kAuthReceiptNo, kSimSsgReceiptNo);
    Put(body, kAuthPayKind, RequestField(requestTelegram, kReqPayKind));
    Put(body, kAuthPayTotal, RequestField(requestTelegram, kReqAmount));
    Put(body, kAuthWcc, RequestField(requestTelegram, kReqWcc));
    Put(body, kAuthTrack2, RequestField(requestTelegram, kReqTrack2));
    // The zeros are counted from the field's width, so they fill MONEYREAMT exactly.
    Put(body, kAuthMoneyRest, std::string(kAuthMoneyRest.width, '0'));
    Put(body, kAuthAccountCode, "SSG");
    Put(body, kAuthReceiptPrint, "QX SSGPAY RECEIPT");
    Put(body, kAuthAccountName, "QX SSGPAY MONEY");
    return body;
}

std::string SSGPayConfirmAnswer(const std::string& requestTelegram)
{
    return Head(requestTelegram, kConfirmSize, "SSGPAY CONFIRMED");
}

std::string SSGPayDefaultAnswer(const std::string& requestTelegram)
{
    // The code is the first four characters; a request shorter than four gives a shorter string
    // that matches no code, so the answer is empty.
    const std::string code = requestTelegram.substr(0, std::min<size_t>(4, requestTelegram.size()));
    if (code == "8035")
        return SSGPayQueryAnswer(requestTelegram);
    // Payment (8030) and cancellation (8031) share one builder, so their answers differ only in
    // what they copy from the request.
    if (code == "8030" || code == "8031")
        return SSGPayAuthAnswer(requestTelegram);
    if (code == "8036")
        return SSGPayConfirmAnswer(requestTelegram);
    return {};
}

} // namespace qx::sim
