/*
 * Checks that the relay's log writers append exactly one line per telegram or device frame to the
 * day's log file, with card, PIN, key and code bytes shown as '*' and every other byte as given.
 * The fixture fixes the clock, so the file name and the head timestamp stay known. Capture notes
 * the file's size, runs one write, and hands only the appended bytes to Parse, which cuts them
 * into Line records by the head's fixed widths. Table rows give an input, the expected function
 * column, title and masked spans, and the checks rebuild the expected dump by starring those spans
 * in a copy of the input. Telegram, Frame and DeviceFrame fill clear bytes with letters or digits,
 * so no stray '*' can pass for a masked one.
 */
#include "relay/core/FrameLog.h"
#include "relay/core/AuthLog.h"
#include "relay/core/Log.h"
#include "relay/core/PosTelegramLog.h"
// layout constants only (header-only): the masks are checked against the key-exchange layouts
#include "relay/devices/KeyExchange.h"

#include "platform/Clock.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A run of `count` bytes from `first` that the dump should show as '*'. Masked clips it to the
// input, so a span may run past the end of a short input.
struct Span
{
    int first;
    int count;
};

// One line of the daily log, taken apart at the fixed widths of its head.
struct Line
{
    // The level letter, read at offset 24 of the head; the dump tests expect 'N' and the bad-frame
    // test expects 'E'.
    char level = 0;
    // The function column with its right-hand padding removed by Trim.
    std::string function;
    std::string text; // everything after "];"
    int count = 0;    // data lines: the "(%04d)" count
    // The 24-character title, trimmed of trailing blanks.
    std::string title;
    // Exactly `count` bytes, taken by length and not by delimiter, so it may hold CR, LF, FS or
    // any other byte of the input.
    std::string data;
};

// Reads the whole file in binary mode so CR LF pairs and non-ASCII bytes come back unchanged; a
// file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Removes trailing blanks only, since the fixed-width fields are padded on the right; leading
// blanks stay.
std::string Trim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// "$[25/01/31 09:05:07:042 N][" (27), function (48), " ", line (5), "];" (83 in all); data lines
// go on with "(%04d) " and the 24-character title and a blank (115), then the bytes and CR LF.
std::vector<Line> Parse(const std::string& appended)
{
    std::vector<Line> lines;
    size_t pos = 0;
    // Each pass needs a whole 83-byte head; a shorter tail is left unparsed rather than read past
    // the end.
    while (pos + 83 <= appended.size()) {
        Line line;
        // Offset 24 is the level letter: "$[" is 2 bytes, the date 8, a blank 1, the time 12 and
        // another blank 1, so the letter follows at 2 + 8 + 1 + 12 + 1 = 24.
        line.level = appended[pos + 24];
        // The function column starts after "][" at 27 and is 48 wide; then come a blank, the
        // 5-character line number and "];", ending at 83.
        line.function = Trim(appended.substr(pos + 27, 48));
        size_t body = pos + 83;
        // A body starting with "(" and long enough for the 32-byte prefix ("(", 4 digits, ") ", 24
        // title bytes, a blank) is a data line; anything else is a text line.
        if (appended.compare(body, 1, "(") == 0 && appended.size() >= body + 32) {
            // The 4 digits after "(" give the data length, e.g. "(0060)" reads as 60.
            line.count = std::stoi(appended.substr(body + 1, 4));
            line.title = Trim(appended.substr(body + 7, 24));
            line.data = appended.substr(body + 32, static_cast<size_t>(line.count));
            // Skips the data and its CR LF, so the next head is found by count even when the data
            // itself holds CR LF.
            pos = body + 32 + static_cast<size_t>(line.count) + 2;
        } else {
            // A text line runs to the next CR LF, which is not kept in `text`.
            size_t end = appended.find("\r\n", body);
            line.text = appended.substr(body, end - body);
            pos = end + 2;
        }
        lines.push_back(line);
    }
    return lines;
}

class FrameLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fixes local time so every write lands in the one file Capture opens by name, and each
        // head carries the same timestamp; the date set here and the name in Capture must agree.
        qx::SetFixedNowLocal(2025, 1, 31, 9, 5, 7, 42);
        SetLogThreshold(0); // level N is written whatever the threshold
    }
    // Restores the real clock so later tests do not inherit the fixed time.
    void TearDown() override { qx::ResetClock(); }

    // The lines that `write` appends to today's file.
    static std::vector<Line> Capture(const std::function<void()>& write)
    {
        // The file is only appended to and may already hold lines from earlier rows or tests, so
        // Capture records its size first and parses only what the write added. A missing file
        // counts as size 0. A write that adds nothing yields no lines, which the callers' one-line
        // assertions reject.
        const std::string path = LogFilePath("20250131");
        const size_t before = std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
        write();
        const std::string all = ReadFile(path);
        return Parse(all.size() > before ? all.substr(before) : std::string());
    }
};

// A telegram with its code at `at` and letters elsewhere (never "*").
std::string Telegram(const char* code, int length, int at = 0)
{
    // Fills the telegram with 'A' to 'Z' repeated, then copies the 4 code characters at `at`; e.g.
    // Telegram("1010", 5) is "1010E" and Telegram("1010", 2) is "10".
    std::string t(static_cast<size_t>(length), ' ');
    for (int i = 0; i < length; ++i)
        t[static_cast<size_t>(i)] = static_cast<char>('A' + i % 26);
    // Code characters that would fall past the end are dropped, so the length never changes.
    for (int i = 0; i < 4 && at + i < length; ++i)
        t[static_cast<size_t>(at + i)] = code[i];
    return t;
}

// The telegram with `text` written over it at `at`.
std::string With(std::string telegram, size_t at, const std::string& text)
{
    // Overwrites text.size() bytes in place, so the length stays the same when the text fits; e.g.
    // "KKO     " at 206 fills bytes 206 to 213.
    telegram.replace(at, text.size(), text);
    return telegram;
}

// A credit telegram with a 40-byte signature block after the first FS, then the two further FS.
std::string SignedCredit()
{
    // The 509 letters come first, then FS at 509, the 16-byte product field at 510, "0040" at 526
    // and the 40 signature bytes at 530 to 569, which is the span the signed credit row expects
    // masked. FS FS follow at 570.
    std::string t = Telegram("1010", 509);
    t += "\x1C" "QXPAD-SIGN-00001" "0040" + std::string(40, '\x7F') + "\x1C\x1C" + std::string(42, 'M') + "\r";
    return t;
}

