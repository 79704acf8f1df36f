// What the end-to-end road tests share: POS requests as field tables, qxpos's answer line back to
// bytes, the records the simulators write (approval telegrams, device frames) and a qxsim process.
// The including target defines QXSIM_PATH.
#pragma once

#include "platform/Cp949.h"
#include "platform/Hex.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace roadtest {

using apptest::Broker;
using apptest::InstallMainPad;
using apptest::InstallServerAndReader;
using apptest::PosRun;
using apptest::TodaysLog;
using apptest::WaitChainDone;
using apptest::WaitListening;
using qx::test::HttpResult;
using qx::test::JsonMembers;

// The terminal the POS names in every road's request.
const std::string kTid = "1234567890";

// One field of a POS request in the order of its layout.
struct Field
{
    const char* name;
    int width;
    std::string value; // ASCII; blank-padded to the width
};

inline std::string Padded(const Field& f)
{
    std::string text = f.value;
    text.resize(static_cast<size_t>(f.width), ' ');
    return text;
}

inline std::string Telegram(const std::vector<Field>& fields)
{
    std::string telegram;
    for (const Field& f : fields)
        telegram += Padded(f);
    return telegram;
}

// The POS's chip card payment (1010, 517 characters) in the order of its layout: the amount in
// won as its nine digits, and SIGNKBN ("" lets the amount decide whether the pad takes a
// signature, "N" asks for none).
inline std::vector<Field> CreditRequest(const std::string& msgNo, const std::string& amount, const std::string& signKbn)
{
    return {{"MSGTYPE", 4, "1010"},   {"TID", 10, kTid},
            {"MSGNO", 12, msgNo},     {"TRANSTIME", 12, "261215120000"},
            {"WCC", 1, ""},           {"TRACK2DATA", 100, ""},
            {"INSTALLMENT", 2, "00"}, {"AMOUNT", 9, amount},
            {"TAX", 9, "000000000"},  {"SERVICE", 9, "000000000"},
            {"CURRENCY", 3, "410"},   {"TRANSDATE", 6, ""},
            {"AUTHORITY", 12, ""},    {"ORGAUTHNO", 12, ""},
            {"EMV_FCDO", 3, ""},      {"MEDIACODE", 2, ""},
            {"SERVICECODE", 8, ""},   {"NOTAX", 9, "000000000"},
            {"PINNO", 18, ""},        {"OILINFO", 24, ""},
            {"SITEBIZNO", 10, ""},    {"POSSERIALNO", 16, ""},
            {"ADDINFO1", 32, ""},     {"ADDINFO2", 128, ""},
            {"RESERVED", 64, ""},     {"SIGNKBN", 1, signKbn},
            {"CR", 1, "\r"}};
}
constexpr size_t kCreditRequestWidth = 517;

// Every field a string member of its full width, as a browser page posts it (CR escaped), and the
// time-out in minutes.
inline std::string JsonBody(const std::vector<Field>& fields, const std::string& timeout = "01")
{
    std::string body = "{";
    for (const Field& f : fields)
        body += "\"" + std::string(f.name) + "\":\"" + (f.value == "\r" ? std::string("\\r") : Padded(f)) + "\",";
    return body + "\"TIMEOUT\":\"" + timeout + "\"}";
}

inline bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int HexDigit(char c)
{
    return qx::HexDigitValue(c);
}

// qxpos's "Answer: " line back to the CP949 bytes ("\r" and "\xNN" stand for control bytes).
inline std::string AnswerBytes(const std::string& out)
{
    const size_t at = out.find("Answer: ");
    if (at == std::string::npos)
        return {};
    const size_t end = out.find('\n', at);
    const std::string shown = out.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
    std::string utf8;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == 'r') {
            utf8 += '\r';
            ++i;
        } else if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x' && HexDigit(shown[i + 2]) >= 0 &&
                   HexDigit(shown[i + 3]) >= 0) {
            utf8 += static_cast<char>(HexDigit(shown[i + 2]) * 16 + HexDigit(shown[i + 3]));
            i += 3;
        } else {
            utf8 += shown[i];
        }
    }
    return qx::Utf8ToCp949(utf8);
}

// One request as qxsim fep's record shows it: "CONNECTION<TAB>ok<TAB>-<TAB>TELEGRAM", control
// bytes and "\" as \xNN.
struct FepRecord
{
    bool ok = false;
    std::string telegram;
    std::string Code() const { return telegram.substr(0, 4); }
};

inline std::vector<FepRecord> ReadFepRecord(const std::string& path)
{
    std::vector<FepRecord> records;
    std::istringstream lines(ReadFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> parts;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            parts.push_back(cell);
        if (parts.size() < 4)
            continue;
        FepRecord r;
        r.ok = parts[1] == "ok";
        const std::string& text = parts[3];
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
                r.telegram += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
                i += 3;
            } else {
                r.telegram += text[i];
            }
        }
        records.push_back(r);
    }
    return records;
}

// The telegram codes in the order they arrived; "bad" for a request that was not a good frame.
inline std::vector<std::string> Codes(const std::vector<FepRecord>& records)
{
    std::vector<std::string> codes;
    for (const FepRecord& r : records)
        codes.push_back(r.ok ? r.Code() : "bad");
    return codes;
}

