// The device functions end to end: QXVelaBroker as a process, the POS side as qxpos (command
// block, CmdType "A") or curl (/VelaBroker/Abil), the sign pad, the IC reader with QR and the kiosk
// reader played by the device simulators on pseudo-terminals, the approval server by its
// simulator (the key exchange). Two configurations: kiosk reader in slot 1, certified reader with
// QR in slot 2 and the main pad in slot 3; and certified reader in slot 1 with the main pad in 2.
#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "relay/core/Log.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/StrictJson.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tests/relay/app/RoadSupport.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"
#include "tools/sim/KioskProfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using qx::sim::CardKind;
using qx::sim::DeviceSim;
using qx::sim::KioskProfile;
using qx::sim::KioskSlot;
using qx::sim::PadProfile;
using qx::sim::ReaderProfile;
using namespace roadtest;

namespace {

// The reader profile serves this code as its QR read, and QrAnswer pads the same value, so the two
// always agree.
const std::string kQrCode = "QX-QRCODE-0000000001";
// The pad's signature data as text: qxpos shows the answer as text.
const std::string kSignData = std::string(120, 'S') + std::string(180, 'G');

// Cuts to width and pads with spaces, giving the fixed-width fields of the layouts: Pad("AB", 4)
// is "AB  ", and an empty text gives width spaces.
std::string Pad(const std::string& text, size_t width)
{
    std::string s = text.substr(0, width);
    s.resize(width, ' ');
    return s;
}

std::string DeviceKey(int slot)
{
    return "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\DEVICEINFO" + std::to_string(slot);
}

// One device slot in the settings store, as the settings dialog writes it.
void InstallSlot(int slot, int com, const std::vector<std::pair<const char*, const char*>>& letters, int mainPad = 0)
{
    // Each slot gets its port, 38400 baud and the main-pad flag, then one string value per
    // capability name holding its letter.
    const std::string key = DeviceKey(slot);
    GFSetRegDword(REG_DWORD, key.c_str(), "PORT", static_cast<DWORD>(com), 1);
    GFSetRegDword(REG_DWORD, key.c_str(), "BAUDRATE", 38400, 1);
    GFSetRegDword(REG_DWORD, key.c_str(), "MAINPAD", static_cast<DWORD>(mainPad), 1);
    for (const auto& [name, letter] : letters)
        GFSetRegString(REG_SZ, key.c_str(), name, letter, 1, 1);
}

// The POS requests from their layouts (as fields, for the command block and for JSON).
std::vector<Field> PcFields()
{
    // Each field is a name, a width and a value. The same list feeds Telegram for the command
    // block and JsonBody for HTTP.
    return {{"JOBKIND", 2, "PC"}, {"AMOUNT", 9, "000012000"}, {"DISPMSG", 16, "MEMBER NO"}, {"CR", 1, "\r"}};
}
std::vector<Field> RcFields()
{
    return {{"JOBKIND", 2, "RC"}, {"CR", 1, "\r"}};
}
std::vector<Field> KcFields()
{
    return {{"JOBKIND", 2, "KC"}, {"CR", 1, "\r"}};
}
std::vector<Field> PsFields()
{
    return {{"JOBKIND", 2, "PS"},   {"AMOUNT", 9, "000050000"}, {"DISPMSG1", 16, "THANK YOU"},
            {"DISPMSG2", 16, "SIGN"}, {"DISPMSG3", 16, ""},        {"DISPMSG4", 16, ""},
            {"CR", 1, "\r"}};
}
std::vector<Field> PpFields()
{
    return {{"JOBKIND", 2, "PP"}, {"CTIME", 2, "30"}, {"MSG1", 64, "PRINT RECEIPT?"}, {"MSG2", 64, ""},
            {"MSG3", 64, ""},     {"MSG4", 64, ""},   {"RESERVED", 16, ""},              {"CR", 1, "\r"}};
}
std::vector<Field> QcFields()
{
    return {{"JOBKIND", 2, "QC"}, {"AMOUNT", 9, "000001000"}, {"RESERVED1", 16, ""}, {"RESERVED2", 16, ""},
            {"CR", 1, "\r"}};
}
std::vector<Field> LcFields()
{
    return {{"JOBKIND", 2, "LC"}, {"REQDATETIME", 12, "250102030405"}, {"RESERVED1", 16, ""},
            {"RESERVED2", 32, ""}, {"CR", 1, "\r"}};
}
// SN is sent as raw text whose parts are split by the 0x1C byte and ended by CR; it has no field
// layout here.
const std::string kSnRequest = "SNFIRST" "\x1C" "SECOND" "\x1C" "THIRD" "\x1C" "FOURTH\r";

// The answers from their layouts.
std::string CustAnswer(const std::string& number)
{
    // Worked example: "123456" gives "06", then the number padded to 49, then CR, for 52 bytes in
    // all.
    char length[4];
    std::snprintf(length, sizeof length, "%02zu", number.size());
    return length + Pad(number, 49) + "\r";
}
std::string SignAnswer()
{
    // The layout is the product name padded to 16, a four-digit length, the data padded to 1536,
    // then CR; kSignData's 120 + 180 bytes give "0300".
    char length[8];
    std::snprintf(length, sizeof length, "%04zu", kSignData.size());
    return Pad(PadProfile().signProduct, 16) + length + Pad(kSignData, 1536) + "\r";
}
std::string PrintAnswer(char choice)
{
    // The pad profile's print choice is "P", so the expected answer is built with 'P' followed by
    // 16 spaces and CR.
    return std::string(1, choice) + Pad("", 16) + "\r";
}
std::string QrAnswer()
{
    // The layout is 'Q', a four-digit length, the code padded to 1020, 16 spaces, then CR; the
    // 20-character kQrCode gives "0020".
    char length[8];
    std::snprintf(length, sizeof length, "%04zu", kQrCode.size());
    return "Q" + std::string(length) + Pad(kQrCode, 1020) + Pad("", 16) + "\r";
}
std::string DevEntry(char mark, int port, const std::string& info, const std::string& state)
{
    // An entry is the mark, a two-digit port, 46 info bytes and the state padded to 12, for 61
    // bytes. The info is four slices of the record (16, 10, 10 and 10 bytes, skipping bytes 36 to
    // 38); an empty record gives 46 spaces.
    char number[4];
    std::snprintf(number, sizeof number, "%02d", port);
    std::string e = std::string(1, mark) + number;
    e += info.empty() ? Pad("", 46) : info.substr(0, 16) + info.substr(16, 10) + info.substr(26, 10) + info.substr(39, 10);
    return e + Pad(state, 12);
}
std::string DevList(char status, const std::vector<std::string>& entries)
{
    // Status, two-digit count and entries, all padded to 1024 bytes and ended by CR. Http reads
    // DEVINOF as 305 bytes from offset 3, room for five 61-byte entries.
    char count[4];
    std::snprintf(count, sizeof count, "%02zu", entries.size());
    std::string a = std::string(1, status) + count;
    for (const std::string& e : entries)
        a += e;
    return Pad(a, 1024) + "\r";
}
std::string Record(const std::string& code, const std::string& text)
{
    return code + Pad(text, 64) + "\r";
}

struct Config
{
    const char* name;
    bool kiosk; // kiosk reader in slot 1, reader with QR in 2, pad in 3; else reader in 1, pad in 2
};

// SetUp starts the approval server and the device simulators and writes the slot settings. Each
// test then starts the broker in one mode and checks every entry of Functions().
class AblityRoadTest : public ::testing::TestWithParam<Config>
{
protected:
    void SetUp() override
    {
        const Config& c = GetParam();
        m_kioskConfig = c.kiosk;
        // The reader moves to port 2 when the kiosk reader takes port 1, and the pad takes the
        // port after the reader.
        m_readerCom = c.kiosk ? 2 : 1;
        m_padCom = c.kiosk ? 3 : 2;
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        ASSERT_TRUE(m_server.Start());
        // With zero delay the customer number comes back at once. The print choice and signature
        // data are the values the expected answers are built from.
        m_pad.EditProfile<PadProfile>([](PadProfile& p) {
            p.customerDelayMs = 0;
            p.print = "P";
            p.signData = kSignData;
        });
        m_reader.EditProfile<ReaderProfile>([&](ReaderProfile& r) {
            // The capability string differs per configuration. The card is a code read with entry
            // 'Q' that yields kQrCode.
            r.SetCapability(c.kiosk ? "INQ000CE00" : "IN0000CE00");
            r.card.kind = CardKind::Code;
            r.card.codeEntry = 'Q';
            r.card.codeText = kQrCode;
        });
        ASSERT_TRUE(m_reader.Start(m_readerCom));
        ASSERT_TRUE(m_pad.Start(m_padCom));
        apptest::InstallServerAndReader(m_server.Port(), 1);
        // TRACE level is set so that CommandBlock can look for the PC answer's dump in today's
        // log.
        GFSetRegString(REG_SZ, kRegKeyInfo, "LOG_LEVEL", "TRACE", 5, 1);
        if (c.kiosk) {
            m_kiosk.EditProfile<KioskProfile>([](KioskProfile& k) { k.SetSlot(KioskSlot::Inserted); });
            // The kiosk simulator takes port 1 with a card inserted, matching slot 1's KIOSK
            // capability.
            ASSERT_TRUE(m_kiosk.Start(1));
            InstallSlot(1, 1, {{"IC", "I"}, {"CERTIFIED", "C"}, {"KIOSK", "K"}});
            InstallSlot(2, m_readerCom, {{"IC", "I"}, {"NFC", "N"}, {"QR", "Q"}, {"CERTIFIED", "C"}});
        }
        // The pad goes in slot 3 or slot 2 with only the SIGN letter; the trailing 1 sets its
        // MAINPAD value.
        InstallSlot(m_kioskConfig ? 3 : 2, m_padCom, {{"SIGN", "S"}}, 1);
    }