// A credit-format telegram of this code with the block after the signature block (chip data or a
// QR code's card-application data): its 4-digit length and text, then FS, the POS device number, CR.
std::string CreditWithBlock(const char* code, bool signature)
{
    // Without a signature, FS FS sit at 509 and 510, "0024" at 511 and the 24 text bytes at 515 to
    // 538, so the rows expect {511, 28}: the length digits are starred along with the text. With a
    // signature, the 60-byte signature block shifts this to {571, 28}.
    std::string t = Telegram(code, 509) + "\x1C";
    if (signature)
        t += "QXPAD-SIGN-00001" "0040" + std::string(40, '\x7F');
    t += "\x1C" "0024" "UVBBWQ==ABCDEFGHIJKLMNOP" "\x1C" + std::string(42, 'M') + "\r";
    return t;
}

// The approval answer frame: STX, then the telegram from position 20.
std::string Frame(const char* code, int length)
{
    // Puts the code at 20 (kAnsHead) and STX at 0, so positions in the answer rows count from the
    // STX. A length under 24 keeps only part of the code, as in the 22-byte "frame without a code"
    // row, which expects the catch-all writer.
    std::string f = Telegram(code, length, 20);
    f[0] = '\x02';
    return f;
}

// Works on a copy and stars each span's bytes that lie inside the input; spans may overlap or come
// in any order, and a zero count stars nothing. E.g. "ABCDEF" with {4, 5} gives "ABCD**".
std::string Masked(std::string bytes, const std::vector<Span>& spans)
{
    for (const Span& s : spans)
        for (int i = s.first; i < s.first + s.count && i < static_cast<int>(bytes.size()); ++i)
            bytes[static_cast<size_t>(i)] = '*';
    return bytes;
}

using Writer = std::function<void(const char*, int)>;

// One case of the telegram tables: the writer under test, its input, the function column and title
// it should write, and the spans it should star.
struct TelegramRow
{
    const char* name;
    Writer write;
    std::string input;
    const char* function;
    std::string title;
    std::vector<Span> masked; // as the tables give them, clipped by the test
    int logged = -1;          // -1: the whole input
};

// Runs each row through `capture`, so the write and the file read stay in the fixture. It checks
// for one 'N' line with the row's function and title, whose data equals the first `logged` input
// bytes with the spans starred.
void CheckTelegramRows(const std::vector<TelegramRow>& rows,
                       const std::function<std::vector<Line>(const std::function<void()>&)>& capture)
{
    for (const TelegramRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A copy taken before the write, so an in-place masking of the caller's buffer would show
        // at the last check.
        const std::string before = row.input;
        std::vector<Line> lines = capture([&] { row.write(row.input.data(), static_cast<int>(row.input.size())); });
        ASSERT_EQ(lines.size(), 1u);
        const Line& line = lines[0];
        EXPECT_EQ(line.level, 'N');
        EXPECT_EQ(line.function, row.function);
        EXPECT_EQ(line.title, row.title);
        // E.g. the "answer over 2048 is cut" row has 2100 input bytes and logged 2048, so only the
        // first 2048 bytes, with {534, 12} starred, are expected.
        const size_t logged = row.logged < 0 ? row.input.size() : static_cast<size_t>(row.logged);
        EXPECT_EQ(line.data, Masked(row.input.substr(0, logged), row.masked));
        EXPECT_EQ(row.input, before); // the caller's bytes stay clear
    }
}

} // namespace