// The frames of a device simulator's record ("+SECONDS HEX HEX ..." a line), as bytes.
inline std::vector<std::string> ReadHostFrames(const std::string& path)
{
    std::vector<std::string> frames;
    std::istringstream lines(ReadFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word; // the time
        std::string frame;
        while (words >> word) {
            if (word.size() == 2 && HexDigit(word[0]) >= 0 && HexDigit(word[1]) >= 0)
                frame += static_cast<char>(HexDigit(word[0]) * 16 + HexDigit(word[1]));
        }
        frames.push_back(frame);
    }
    return frames;
}

// Whether a frame's command (after STX and the two length bytes) begins with `command`.
inline bool IsCommand(const std::string& frame, const std::string& command)
{
    return frame.size() > 3 + command.size() && frame.compare(3, command.size(), command) == 0;
}

// How many of the frames have a command that begins with `command`.
inline int CountCommand(const std::vector<std::string>& frames, const std::string& command)
{
    int n = 0;
    for (const std::string& f : frames)
        n += IsCommand(f, command) ? 1 : 0;
    return n;
}

// A qxsim simulator as a process: started, ready once its first line came, stopped with SIGTERM
// (which makes a device simulator write its record).
class SimProcess
{
public:
    ~SimProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool Start(const QStringList& args, const std::string& readyPrefix)
    {
        m_process.setProgram(QXSIM_PATH);
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(qx::test::kHangBoundMs);
        while (!m_process.canReadLine() && std::chrono::steady_clock::now() < until &&
               m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(200);
        m_firstLine = m_process.readLine().trimmed().toStdString();
        return m_firstLine.rfind(readyPrefix, 0) == 0;
    }
    const std::string& FirstLine() const { return m_firstLine; }
    bool Stop()
    {
        m_process.terminate();
        return m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    std::string m_firstLine;
};

// qxsim fep with these extra options, writing its record to `record`; the loopback port it
// listens on, or 0 when it did not come up.
inline int StartFep(SimProcess& fep, const std::string& record, const QStringList& options)
{
    const std::string ready = "listening 127.0.0.1:";
    if (!fep.Start(QStringList{"fep", "--record", QString::fromStdString(record)} + options, ready))
        return 0;
    return std::atoi(fep.FirstLine().c_str() + ready.size());
}

// qxsim reader (or pad, kiosk) on this COM port with these extra options; false when it did not
// report ready.
inline bool StartDevice(SimProcess& device, const char* kind, int com, const QStringList& options)
{
    return device.Start(QStringList{kind, "--com", QString::number(com)} + options, "READY COM" + std::to_string(com));
}

// qxsim fep with these options (its record fep.txt in the test's root, named in `fepRecord`) and
// a reader on COM `com` with these, and the settings that name both.
inline void StartServerAndReader(SimProcess& fep, std::string& fepRecord, const QStringList& fepOptions,
                                 SimProcess& reader, int com, const QStringList& readerOptions)
{
    fepRecord = qx::test::Root() + "/fep.txt";
    const int port = StartFep(fep, fepRecord, fepOptions);
    ASSERT_GT(port, 0) << fep.FirstLine();
    ASSERT_TRUE(StartDevice(reader, "reader", com, readerOptions)) << reader.FirstLine();
    InstallServerAndReader(static_cast<DWORD>(port), com);
}

// The fep record once it holds at least `n` requests, or as it is when a hung test gives up.
inline std::vector<FepRecord> WaitFepRecords(const std::string& record, size_t n)
{
    std::vector<FepRecord> records;
    qx::test::WaitUntil([&] {
        records = ReadFepRecord(record);
        return records.size() >= n;
    });
    return records;
}

// The credit answer's layout, as far as the roads read it.
constexpr size_t kCreditAnswerWidth = 1115;
constexpr size_t kCreditMsgNoAt = 14;
constexpr size_t kCreditReplyAt = 96;
constexpr size_t kCreditTrack2MaskAt = 534; // the 9th to 17th characters of TRACK2DATA (526)

// qxpos got an approved chip payment (1010) back: the POS's message number, reply 0000 and the
// card number masked. The answer's bytes go to `answer`.
inline void ExpectCreditApproved(const apptest::PosRun& run, const std::string& msgNo, std::string& answer)
{
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: R")) << run.out;
    answer = AnswerBytes(run.out);
    ASSERT_EQ(answer.size(), kCreditAnswerWidth) << run.out;
    EXPECT_EQ(answer.substr(0, 4), "1010");
    EXPECT_EQ(answer.substr(kCreditMsgNoAt, 12), msgNo);
    EXPECT_EQ(answer.substr(kCreditReplyAt, 4), "0000");
    EXPECT_EQ(answer.substr(kCreditTrack2MaskAt, 9), std::string(9, '*'));
}

// qxpos sends the request (as a file of raw bytes, with these extra send options) until the
// start-up chain no longer keeps the relay busy; a busy relay refuses before any job runs.
inline apptest::PosRun SendFile(const std::string& telegram, const QStringList& options = {})
{
    const std::string path = qx::test::Root() + "/request.bin";
    std::ofstream(path, std::ios::binary) << telegram;
    apptest::PosRun run;
    // however long a busy machine makes the chain: only a hung test ends the retries
    qx::test::WaitUntil([&] {
        run = apptest::RunPos(QStringList{"send"} + options +
                              QStringList{"--wait", "120", "--file", QString::fromStdString(path)});
        if (!Contains(run.out, "Answer: 8102"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;
    });
    return run;
}

// curl posts the body to the URL, again while the start-up chain keeps the relay busy (8102). One
// post may take curl `maxSeconds` and the test `boundMs`; the defaults are CurlPost's.
inline HttpResult PostUntilIdle(const std::string& url, const std::string& body, const QStringList& extra = {},
                                int maxSeconds = 30, int boundMs = 40000)
{
    HttpResult result;
    // however long a busy machine makes the chain: only a hung test ends the retries
    qx::test::WaitUntil([&] {
        qx::test::CurlRun run(qx::test::CurlPostArgs(url, extra), body, maxSeconds);
        result = run.Wait(boundMs);
        if (qx::test::StrictJsonObject(result.body).Value("ERROR_CHECK_CODE") != "8102")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;
    });
    return result;
}

// The same for a request whose answer may wait out a whole polling of the server.
inline HttpResult PostThroughPolling(const std::string& url, const std::string& body, const QStringList& extra = {})
{
    return PostUntilIdle(url, body, extra, 120, 130000);
}

// The relay started with its waits scaled by `timeScale` (QX_TIME_SCALE for its process only).
inline std::unique_ptr<Broker> StartScaledBroker(const char* timeScale)
{
    ::setenv("QX_TIME_SCALE", timeScale, 1);
    auto broker = std::make_unique<Broker>();
    ::unsetenv("QX_TIME_SCALE");
    return broker;
}

// The relay with every log line written (so a scan of the log sees each dump) and its waits
// scaled, ready and through its start-up chain; when `http`, with the HTTP channel switched on
// before and its listening port in `port`.
inline void StartTracingBroker(bool http, const char* timeScale, std::unique_ptr<Broker>& broker, std::string& caFile,
                               int& port)
{
    if (http) {
        ASSERT_NO_FATAL_FAILURE(apptest::SwitchHttpOn(false, caFile));
    }
    GFSetRegString(REG_SZ, kRegKeyInfo, "LOG_LEVEL", "TRACE", 5, 1);
    broker = StartScaledBroker(timeScale);
    ASSERT_TRUE(broker->WaitReady());
    if (http) {
        port = WaitListening("http://127.0.0.1:");
        ASSERT_GT(port, 0) << "no listening address in the log";
    }
    ASSERT_TRUE(WaitChainDone());
}

// curl posts the body to /VelaBroker/Auth on the port, again while the relay is busy; the
// answer's members, which must be strict JSON with status 200.
inline JsonMembers PostAuthJson(int port, const std::string& body)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/VelaBroker/Auth";
    const HttpResult result = PostThroughPolling(url, body);
    EXPECT_EQ(result.status, 200);
    JsonMembers json = qx::test::StrictJsonObject(result.body);
    EXPECT_TRUE(json.ok) << json.error << "\n" << result.body;
    return json;
}

// The lines of the log that hold the text.
inline std::vector<std::string> LinesWith(const std::string& log, const std::string& text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (!text.empty() && (from = log.find(text, from)) != std::string::npos) {
        const size_t begin = log.rfind('\n', from);
        const size_t end = log.find('\n', from);
        lines.push_back(log.substr(begin == std::string::npos ? 0 : begin + 1,
                                   end == std::string::npos ? std::string::npos : end - begin - 1));
        from = end == std::string::npos ? log.size() : end;
    }
    return lines;
}

// The text after its length in four digits, as the POS's code fields carry it.
inline std::string LengthPrefixed(const std::string& text)
{
    char length[8];
    std::snprintf(length, sizeof length, "%04zu", text.size());
    return length + text;
}

// An EMV consumer-presented QR code: 85 "CPV01", then one UnionPay application template (4F, 57,
// 5F34, 9F60 and the transparent template 63 with 9F26, 9F27, 9F10, 9F36, 82, 9F37), in the order
// the relay rebuilds it, so its card-application text is the QR text itself.
const std::string kUnionPayQrPan = "6212345678901234";
const std::string kUnionPayQrHex = "8505435056303161"
                                   "4C"
                                   "4F08A000000333010101"
                                   "570C6212345678901234D2512101"
                                   "5F340101"
                                   "9F60020102"
                                   "6329"
                                   "9F26080102030405060708"
                                   "9F270180"
                                   "9F100706010A03A00000"
                                   "9F36020001"
                                   "82027C00"
                                   "9F3704ABCDEF01";

// The QR code as the POS gives it: base64 of its bytes.
inline std::string UnionPayQrText()
{
    return QByteArray::fromHex(QByteArray::fromStdString(kUnionPayQrHex)).toBase64().toStdString();
}

} // namespace roadtest