    void StartBroker(bool http)
    {
        if (http) {
            std::string caFile;
            ASSERT_NO_FATAL_FAILURE(apptest::SwitchHttpOn(false, caFile));
            GFSetRegString(REG_SZ, kRegKeyInfo, "LOG_LEVEL", "TRACE", 5, 1);
        }
        // Constructing Broker starts the process, and readiness, the HTTP port when used and
        // WaitChainDone must all hold before any request is sent.
        m_broker = std::make_unique<Broker>();
        ASSERT_TRUE(m_broker->WaitReady());
        if (http) {
            // m_port is set only here, so PostAbil works only after StartBroker(true).
            m_port = apptest::WaitListening("http://127.0.0.1:");
            ASSERT_GT(m_port, 0);
        }
        ASSERT_TRUE(apptest::WaitChainDone());
    }

    // The answers every function must give in this configuration (the command block's bytes).
    struct Function
    {
        const char* name;
        std::vector<Field> fields;
        std::string answer; // the answer bytes, or the refusal record
        // ok selects "CmdStatus: R" or "E" in CommandBlock, and ERROR_CHECK_RESULT "S" or "E" in
        // Http.
        bool ok;
    };

    std::vector<Function> Functions()
    {
        // The reader's info record feeds its LC entry, while the pad's entry keeps an empty info
        // field.
        const std::string readerInfo = m_reader.Profile<ReaderProfile>().infoRecord;
        std::vector<Function> f;
        f.push_back({"PC", PcFields(), CustAnswer("123456"), true});
        // RC and QC succeed only in the kiosk configuration; otherwise the broker refuses both
        // with code 8300 and a message record.
        f.push_back({"RC", RcFields(),
                     m_kioskConfig ? std::string("0000")
                                   : Record("8300", "키오스크 전용 리더기 시리얼 통신 Device 없음"_cp.str()),
                     m_kioskConfig});
        f.push_back({"PS", PsFields(), SignAnswer(), true});
        f.push_back({"PP", PpFields(), PrintAnswer('P'), true});
        f.push_back({"QC", QcFields(),
                     m_kioskConfig ? QrAnswer() : Record("8300", "QR패드 시리얼 통신 Device 없음"_cp.str()),
                     m_kioskConfig});
        std::vector<std::string> entries;
        // LC lists the kiosk reader on port 1 when present, then the reader, then the pad, all
        // marked 'S'.
        if (m_kioskConfig)
            entries.push_back(DevEntry('S', 1, KioskProfile().reader.infoRecord, "정상동작"_cp.str()));
        entries.push_back(DevEntry('S', m_readerCom, readerInfo, "정상동작"_cp.str()));
        // the pad answers the presence probe, not the information request
        entries.push_back(DevEntry('S', m_padCom, "", "정보없음"_cp.str()));
        f.push_back({"LC", LcFields(), DevList('S', entries), true});
        return f;
    }