// Covers the POS-side writers, called directly or through LogPosTelegram; the rows show
// LogPosTelegram choosing a writer by the code, so "1050" requests are expected under
// DmReqLogCredit and "3081" answers under DmMsgLogEtc. Short telegrams show where masking stops: a
// 100-byte credit request expects {41, 59}, bytes 41 to 99, and a 41-byte one nothing. A "KKO"
// service code at 206 of a credit request adds the span {360, 24}.
TEST_F(FrameLogTest, PosTelegramMasking)
{
    // Expected title of every request row (`req`); `res` below serves the answer rows.
    const std::string req = "POS요청전문"_cp.str();
    const std::string res = "POS응답전문"_cp.str();
    // Direction 1 gives request rows and 0 gives answer rows, matching the titles they expect.
    auto etc = [](int direction) {
        return [direction](const char* t, int n) { poslog::DmMsgLogEtc(t, n, direction); };
    };
    // Kind 1 marks a request and 0 an answer; the writer is left to LogPosTelegram, so the
    // expected function column tests its choice.
    auto pos = [](int kind) { return [kind](const char* t, int n) { poslog::LogPosTelegram(t, n, kind); }; };
    // clang-format off
    const std::vector<TelegramRow> rows = {
        {"credit request", poslog::DmReqLogCredit, Telegram("1010", 517), "CQXVelaBrokerDlg::DmReqLogCredit", req,
             {{41, 98}, {225, 16}}},
        {"credit request of 200", poslog::DmReqLogCredit, Telegram("1010", 200), "CQXVelaBrokerDlg::DmReqLogCredit",
             req, {{41, 98}}},
        {"credit request ends inside the card data", poslog::DmReqLogCredit, Telegram("1010", 100),
             "CQXVelaBrokerDlg::DmReqLogCredit", req, {{41, 59}}},
        {"credit request shorter than 42", poslog::DmReqLogCredit, Telegram("1010", 41),
             "CQXVelaBrokerDlg::DmReqLogCredit", req, {}},
        {"credit answer", poslog::DmResLogCredit, Telegram("1010", 1115), "CQXVelaBrokerDlg::DmResLogCredit", res,
             {{534, 12}}},
        {"credit answer ends inside", poslog::DmResLogCredit, Telegram("1010", 540), "CQXVelaBrokerDlg::DmResLogCredit",
             res, {{534, 6}}},
        {"credit answer ends before", poslog::DmResLogCredit, Telegram("1010", 534), "CQXVelaBrokerDlg::DmResLogCredit",
             res, {}},
        {"answer over 2048 is cut", poslog::DmResLogCredit, Telegram("1010", 2100), "CQXVelaBrokerDlg::DmResLogCredit",
             res, {{534, 12}}, 2048},
        {"cash request", poslog::DmReqLogCash, Telegram("5010", 382), "CQXVelaBrokerDlg::DmReqLogCash", req,
             {{41, 98}}},
        {"cash answer", poslog::DmResLogCash, Telegram("5010", 640), "CQXVelaBrokerDlg::DmResLogCash", res,
             {{457, 14}}},
        {"member request, PINNO added", poslog::DmReqLogMember, Telegram("4010", 371),
             "CQXVelaBrokerDlg::DmReqLogMember", req, {{41, 98}, {166, 18}}},
        {"member answer", poslog::DmResLogMember, Telegram("4010", 659), "CQXVelaBrokerDlg::DmResLogMember", res,
             {{478, 12}}},
        {"point request", poslog::DmReqLogPoint, Telegram("3010", 386), "CQXVelaBrokerDlg::DmReqLogPoint", req,
             {{41, 98}, {183, 16}}},
        {"point answer", poslog::DmResLogPoint, Telegram("3010", 668), "CQXVelaBrokerDlg::DmResLogPoint", res,
             {{487, 12}}},
        {"kakao answer, BARCODEDATA added", poslog::DmResLogKakao, Telegram("8040", 940),
             "CQXVelaBrokerDlg::DmResLogKakao", res, {{227, 31}, {902, 37}}},
        {"1014 request: QRCODEDATA and PINNO added", etc(1), Telegram("1014", 1442), "CQXVelaBrokerDlg::DmMsgLogEtc",
             req, {{40, 1024}, {1148, 18}}},
        {"8020 request: TRACK2DATA added", etc(1), Telegram("8020", 457), "CQXVelaBrokerDlg::DmMsgLogEtc", req,
             {{39, 24}}},
        {"8031 request: TRACK2DATA added", etc(1), Telegram("8031", 625), "CQXVelaBrokerDlg::DmMsgLogEtc", req,
             {{39, 22}}},
        {"8036 request: TRACK2DATA added", etc(1), Telegram("8036", 625), "CQXVelaBrokerDlg::DmMsgLogEtc", req,
             {{39, 22}}},
        {"8040 request: BARCODEDATA added", etc(1), Telegram("8040", 657), "CQXVelaBrokerDlg::DmMsgLogEtc", req,
             {{39, 24}}},
        {"8046 request: BARCODEDATA added", etc(1), Telegram("8046", 917), "CQXVelaBrokerDlg::DmMsgLogEtc", req,
             {{39, 24}}},
        {"8050 request: TRACK2DATA added", etc(1), Telegram("8050", 397), "CQXVelaBrokerDlg::DmMsgLogEtc", req,
             {{39, 100}}},
        {"8056 request: code added", etc(1), Telegram("8056", 947), "CQXVelaBrokerDlg::DmMsgLogEtc", req, {{39, 30}}},
        {"8066 request: TRACK2DATA added", etc(1), Telegram("8066", 1024), "CQXVelaBrokerDlg::DmMsgLogEtc", req,
             {{39, 30}}},
        {"8099 request: TRACK2DATA added", etc(1), Telegram("8099", 1989), "CQXVelaBrokerDlg::DmMsgLogEtc", req,
             {{39, 1024}}},
        {"6080 request: nothing", etc(1), Telegram("6080", 92), "CQXVelaBrokerDlg::DmMsgLogEtc", req, {}},
        {"8020 answer: TRACK2DATA added", etc(0), Telegram("8020", 531), "CQXVelaBrokerDlg::DmMsgLogEtc", res,
             {{294, 24}}},
        {"8030 answer: TRACK2DATA added", etc(0), Telegram("8030", 456), "CQXVelaBrokerDlg::DmMsgLogEtc", res,
             {{174, 22}}},
        {"8066 answer: TRACK2DATA added", etc(0), Telegram("8066", 818), "CQXVelaBrokerDlg::DmMsgLogEtc", res,
             {{248, 30}}},
        {"1014 answer: TRACK2DATA added", etc(0), Telegram("1014", 1115), "CQXVelaBrokerDlg::DmMsgLogEtc", res,
             {{526, 20}}},
        {"3081 answer: nothing", etc(0), Telegram("3081", 1519), "CQXVelaBrokerDlg::DmMsgLogEtc", res, {}},
        // the ZeroPay answer carries the entry kind at 410 and the first 37 characters of the code
        {"8050 answer: the code at 411 added", etc(0), Telegram("8050", 643), "CQXVelaBrokerDlg::DmMsgLogEtc", res,
             {{411, 37}}},
        {"choose 8051 answer", pos(0), Telegram("8051", 643), "CQXVelaBrokerDlg::DmMsgLogEtc", res, {{411, 37}}},
        {"choose 8053 answer", pos(0), Telegram("8053", 643), "CQXVelaBrokerDlg::DmMsgLogEtc", res, {{411, 37}}},
        // the credit request of a KakaoPay card payment: SERVICECODE "KKO" at 206, the code in
        // ADDINFO2's characters 38 to 61
        {"KakaoPay card credit request: the code in ADDINFO2 added", poslog::DmReqLogCredit,
             With(Telegram("1010", 517), 206, "KKO     "), "CQXVelaBrokerDlg::DmReqLogCredit", req,
             {{41, 98}, {225, 16}, {360, 24}}},
        {"choose KakaoPay card cancellation request", pos(1), With(Telegram("1050", 517), 206, "KKO     "),
             "CQXVelaBrokerDlg::DmReqLogCredit", req, {{41, 98}, {225, 16}, {360, 24}}},
        // The writer by code.
        {"choose 1050 request", pos(1), Telegram("1050", 517), "CQXVelaBrokerDlg::DmReqLogCredit", req,
             {{41, 98}, {225, 16}}},
        {"choose 1070 answer", pos(0), Telegram("1070", 1115), "CQXVelaBrokerDlg::DmResLogCredit", res, {{534, 12}}},
        {"choose 3081 request", pos(1), Telegram("3081", 386), "CQXVelaBrokerDlg::DmReqLogPoint", req,
             {{41, 98}, {183, 16}}},
        {"choose 3081 answer", pos(0), Telegram("3081", 1519), "CQXVelaBrokerDlg::DmMsgLogEtc", res, {}},
        {"choose 4080 answer", pos(0), Telegram("4080", 659), "CQXVelaBrokerDlg::DmResLogMember", res, {{478, 12}}},
        {"choose 5050 request", pos(1), Telegram("5050", 382), "CQXVelaBrokerDlg::DmReqLogCash", req, {{41, 98}}},
        {"choose 8043 request", pos(1), Telegram("8043", 657), "CQXVelaBrokerDlg::DmMsgLogEtc", req, {{39, 24}}},
        {"choose 8041 answer", pos(0), Telegram("8041", 940), "CQXVelaBrokerDlg::DmResLogKakao", res,
             {{227, 31}, {902, 37}}},
        {"choose 1014 request", pos(1), Telegram("1014", 1442), "CQXVelaBrokerDlg::DmMsgLogEtc", req,
             {{40, 1024}, {1148, 18}}},
        {"choose a short telegram", pos(1), std::string("10"), "CQXVelaBrokerDlg::DmMsgLogEtc", req, {}},
    };
    // clang-format on
    CheckTelegramRows(rows, Capture);
}

// The answer frame puts STX, length, 0x12 0x12, "PFC", version and two blanks before the telegram.
constexpr int kAnsHead = 20;

// Covers the approval-side writers. Request offsets lie 58 bytes past the POS ones: 41 becomes 99,
// 225 becomes 283, and the service code moves from 206 to 264. Answer frames go through
// DmResMsgWrite, which the rows show dispatching on the code at 20, and their spans count from the
// STX. The clipped 300-byte 8061 answer keeps its 256-byte span, which Masked cuts at the end. The
// 1092 block without a closing FS is starred from 511 to the end, 8 bytes.
TEST_F(FrameLogTest, ApprovalTelegramMasking)
{
    // Expected titles of this test's request rows (`req`) and answer rows (`res`).
    const std::string req = "데몬요청전문"_cp.str();
    const std::string res = "서버응답전문"_cp.str();
    // clang-format off
    const std::vector<TelegramRow> rows = {
        {"credit", authlog::DmReqLogCredit, Telegram("1010", 555), "CAuthProc::DmReqLogCredit", req,
             {{99, 98}, {283, 16}}},
        {"credit with a signature: its data", authlog::DmReqLogCredit, SignedCredit(), "CAuthProc::DmReqLogCredit", req,
             {{99, 98}, {283, 16}, {530, 40}}},
        {"credit ends before the card data", authlog::DmReqLogCredit, Telegram("1010", 99), "CAuthProc::DmReqLogCredit",
             req, {}},
        // the block after the signature block, for every credit-format code
        {"credit chip block", authlog::DmReqLogCredit, CreditWithBlock("1010", false), "CAuthProc::DmReqLogCredit", req,
             {{99, 98}, {283, 16}, {511, 28}}},
        {"QR payment card-application block after a signature", authlog::DmReqLogCredit,
             CreditWithBlock("1012", true), "CAuthProc::DmReqLogCredit", req,
             {{99, 98}, {283, 16}, {530, 40}, {571, 28}}},
        {"QR result query card-application block", authlog::DmReqLogCredit, CreditWithBlock("1014", false),
             "CAuthProc::DmReqLogCredit", req, {{99, 98}, {283, 16}, {511, 28}}},
        {"block without its closing FS runs to the end", authlog::DmReqLogCredit,
             Telegram("1092", 509) + "\x1C\x1C" "0024UVBB", "CAuthProc::DmReqLogCredit", req,
             {{99, 98}, {283, 16}, {511, 8}}},
        // the credit-format approvals of the card payments of KakaoPay (SERVICECODE "KKO" at 264,
        // the code at ADDINFO2's characters 38 to 61) and SSGPay ("SSG", the code at 381)
        {"KakaoPay card approval: the code in ADDINFO2 added", authlog::DmReqLogCredit,
             With(Telegram("1010", 555), 264, "KKO     "), "CAuthProc::DmReqLogCredit", req,
             {{99, 98}, {283, 16}, {418, 24}}},
        {"SSGPay card approval: the code in ADDINFO2 added", authlog::DmReqLogCredit,
             With(Telegram("1010", 554), 264, "SSG"), "CAuthProc::DmReqLogCredit", req,
             {{99, 98}, {283, 16}, {381, 22}}},
        {"SSGPay card cancellation: the code in ADDINFO2 added", authlog::DmReqLogCredit,
             With(Telegram("1060", 554), 264, "SSG"), "CAuthProc::DmReqLogCredit", req,
             {{99, 98}, {283, 16}, {381, 22}}},
        {"cash", authlog::DmReqLogCash, Telegram("5010", 440), "CAuthProc::DmReqLogCash", req, {{99, 98}}},
        {"member, PINNO added", authlog::DmReqLogMember, Telegram("4010", 429), "CAuthProc::DmReqLogMember", req,
             {{99, 98}, {224, 18}}},
        {"point", authlog::DmReqLogPoint, Telegram("3010", 444), "CAuthProc::DmReqLogPoint", req,
             {{99, 98}, {241, 16}}},
        {"cash IC", authlog::DmReqLogCashICAuth, Telegram("8080", 484), "CAuthProc::DmReqLogCashICAuth", req,
             {{137, 130}, {299, 14}}},
        {"cash IC query", authlog::DmReqLogCashICQry, Telegram("8084", 416), "CAuthProc::DmReqLogCashICQry", req,
             {{101, 130}, {263, 14}}},
        // the reader's answer inside 8061: status 2, then key fields of 10 and 512
        {"key DUKPT", authlog::DmReqLogKeyDukpt, Telegram("8061", 621), "CAuthProc::DmReqLogKeyDukpt", req,
             {{kIpekReqAuthAnswer + 2, 10}, {kIpekReqAuthAnswer + 12, 512}}},
        {"LPay barcode added", authlog::DmReqLogEtc, Telegram("8020", 525), "CAuthProc::DmReqLogEtc", req, {{97, 24}}},
        {"SSGPay barcode added", authlog::DmReqLogEtc, Telegram("8030", 770), "CAuthProc::DmReqLogEtc", req,
             {{97, 22}}},
        {"SSGPay query barcode added", authlog::DmReqLogEtc, Telegram("8035", 649), "CAuthProc::DmReqLogEtc", req,
             {{97, 22}}},
        {"SSGPay confirmation barcode added", authlog::DmReqLogEtc, Telegram("8036", 683), "CAuthProc::DmReqLogEtc",
             req, {{97, 22}}},
        {"KakaoPay barcode added", authlog::DmReqLogEtc, Telegram("8040", 715), "CAuthProc::DmReqLogEtc", req,
             {{97, 24}}},
        {"KakaoPay completion barcode added", authlog::DmReqLogEtc, Telegram("8042", 715), "CAuthProc::DmReqLogEtc",
             req, {{97, 24}}},
        {"Alipay query barcode added", authlog::DmReqLogEtc, Telegram("8048", 975), "CAuthProc::DmReqLogEtc", req,
             {{97, 24}}},
        {"ZeroPay code added", authlog::DmReqLogEtc, Telegram("8053", 455), "CAuthProc::DmReqLogEtc", req, {{97, 100}}},
        {"WeChat Pay code added", authlog::DmReqLogEtc, Telegram("8056", 1005), "CAuthProc::DmReqLogEtc", req,
             {{97, 30}}},
        {"PayPro code added", authlog::DmReqLogEtc, Telegram("8066", 1018), "CAuthProc::DmReqLogEtc", req, {{97, 30}}},
        {"easy-pay query code added", authlog::DmReqLogEtc, Telegram("8099", 326), "CAuthProc::DmReqLogEtc", req,
             {{99, 226}}},
        {"merchant: nothing", authlog::DmReqLogEtc, Telegram("8071", 125), "CAuthProc::DmReqLogEtc", req, {}},
        // Answer frames, positions from the STX, writer by the code at 20.
        {"credit answer", authlog::DmResMsgWrite, Frame("1010", 1136), "CAuthProc::DmResLogCredit", res, {{554, 11}}},
        {"1014 answer", authlog::DmResMsgWrite, Frame("1014", 1136), "CAuthProc::DmResLogCredit", res, {{554, 11}}},
        {"point answer", authlog::DmResMsgWrite, Frame("3080", 689), "CAuthProc::DmResLogPoint", res, {{507, 11}}},
        {"member answer", authlog::DmResMsgWrite, Frame("4050", 680), "CAuthProc::DmResLogMember", res, {{498, 11}}},
        {"cash answer", authlog::DmResMsgWrite, Frame("5050", 661), "CAuthProc::DmResLogCash", res, {{479, 11}}},
        {"LPay answer, TRACK2DATA added", authlog::DmResMsgWrite, Frame("8021", 552), "CAuthProc::DmResLogLPay", res,
             {{346, 11}, {314, 24}}},
        {"SSGPay query answer", authlog::DmResMsgWrite, Frame("8035", 700), "CAuthProc::DmResLogSSGPayQuery", res,
             {{183, 16}}},
        {"KakaoPay answer, BARCODEDATA added", authlog::DmResMsgWrite, Frame("8043", 961),
             "CAuthProc::DmResLogKakaoPay", res, {{247, 32}, {922, 37}}},
        {"key change answer", authlog::DmResMsgWrite, Frame("8060", 813), "CAuthProc::DmResLogKeyChange", res,
             {{kAnsHead + kSignAnsSignature, 128}, {kAnsHead + kSignAnsKeyData, 512}}},
        {"key DUKPT answer", authlog::DmResMsgWrite, Frame("8061", 417), "CAuthProc::DmResLogKeyDukpt", res,
             {{kAnsHead + kIpekAnsData, 256}}},
        {"key DUKPT answer clipped", authlog::DmResMsgWrite, Frame("8061", 300), "CAuthProc::DmResLogKeyDukpt", res,
             {{kAnsHead + kIpekAnsData, 256}}},
        {"SSGPay answer, TRACK2DATA added", authlog::DmResMsgWrite, Frame("8031", 477), "CAuthProc::DmResLogEtc", res,
             {{194, 22}}},
        {"PayPro answer, TRACK2DATA added", authlog::DmResMsgWrite, Frame("8068", 839), "CAuthProc::DmResLogEtc", res,
             {{268, 30}}},
        {"3081 answer: nothing", authlog::DmResMsgWrite, Frame("3081", 1540), "CAuthProc::DmResLogEtc", res, {}},
        {"frame without a code", authlog::DmResMsgWrite, Frame("1010", 22), "CAuthProc::DmResLogEtc", res, {}},
    };
    // clang-format on
    CheckTelegramRows(rows, Capture);
}