    // Runs qxpos on the telegram with command type A.
    static PosRun SendA(const std::string& telegram) { return SendFile(telegram, {"--type", "A"}); }

    // Records a failure but still returns the parse when curl fails, the status is not 200 or the
    // body is not strict JSON.
    JsonMembers PostAbil(const std::string& body) const
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + "/VelaBroker/Abil";
        const HttpResult result = PostUntilIdle(url, body);
        JsonMembers json = qx::test::StrictJsonObject(result.body);
        EXPECT_EQ(result.curlExit, 0);
        EXPECT_EQ(result.status, 200);
        EXPECT_TRUE(json.ok) << json.error << "\n" << result.body;
        return json;
    }

    qx::sim::ApprovalServerSim m_server;
    DeviceSim m_pad{std::make_unique<PadProfile>()};
    DeviceSim m_reader{std::make_unique<ReaderProfile>()};
    DeviceSim m_kiosk{std::make_unique<KioskProfile>()};
    std::unique_ptr<Broker> m_broker;
    bool m_kioskConfig = false;
    int m_readerCom = 1;
    int m_padCom = 2;
    int m_port = 0;
};

const Config kConfigs[] = {{"KioskReaderQrPad", true}, {"ReaderPad", false}};

} // namespace

// Every function through the command block: its answer bytes; SN answered like PS; KC by the key
// exchange; the customer number never in the log.
TEST_P(AblityRoadTest, CommandBlock)
{
    ASSERT_NO_FATAL_FAILURE(StartBroker(false));
    for (const Function& f : Functions()) {
        SCOPED_TRACE(f.name);
        const PosRun run = SendA(Telegram(f.fields));
        // The exit code is checked apart from the status, because a refusal still ends qxpos with
        // 0.
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_TRUE(Contains(run.out, f.ok ? "CmdStatus: R" : "CmdStatus: E")) << run.out;
        // For refusals f.answer is the 8300 record, so the whole refusal record is compared as
        // well.
        EXPECT_EQ(AnswerBytes(run.out), f.answer) << run.out;
    }
    {
        SCOPED_TRACE("SN");
        const PosRun run = SendA(kSnRequest);
        EXPECT_TRUE(Contains(run.out, "CmdStatus: R")) << run.out;
        // SN is answered with the same bytes as PS, the signature answer.
        EXPECT_EQ(AnswerBytes(run.out), SignAnswer()) << run.out;
    }
    {
        SCOPED_TRACE("KC");
        const PosRun run = SendA(Telegram(KcFields()));
        EXPECT_TRUE(Contains(run.out, "CmdStatus: R")) << run.out;
        // Only the first four bytes are fixed; the rest of the key-exchange answer is not
        // compared.
        EXPECT_EQ(AnswerBytes(run.out).substr(0, 4), "0000") << run.out;
    }
    // the PC answer's dump: the length readable, the number masked over its whole field
    const std::string log = TodaysLog();
    // The length 06 stays readable while all 49 bytes of the number's field are masked; the check
    // passes whether or not the dump keeps the CR.
    EXPECT_TRUE(Contains(log, "06" + std::string(49, '*') + "\r") || Contains(log, "06" + std::string(49, '*')));
    EXPECT_FALSE(Contains(log, "06123456")) << "the customer number reached the log";
    EXPECT_EQ(m_broker->Terminate(), 0);
}