// The key-exchange answers with every field of their layout filled with a byte of its own: the
// dump shows none of the signature, key data or IPEK bytes, and every other byte as it came.
TEST_F(FrameLogTest, KeyExchangeAnswersHideTheKeyMaterialExactly)
{
    // One answer field: its telegram offset, its width, a fill byte used by no other field, and
    // whether the dump must star it.
    struct Field
    {
        int at; // telegram offset
        int width;
        char fill;
        bool secret;
    };
    // Width of the layout piece whose From is `from`; an unknown offset records a failure and
    // gives width 0.
    auto widthOf = [](std::span<const KeyBlockPiece> pieces, int from) {
        for (const KeyBlockPiece& p : pieces)
            if (p.From == from)
                return p.Width;
        ADD_FAILURE() << "no piece at " << from;
        return 0;
    };
    struct Answer
    {
        const char* code;
        std::vector<Field> fields;
    };
    // Each layout in field order; per the `secret` flags, the 8060 answer hides its signature and
    // key data, and the 8061 answer hides its IPEK data.
    const Answer answers[] = {
        {"8060",
         {{kKxAnsReply, kKxAnsReplyWidth, 'r', false},
          {kKxAnsMessage, kKxAnsMessageWidth, 'm', false},
          {kSignAnsKeyInfo, widthOf(kKeySignBlock, kSignAnsKeyInfo), 'i', false},
          {kSignAnsKeyId, widthOf(kKeySignBlock, kSignAnsKeyId), 'd', false},
          {kSignAnsSignature, widthOf(kKeySignBlock, kSignAnsSignature), 's', true},
          {kSignAnsKeyData, widthOf(kKeySignBlock, kSignAnsKeyData), 'k', true}}},
        {"8061",
         {{kKxAnsReply, kKxAnsReplyWidth, 'r', false},
          {kKxAnsMessage, kKxAnsMessageWidth, 'm', false},
          {kIpekAnsKsn, widthOf(kKeyIpekBlock, kIpekAnsKsn), 'n', false},
          {kIpekAnsData, widthOf(kKeyIpekBlock, kIpekAnsData), 'p', true}}},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.code);
        // The code, then 'h' filler up to kKxAnsReply, so the first field starts exactly where the
        // layout puts it.
        std::string telegram = std::string(a.code) + std::string(kKxAnsReply - kKxCodeWidth, 'h');
        for (const Field& f : a.fields) {
            ASSERT_EQ(static_cast<int>(telegram.size()), f.at); // the fields follow each other
            telegram += std::string(static_cast<size_t>(f.width), f.fill);
        }
        // CR ends the telegram, as in the other telegram helpers.
        telegram += '\r';
        char length[8];
        // The length counts the telegram, the 20-byte head and the ETX, zero-padded to 4 digits: a
        // 600-byte telegram gives "0621".
        std::snprintf(length, sizeof length, "%04zu", telegram.size() + kAnsHead + 1);
        // The head adds up to kAnsHead: STX 1, length 4, 0x12 0x12 2, "PFC" 3, an 8-character
        // version and 2 blanks; ETX closes the frame.
        const std::string frame = std::string("\x02") + length + "\x12\x12PFCD.03.024  " + telegram + "\x03";
        // Confirms that arithmetic: the code must sit at kAnsHead, where DmResMsgWrite reads it.
        ASSERT_EQ(frame.compare(kAnsHead, 4, a.code), 0);

        std::vector<Line> lines =
            Capture([&] { authlog::DmResMsgWrite(frame.data(), static_cast<int>(frame.size())); });
        ASSERT_EQ(lines.size(), 1u);
        const std::string& dump = lines[0].data;
        // The dump keeps the frame's length, ETX included, so masking replaces bytes rather than
        // dropping them.
        ASSERT_EQ(dump.size(), frame.size());
        std::string expected = frame;
        for (const Field& f : a.fields) {
            if (!f.secret)
                continue;
            // Each fill byte appears only in its own field, so finding it anywhere in the dump
            // means a secret byte showed, even if shifted.
            EXPECT_EQ(dump.find(f.fill), std::string::npos) << "a byte of the field at " << f.at << " shows";
            // Stars exactly the secret fields, shifted by kAnsHead, so the final comparison also
            // demands that every other byte stays unchanged.
            expected.replace(static_cast<size_t>(kAnsHead + f.at), static_cast<size_t>(f.width),
                             static_cast<size_t>(f.width), '*');
        }
        EXPECT_EQ(dump, expected);
    }
}

namespace {

// A device frame: STX, big-endian length of command bytes through ETX, command, data, ETX, LRC.
std::string DeviceFrame(std::initializer_list<int> command, const std::string& data)
{
    // The length covers command, data and ETX; the LRC XORs every byte after STX, length bytes
    // included. E.g. command {0x06} and no data gives body 06 03, length 00 02 and LRC 00^02^06^03
    // = 07: the ACK frame 02 00 02 06 03 07 used below.
    std::string body;
    for (int c : command)
        body.push_back(static_cast<char>(c));
    body += data;
    body.push_back('\x03');
    const int l = static_cast<int>(body.size());
    std::string f;
    f.push_back('\x02');
    f.push_back(static_cast<char>(l >> 8));
    f.push_back(static_cast<char>(l & 0xFF));
    f += body;
    unsigned char lrc = 0;
    for (size_t i = 1; i < f.size(); ++i)
        lrc ^= static_cast<unsigned char>(f[i]);
    f.push_back(static_cast<char>(lrc));
    return f;
}

// `n` characters counting up from `from` and wrapping every ten, e.g. Digits(12) is
// "012345678901".
std::string Digits(int n, char from = '0')
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(static_cast<char>(from + i % 10));
    return s;
}

// Field separator byte 0x1C between the fields of the frames built below.
const std::string kFs = "\x1C";
const std::string kKey = "0123456789ABCDEF"; // an encrypted working key as the pad stores it

// One device-frame case. `pad` picks GFPadQuarterMsg over GFMsrQuarterMsg, `deviceNo` is passed
// only to the reader call and appears in its titles, and a non-null `hex` expects the line as hex
// text instead of the starred raw bytes.
struct FrameRow
{
    const char* name;
    bool pad;
    std::string frame;
    // 1 for the request rows and 0 for the answer rows, matching their titles.
    int direction;
    int deviceNo;
    const char* function;
    std::string title;
    std::vector<Span> masked;  // data rows: masked positions
    const char* hex = nullptr; // hex rows: the dumped text
};

} // namespace

// Frame offsets count from the STX: length bytes at 1 and 2, the command from 3, data after it.
// For `account`, the card digits sit at 6 to 21 ({6, 16}) and FS at 22. Then come "01" at 23, key,
// "06" and PIN block at 25 to 58 ({25, 34}), FS at 59 and the 32 'r' bytes from 60 ({60, 32}). The
// expected data drops the LRC check byte.
TEST_F(FrameLogTest, DeviceFrameMasking)
{
    // A4 frame: 16 digits at 4 to 19, FS, "01", then the key at 23 to 38, hence {4, 16} and {23,
    // 16}.
    const std::string pinFrame16 = DeviceFrame({0xA4}, Digits(16) + kFs + "01" + kKey + "0102" + std::string(16, 'a') +
                                                           kFs + std::string(16, 'b') + kFs + "02");
    // Three more digits move the FS to 23 and the key to 26, hence {4, 19} and {26, 16}.
    const std::string pinFrame19 = DeviceFrame({0xA4}, Digits(19) + kFs + "01" + kKey + "0102" + std::string(16, 'a') +
                                                           kFs + std::string(16, 'b') + kFs + "02");
    // E0 12 03: card, FS, "01" + key + PIN head + PIN block, FS, 32 bytes.
    const std::string account = DeviceFrame({0xE0, 0x12, 0x03}, Digits(16) + kFs + "01" + kKey + "06" +
                                                                    Digits(16, '1') + kFs + std::string(32, 'r'));
    // E0 12 07: time, TID, "00", FS, card, FS, "01" + key + PIN, FS, 32, FS, 32.
    const std::string complete =
        DeviceFrame({0xE0, 0x12, 0x07}, Digits(14) + "TERMINAL01" + "00" + kFs + Digits(16) + kFs + "01" + kKey + "06" +
                                            Digits(16, '2') + kFs + std::string(32, 'r') + kFs + std::string(32, 's'));
    // E0 12 07 with PIN skip "01": the PIN field is empty.
    const std::string completeNoPin =
        DeviceFrame({0xE0, 0x12, 0x07}, Digits(14) + "TERMINAL01" + "01" + kFs + Digits(16) + kFs + kFs +
                                            std::string(32, 'r') + kFs + std::string(32, 's'));
    // E0 04 04: 23 bytes, then from 29: part 0, FS, encrypted card, FS, track 2, FS, EMV.
    const std::string emv = DeviceFrame({0xE0, 0x04, 0x04}, std::string(23, 'h') + "00" + kFs + std::string(10, 'e') +
                                                                kFs + std::string(8, 't') + kFs + "EMV");
    // E0 04 04 of a code read: certification number, the entry letter, six flag bytes, then from
    // 29 an empty part 0, the encrypted code (2-digit length), track 2, and the code after its
    // 4-digit length (part 1 at 30, part 2 at 49, part 3 at 58).
    const auto codeRead = [](char entry) {
        // From 29 come FS, then "16" and 16 'e' at 30 to 47, FS, track 2 at 49 to 56, FS, "0019"
        // at 58 and the 19-character code at 62 to 80. The rows star {30, 18}, {49, 8} and {62,
        // 19}, leaving the code's 4 length digits clear.
        return DeviceFrame({0xE0, 0x04, 0x04}, "QXREADER0001CERT" + std::string(1, entry) + "  1 N " + kFs + "16" +
                                                   std::string(16, 'e') + kFs + std::string(8, 't') + kFs + "0019" +
                                                   "2810060123456789012" + kFs);
    };
    // "0005" sits at 21 and "SECRT" at 25 to 29, so the row stars {25, 5}.
    const std::string msgEnc =
        DeviceFrame({0xE0, 0x03, 0x01}, Digits(14) + kFs + "0005" + "SECRT" + kFs + std::string(32, ' '));
    // A 1-byte message, for which the row expects nothing starred.
    const std::string msgEncOne =
        DeviceFrame({0xE0, 0x03, 0x01}, Digits(14) + kFs + "0001" + "S" + kFs + std::string(32, ' '));
    // Block byte 0, frame byte 6, is the step byte the key rows tell apart: 1 marks the first
    // step.
    std::string keyFirst(690, 'k');
    keyFirst[0] = '\x01';
    // Step 2: the rows expect a 256-byte span at block offset 4 for the request and nothing for
    // the answer.
    std::string keySecond(690, 'k');
    keySecond[0] = '\x02';
    // A key block follows STX, length, E0 09, the direction sub-code and the step byte; the
    // 656-byte block holds the 8060 answer's fields in the order of kKeySignBlock.
    constexpr int kKeyBlockAt = 7;
    // Walks kKeySignBlock in order, adding widths from kKeyBlockAt, to give the frame span of the
    // piece whose From is `answerOffset`. An offset not in the table gives {-1, 0}, which Masked
    // treats as no span.
    const auto signBlockField = [](int answerOffset) {
        int at = kKeyBlockAt;
        for (const KeyBlockPiece& piece : kKeySignBlock) {
            if (piece.From == answerOffset)
                return Span{at, piece.Width};
            at += piece.Width;
        }
        return Span{-1, 0};
    };

    // clang-format off
    const std::vector<FrameRow> rows = {
        {"card encryption answer of 60", false, DeviceFrame({0xE0, 0x02, 0x02}, std::string(52, 'c')), 0, 1,
             "MsrCardEncPrt", "MSR1응답[카드암호화]"_cp.str(), {{26, 33}}},
        {"card encryption request", false, DeviceFrame({0xE0, 0x02, 0x01}, std::string(88, 'c')), 1, 3, "MsrCardEncPrt",
             "MSR3요청[카드암호화]"_cp.str(), {{23, 39}}},
        {"message encryption request", false, msgEnc, 1, 1, "MsrMsgEncPrt", "MSR1요청[메시지암호화]"_cp.str(), {{25, 5}}},
        {"message encryption of 1 byte", false, msgEncOne, 1, 1, "MsrMsgEncPrt", "MSR1요청[메시지암호화]"_cp.str(), {}},
        {"IC card data answer", false, emv, 0, 1, "MsrEMVReqPrt", "MSR1응답[IC카드개시]"_cp.str(), {{32, 10}, {43, 8}}},
        // a code read: the code goes too, its length digits stay
        {"QR code read on the reader", false, codeRead('Q'), 0, 1, "MsrEMVReqPrt", "MSR1응답[IC카드개시]"_cp.str(),
             {{30, 18}, {49, 8}, {62, 19}}},
        {"barcode read on the reader", false, codeRead('B'), 0, 2, "MsrEMVReqPrt", "MSR2응답[IC카드개시]"_cp.str(),
             {{30, 18}, {49, 8}, {62, 19}}},
        {"code typed on the reader", false, codeRead('K'), 0, 1, "MsrEMVReqPrt", "MSR1응답[IC카드개시]"_cp.str(),
             {{30, 18}, {49, 8}, {62, 19}}},
        {"IC card start request", false, emv, 1, 1, "MsrEMVReqPrt", "MSR1요청[IC카드개시]"_cp.str(), {}},
        {"key exchange request, first", false, DeviceFrame({0xE0, 0x09, 0x01}, keyFirst), 1, 1, "MsrKeyChangePrt",
             "MSR1요청[키교환처리]"_cp.str(), {signBlockField(kSignAnsSignature), signBlockField(kSignAnsKeyData)}},
        {"key exchange request, second", false, DeviceFrame({0xE0, 0x09, 0x01}, keySecond), 1, 1, "MsrKeyChangePrt",
             "MSR1요청[키교환처리]"_cp.str(), {{kKeyBlockAt + 4, 256}}},
        {"key exchange answer, first", false, DeviceFrame({0xE0, 0x09, 0x09}, keyFirst), 0, 1, "MsrKeyChangePrt",
             "MSR1응답[키교환처리]"_cp.str(), {{kKeyBlockAt + 2, 10}, {kKeyBlockAt + 12, 512}}},
        {"key exchange answer, second", false, DeviceFrame({0xE0, 0x09, 0x09}, keySecond), 0, 1, "MsrKeyChangePrt",
             "MSR1응답[키교환처리]"_cp.str(), {}},
        // the whole PIN field after its "01": key text, PIN head and PIN block
        {"cash IC account request: PIN field and field 2", false, account, 1, 1, "MsrCashAccountPrt",
             "MSR1요청[현금IC계좌]"_cp.str(), {{6, 16}, {25, 34}, {60, 32}}},
        {"cash IC completion request: PIN field and field 2", false, complete, 1, 2, "MsrCashCompletePrt",
             "MSR2요청[현금IC완료]"_cp.str(), {{33, 16}, {52, 34}, {87, 32}}},
        {"cash IC completion request without the PIN field", false, completeNoPin, 1, 1, "MsrCashCompletePrt",
             "MSR1요청[현금IC완료]"_cp.str(), {{33, 16}, {51, 32}}},
        // the card number of the start and pick answers: their whole data
        {"cash IC start answer, several accounts", false, DeviceFrame({0xE0, 0x12, 0x02}, Digits(16) + kFs), 0, 1,
             "MsrCashReqPrt", "MSR1응답[현금IC개시]"_cp.str(), {{6, 17}}},
        {"cash IC start request", false, DeviceFrame({0xE0, 0x12, 0x01}, "3500TERMINAL010000000010000"), 1, 1,
             "MsrCashReqPrt", "MSR1요청[현금IC개시]"_cp.str(), {}},
        {"cash IC pick answer", false, DeviceFrame({0xE0, 0x12, 0x06}, Digits(19) + kFs), 0, 2, "MsrCashChoicePrt",
             "MSR2응답[현금IC선택]"_cp.str(), {{6, 20}}},
        {"cash IC pick request", false, DeviceFrame({0xE0, 0x12, 0x05}, "02" + kFs + std::string(32, ' ')), 1, 1,
             "MsrCashChoicePrt", "MSR1요청[현금IC선택]"_cp.str(), {}},
        {"cash IC completion answer", false, DeviceFrame({0xE0, 0x12, 0x08}, std::string(200, 'x')), 0, 1,
             "MsrCashCompletePrt", "MSR1응답[현금IC완료]"_cp.str(), {{11, 130}}},
        {"kiosk control", false, DeviceFrame({0xE1, 0x50}, "DR"), 1, 1, "MsrKioskPrt", "MSR1요청[키오스크제어]"_cp.str(), {}},
        {"reader information", false, DeviceFrame({0xE0, 0x01, 0x01}, "INFO"), 0, 1, "MsrInfoPrt",
             "MSR1응답[리더기정보]"_cp.str(), {}},
        {"other long frame", false, DeviceFrame({0x55}, "12345"), 0, 1, "MsrEtcPrt", "MSR1응답[기타처리]"_cp.str(), {}},
        {"ACK from reader 2", false, std::string("\x02\x00\x02\x06\x03\x07", 6), 0, 2, "MsrCtrlPrt",
             "MSR2처리[ACK]"_cp.str(), {}, "0200020603"},
        {"EOT to reader 1", false, std::string("\x02\x00\x02\x04\x03\x05", 6), 1, 1, "MsrCtrlPrt",
             "MSR1처리[EOT]"_cp.str(), {}, "0200020403"},
        {"reader initialisation", false, std::string("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8), 1, 1, "MsrCtrlPrt",
             "MSR1처리[초기화]"_cp.str(), {}, "020004A0303703"},
        {"other short reader frame", false, std::string("\x02\x00\x03\x77\x31\x03\x46", 7), 0, 1, "MsrCtrlPrt",
             "MSR1응답[리더기제어]"_cp.str(), {}, "020003773103"},
        {"pad PIN request, 16 digits", true, pinFrame16, 1, 0, "PadPinPrt", "PAD요청[핀요청]"_cp.str(), {{4, 16}, {23, 16}}},
        {"pad PIN request, 19 digits", true, pinFrame19, 1, 0, "PadPinPrt", "PAD요청[핀요청]"_cp.str(), {{4, 19}, {26, 16}}},
        // the PIN block after the digit count and "01"; a short answer loses what it carries, not its ETX
        {"pad PIN answer", true, DeviceFrame({0xB4}, "0401" + kKey), 0, 0, "PadPinPrt", "PAD응답[핀요청]"_cp.str(), {{8, 16}}},
        {"pad PIN answer, short", true, DeviceFrame({0xB4}, "0401" + kKey.substr(0, 6)), 0, 0, "PadPinPrt",
             "PAD응답[핀요청]"_cp.str(), {{8, 6}}},
        // the signature data after the product field and the 2-byte length, up to the ETX
        {"pad signature answer", true, DeviceFrame({0xB2}, "QXPAD-SIGN-00001" + std::string("\x00\x05", 2) + "\x01\x7F\x80\xFFZ"),
             0, 0, "PadSignResPrt", "PAD응답[전송요청]"_cp.str(), {{22, 5}}},
        {"pad signature request key", true, DeviceFrame({0xA1}, "0B" + kKey + "text"), 1, 0, "PadSignReqPrt",
             "PAD요청[서명요청]"_cp.str(), {{6, 16}}},
        {"pad customer answer of 5", true, DeviceFrame({0xB3}, "05" + Digits(5) + std::string(44, ' ')), 0, 0,
             "PadCustPrt", "PAD응답[고객정보]"_cp.str(), {{6, 5}}},
        // a count outside 1 to 49: everything after the count, up to the ETX
        {"pad customer answer of 00", true, DeviceFrame({0xB3}, "00" + Digits(49)), 0, 0, "PadCustPrt",
             "PAD응답[고객정보]"_cp.str(), {{6, 49}}},
        {"pad customer answer of 50", true, DeviceFrame({0xB3}, "50" + Digits(49)), 0, 0, "PadCustPrt",
             "PAD응답[고객정보]"_cp.str(), {{6, 49}}},
        {"pad customer answer of :0", true, DeviceFrame({0xB3}, ":0" + Digits(12)), 0, 0, "PadCustPrt",
             "PAD응답[고객정보]"_cp.str(), {{6, 12}}},
        {"pad customer answer without its count", true, DeviceFrame({0xB3}, "4"), 0, 0, "PadCustPrt",
             "PAD응답[고객정보]"_cp.str(), {}},
        {"pad ACK", true, std::string("\x02\x00\x02\x06\x03\x07", 6), 0, 0, "PadCtrlPrt", "PAD처리[ACK]"_cp.str(), {},
             "0200020603"},
        {"pad other frame", true, DeviceFrame({0xC0}, "xyz"), 1, 0, "PadCtrlPrt", "PAD요청[기타메시지]"_cp.str(), {},
             "020005C078797A03"},
    };
    // clang-format on
    for (const FrameRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Copy to show that the writer leaves the caller's frame unchanged.
        const std::string before = row.frame;
        // The full length, LRC included, is passed to the writer.
        const int length = static_cast<int>(row.frame.size());
        std::vector<Line> lines = Capture([&] {
            // Pad frames carry no device number, so only the reader call gets `deviceNo`.
            if (row.pad)
                GFPadQuarterMsg(row.frame.data(), length, row.direction);
            else
                GFMsrQuarterMsg(row.frame.data(), length, row.direction, row.deviceNo);
        });
        // One line per frame: the dump alone.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 'N');
        EXPECT_EQ(lines[0].function, row.function);
        EXPECT_EQ(lines[0].title, row.title);
        // Control and other short frames are expected as uppercase hex of all bytes but the LRC,
        // e.g. "0200020603" for the ACK.
        if (row.hex)
            EXPECT_EQ(lines[0].data, row.hex);
        else // the check byte is not logged
            EXPECT_EQ(lines[0].data, Masked(row.frame.substr(0, row.frame.size() - 1), row.masked));
        // The frame must be byte-for-byte unchanged after the call.
        EXPECT_EQ(row.frame, before);
    }
}

// Frames the writers reject: too short, too long, or not starting with STX. Each row expects one
// 'E' line whose text ends in brackets holding the raw first byte, the length and, for the reader,
// the device number 2 passed below.
TEST_F(FrameLogTest, BadFramesGiveTheErrorLineAndNoDump)
{
    // A rejected frame and the exact error text it should produce.
    struct Row
    {
        const char* name;
        bool pad;
        std::string frame;
        std::string text;
    };
    // The 6-byte ACK frame; dropping its LRC gives a 5-byte frame, and replacing its STX gives a
    // frame with a wrong first byte.
    const std::string ack = std::string("\x02\x00\x02\x06\x03\x07", 6);
    const std::string reader = "보안리더기 송/수신 전문 Log Write Error"_cp.str();
    const std::string pad = "패드 송/수신 전문 Log Write Error"_cp.str();
    // clang-format off
    const std::vector<Row> rows = {
        {"reader frame of 5", false, ack.substr(0, 5), reader + "[\x02:5:2]"},
        {"reader frame of 2049", false, "\x02" + std::string(2048, 'x'), reader + "[\x02:2049:2]"},
        {"reader frame starting with ACK", false, "\x06" + ack.substr(1), reader + "[\x06:6:2]"},
        {"pad frame of 5", true, ack.substr(0, 5), pad + "[\x02:5]"},
        {"pad frame starting with X", true, "X" + ack.substr(1), pad + "[X:6]"},
    };
    // clang-format on
    SetLogThreshold(10); // level E written too
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Line> lines = Capture([&] {
            if (row.pad)
                GFPadQuarterMsg(row.frame.data(), static_cast<int>(row.frame.size()), 1);
            else
                GFMsrQuarterMsg(row.frame.data(), static_cast<int>(row.frame.size()), 1, 2);
        });
        // Exactly one line: the error line, with no dump after it.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 'E');
        // The whole text is compared, so the bracketed first byte, length and device number must
        // match byte for byte.
        EXPECT_EQ(lines[0].text, row.text);
    }
}