// Every function through /VelaBroker/Abil with strict JSON answers; SN is no JOBKIND there (7104);
// KC runs the key exchange.
TEST_P(AblityRoadTest, Http)
{
    ASSERT_NO_FATAL_FAILURE(StartBroker(true));
    // Offsets and widths follow the answer builders: PC is 2 + 49, PS is 16 + 4 + 1536, QC is 1 +
    // 4 + 1020 and LC is 1 + 2 + 305.
    const struct
    {
        const char* kind;
        std::vector<std::pair<const char*, std::pair<int, int>>> fields; // name, answer offset and width
    } kAnswerFields[] = {
        {"PC", {{"CUSTINOFLEN", {0, 2}}, {"CUSTINFO", {2, 49}}}},
        {"RC", {{"REPLY", {0, 4}}}},
        {"PS", {{"PRODUCTINFO", {0, 16}}, {"SIGNLEN", {16, 4}}, {"SIGNDATA", {20, 1536}}}},
        {"PP", {{"PRINTCHK", {0, 1}}}},
        {"QC", {{"WCC", {0, 1}}, {"QRCODELEN", {1, 4}}, {"QRCODEDATA", {5, 1020}}}},
        {"LC", {{"STATUS", {0, 1}}, {"DEVCNT", {1, 2}}, {"DEVINOF", {3, 305}}}},
    };
    for (const Function& f : Functions()) {
        SCOPED_TRACE(f.name);
        const JsonMembers json = PostAbil(JsonBody(f.fields));
        // A refusal answers E together with the refusal record's four-digit code.
        if (!f.ok) {
            EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "E") << json.error;
            EXPECT_EQ(json.Value("ERROR_CHECK_CODE"), f.answer.substr(0, 4));
            continue;
        }
        EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S");
        for (const auto& a : kAnswerFields) {
            if (std::string(a.kind) != f.name)
                continue;
            // Each value must equal the answer bytes at that place converted from CP949 to UTF-8,
            // padding spaces included.
            for (const auto& [name, place] : a.fields)
                EXPECT_EQ(json.Value(name), qx::Cp949ToUtf8(f.answer.substr(place.first, place.second))) << name;
        }
    }
    {
        SCOPED_TRACE("SN");
        const JsonMembers json = PostAbil(R"({"JOBKIND":"SN","TEXT":"FIRST","TIMEOUT":"01"})");
        // Over HTTP, SN is no JOBKIND and is refused with 7104.
        EXPECT_EQ(json.Value("ERROR_CHECK_CODE"), "7104");
    }
    {
        SCOPED_TRACE("KC");
        const JsonMembers json = PostAbil(JsonBody(KcFields()));
        EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S");
        // REPLY must be 0000, the same code that CommandBlock finds in the first four bytes.
        EXPECT_EQ(json.Value("REPLY"), "0000");
    }
    EXPECT_EQ(m_broker->Terminate(), 0);
}

// Runs both tests in both configurations, with each test name suffixed by Config::name.
INSTANTIATE_TEST_SUITE_P(Configurations, AblityRoadTest, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });
