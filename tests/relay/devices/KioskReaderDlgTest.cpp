// The kiosk card reader dialog on a simulated kiosk reader (a pseudo-terminal, through the real
// serial port code): the frames of every road of the card read, the release and the presence
// check, the card record at its bounds, the keys, and the screen of each screen class.
#include "relay/devices/KioskReaderDlg.h"

#include "platform/Clock.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/CardMeansScreen.h"
#include "relay/devices/CardScreen.h"
#include "shared/ui/QXStatic.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/devices/KioskRun.h"
#include "tests/relay/devices/ReaderRun.h"
#include "tests/shared/ui/UiTestSupport.h"
#include "tools/sim/DeviceSim.h"
#include "tools/sim/KioskProfile.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

using qx::devtest::Frame;
using qx::devtest::Hex;
using qx::devtest::KioskFrameName;
using qx::devtest::KioskSimTest;
using qx::devtest::Record;
using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using qx::sim::KioskCard;
using qx::sim::KioskProfile;
using qx::sim::KioskSlot;
using Names = std::vector<std::string>;

namespace {

const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
const std::string kFs("\x1C", 1);
const std::string kNow = "20261215093000";

// The kiosk commands as the layout table gives them, check bytes included.
const std::string kGoldenS("\x02\x00\x05\xE1\x50\x44\x53\x03\xA0", 9);
const std::string kGoldenE("\x02\x00\x05\xE1\x50\x44\x45\x03\xB6", 9);
const std::string kGoldenR("\x02\x00\x05\xE1\x50\x44\x52\x03\xA1", 9);

// The card-data request fields as the kiosk credit job fills them.
std::string CardInput()
{
    std::string in = std::string("35") + "I" + "0" + "XXXXXXXXXXXXXX" + "000000050000" + "TERM000001";
    in += std::string(32, ' ');
    return in; // 72
}

// The card-data request (L = 77) from its layout.
std::string CardRequest(const char* cmd, const std::string& in)
{
    return Frame(std::string(cmd, 3) + in.substr(0, 2) + in.substr(2, 1) + in.substr(3, 1) + kNow + in.substr(18, 12) +
                 in.substr(30, 10) + kFs + in.substr(40, 32));
}

// Repeated status requests read as one "S*".
Names Compressed(const std::vector<qx::sim::HostFrame>& frames)
{
    Names names;
    for (const auto& f : frames) {
        std::string name = KioskFrameName(f.bytes);
        if (name == "S" && !names.empty() && (names.back() == "S" || names.back() == "S*")) {
            names.back() = "S*";
            continue;
        }
        names.push_back(name);
    }
    return names;
}

// The card answer E0 04 04 written from its layout: answer bytes 6-28, then FS-ended fields 0-3.
std::string CardAnswer(char byte22, char byte26, const std::string& f1, const std::string& f2, const std::string& f3,
                       bool f3Closed = true)
{
    std::string fixed = "CERTKIOSK0000001" + std::string(1, byte22) + "N00" + std::string(1, byte26) + "00";
    std::string d = fixed + kFs + f1 + kFs + f2 + kFs + f3;
    if (f3Closed)
        d += kFs;
    return Frame(std::string("\xE0\x04\x04", 3) + d);
}

// Expected names: "S*" stands for one status request or more.
bool SameRoad(const Names& actual, const Names& expected)
{
    if (actual.size() != expected.size())
        return false;
    for (size_t i = 0; i < actual.size(); ++i) {
        const bool statusRun = expected[i] == "S*" && (actual[i] == "S" || actual[i] == "S*");
        if (!statusRun && actual[i] != expected[i])
            return false;
    }
    return true;
}

struct Outcome
{
    int ret = -1;
    int outLen = -1;
    std::string out;
    int removal = -1;
};

class KioskDlgTest : public KioskSimTest<CKioskReaderDlg, 43>
{
protected:
    Outcome Run(int kind, int timeLimit = 30, int show = 1)
    {
        char out[4096];
        std::memset(out, '#', sizeof out);
        m_dlg.m_pSerial[0] = &m_port;
        m_dlg.InitVar();
        m_dlg.m_pInData = m_input.data();
        m_dlg.m_nInLen = kind == CKioskReaderDlg::kKindCardRead ? 72 : 0;
        m_dlg.m_pOutData = out;
        m_dlg.m_nJobKind = kind;
        m_dlg.m_nTimeLimit = timeLimit;
        m_dlg.m_nSetting1 = 0;
        m_dlg.m_nSetting2 = 0;
        m_dlg.m_nSetting3 = 0;
        m_dlg.SetShowFlag(show);
        Outcome r;
        r.ret = m_dlg.DoModal();
        r.outLen = m_dlg.m_nOutLen;
        r.removal = m_dlg.m_nRemoval;
        if (r.outLen >= 0 && r.outLen <= static_cast<int>(sizeof out))
            r.out.assign(out, static_cast<size_t>(r.outLen));
        return r;
    }

    std::string m_input = CardInput();
};

struct PathRow
{
    const char* name;
    int kind;
    KioskCard card;
    KioskSlot slot;
    std::vector<std::pair<std::string, DeviceReply>> faults;
    int ret;
    Names frames;
    const char* record; // the expected error record's code, or the record kind "chip"/"stripe"/""
    std::string text;
    int removal;
};

} // namespace

// The roads of the card read, the release and the presence check, frame by frame: the chip read
// on its power-on, the stripe read of a swiped or pulled card, the fallback's E0 04 03, and every
// failure ending with the closing initialisation; the removal flag tells whether the card is out.
TEST_F(KioskDlgTest, Paths)
{
    const DeviceReply negative = qx::sim::KioskNegativeReply();
    const DeviceReply ackOnly{.fault = DeviceFault::AckOnly};
    const std::string undefined = "시리얼 응답 데이터 미 정의 오류"_cp.str();
    const std::string answerBad = "시리얼 응답 데이터 오류"_cp.str();
    // clang-format off
    const PathRow rows[] = {
        {"chip", 1, KioskCard::Chip, KioskSlot::Empty, {}, IDOK,
         {"S*", "R", "card", "eot"}, "chip", "", 0},
        {"swipe", 1, KioskCard::Swipe, KioskSlot::Empty, {}, IDOK,
         {"S*", "card", "eot"}, "stripe", "", 1},
        {"chip refused, pulled with stripe", 1, KioskCard::ChipRefused, KioskSlot::Empty, {}, IDOK,
         {"S*", "R", "S*", "card", "eot"}, "stripe", "", 1},
        {"pulled without stripe", 1, KioskCard::PullNoStripe, KioskSlot::Empty, {}, IDCANCEL,
         {"S*", "R", "S*", "init"}, "8301", "MS DATA 읽기 실패"_cp.str(), 1},
        {"fallback", 1, KioskCard::Fallback, KioskSlot::Empty, {}, IDOK,
         {"S*", "R", "card", "S*", "cardadd", "eot"}, "stripe", "", 1},
        {"negative status", 1, KioskCard::Chip, KioskSlot::Empty, {{"status", negative}}, IDCANCEL,
         {"S", "init"}, "8301", answerBad, 0},
        {"ACK to the card-data request", 1, KioskCard::Chip, KioskSlot::Inserted, {{"cardstart", ackOnly}}, IDCANCEL,
         {"S", "R", "card", "init"}, "8301", undefined, 0},
        {"presence with a card", 4, KioskCard::Chip, KioskSlot::Inserted, {}, IDOK, {"S"}, "", "", 0},
        {"presence, empty slot", 4, KioskCard::None, KioskSlot::Empty, {}, IDCANCEL, {"S"}, "zero", "", 0},
        {"presence, negative", 4, KioskCard::Chip, KioskSlot::Inserted, {{"status", negative}}, IDCANCEL,
         {"S", "init"}, "8301", answerBad, 0},
        {"kind 2", 2, KioskCard::Chip, KioskSlot::Inserted, {}, IDCANCEL, {"S", "init"}, "8301", undefined, 0},
    };
    // clang-format on
    for (const PathRow& row : rows) {
        SCOPED_TRACE(row.name);
        Customer(row.card, row.slot);
        for (const auto& [name, reply] : row.faults)
            m_sim.SetReply(name, reply);
        qx::sim::ReaderCard card;
        m_sim.EditProfile<KioskProfile>([&](KioskProfile& k) { card = k.reader.card; });
        bool shown = false;
        DuringRun([] { return true; }, [&] { shown = m_dlg.isVisible(); });
        const Outcome r = Run(row.kind, 30, row.kind == 4 ? 0 : 1);
        const auto frames = Frames();
        EXPECT_TRUE(SameRoad(Compressed(frames), row.frames)) << qx::sim::FormatHostFrames(frames);
        EXPECT_EQ(r.ret, row.ret);
        EXPECT_EQ(r.removal, row.removal);
        EXPECT_EQ(shown, row.kind != 4); // the presence check runs hidden
        const std::string kind = row.record;
        if (kind == "chip" || kind == "stripe") {
            ASSERT_EQ(r.outLen, 1219);
            const bool chip = kind == "chip";
            EXPECT_EQ(r.out[16], chip ? card.chipEntry : card.stripeEntry);
            EXPECT_EQ(r.out.substr(23, 100), std::string(card.encryptedCard).append(100 - card.encryptedCard.size(), ' '));
            EXPECT_EQ(r.out.substr(123, 40), std::string(card.track2Info).append(40 - card.track2Info.size(), ' '));
            EXPECT_EQ(r.out.substr(163), chip ? std::string(card.emvData).append(1056 - card.emvData.size(), ' ')
                                              : std::string(1056, ' '));
        } else if (kind == "zero") {
            EXPECT_EQ(r.out, std::string(69, '\0')); // no record of its own
        } else if (kind.empty()) {
            EXPECT_EQ(r.outLen, 0);
        } else {
            EXPECT_EQ(r.out, Record(row.record, row.text));
        }
        // the golden frames of the table, wherever they went out
        for (const auto& f : frames) {
            const std::string name = KioskFrameName(f.bytes);
            if (name == "S") {
                EXPECT_EQ(Hex(f.bytes), Hex(kGoldenS));
            }
            if (name == "R") {
                EXPECT_EQ(Hex(f.bytes), Hex(kGoldenR));
            }
            if (name == "card") {
                EXPECT_EQ(Hex(f.bytes), Hex(CardRequest("\xE0\x04\x01", m_input)));
            }
            if (name == "cardadd") {
                EXPECT_EQ(Hex(f.bytes), Hex(CardRequest("\xE0\x04\x03", m_input)));
            }
        }
    }
}

// The release: the customer takes the card after two polls (done), or never takes it: the tick
// after the 10-second bar is full ends the release as done all the same. Esc does nothing here.
TEST_F(KioskDlgTest, Release)
{
    struct Row
    {
        const char* name;
        bool take;
    };
    for (const Row row : {Row{"taken after two polls", true}, Row{"never taken", false}}) {
        SCOPED_TRACE(row.name);
        EnvRegConfig.KEY_EVNET = 1;
        Customer(KioskCard::Chip, KioskSlot::Powered);
        bool escSent = false;
        DuringRun([this] { return CountOf("S") >= 2; },
                  [&] {
                      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                      QApplication::sendEvent(&m_dlg, &esc);
                      escSent = true;
                      if (row.take)
                          m_sim.EditProfile<KioskProfile>([](KioskProfile& k) { k.Take(); });
                  });
        const auto started = std::chrono::steady_clock::now();
        const Outcome r = Run(CKioskReaderDlg::kKindCardRelease, 10);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto frames = Frames();
        EXPECT_TRUE(escSent);
        EXPECT_EQ(r.ret, IDOK);
        EXPECT_EQ(r.outLen, 0);
        EXPECT_EQ(r.removal, 1);
        ASSERT_GE(frames.size(), 3u);
        EXPECT_EQ(Hex(frames[0].bytes), Hex(kGoldenE));
        EXPECT_TRUE(SameRoad(Compressed(frames), Names{"E", "S*"})) << qx::sim::FormatHostFrames(frames);
        if (row.take) {
            EXPECT_LE(frames.size(), 4u); // E, two polls with the card out in its mouth, the one that finds it gone
        } else {
            EXPECT_GE(seconds, 10 * qx::TimeScale()); // the whole bar
        }
    }
}

// The card record's bounds: field 1 of 98 bytes fills record bytes 23-120, 99 fails; field 3 is
// taken only with answer bytes 22 "I" and 26 "Y", and then must be there.
TEST_F(KioskDlgTest, CardRecordBounds)
{
    const std::string emv(200, 'V');
    const std::string t2 = "9410123456789012=2812";
    struct Row
    {
        const char* name;
        std::string answer;
        std::string failure; // empty: taken
        int emvTaken;        // bytes of field 3 in the record
    };
    const Row rows[] = {
        {"field 1 of 98", CardAnswer('I', 'Y', std::string(98, 'E'), t2, emv), "", 200},
        {"field 1 of 99", CardAnswer('I', 'Y', std::string(99, 'E'), t2, emv),
         "리더기 IC카드 개시 응답 전문(암호화카드) 체크 오류"_cp.str(), 0},
        {"field 2 of 40", CardAnswer('I', 'Y', "E1", std::string(40, '9'), emv),
         "리더기 IC카드 개시 응답 전문(Track2정보) 체크 오류"_cp.str(), 0},
        {"byte 26 N: no EMV data", CardAnswer('I', 'N', std::string(98, 'E'), t2, emv), "", 0},
        {"byte 22 S: no EMV data", CardAnswer('S', 'Y', std::string(98, 'E'), t2, emv), "", 0},
        {"EMV field missing", CardAnswer('I', 'Y', "E1", t2, emv, false),
         "리더기 IC카드 개시 응답 전문(EMV데이터) 체크 오류"_cp.str(), 0},
        {"EMV field of 1024", CardAnswer('I', 'Y', "E1", t2, std::string(1024, 'V')),
         "리더기 IC카드 개시 응답 전문(EMV데이터) 체크 오류"_cp.str(), 0},
        {"EMV field missing, byte 26 N", CardAnswer('I', 'N', "E1", t2, emv, false), "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Customer(KioskCard::Chip, KioskSlot::Inserted);
        m_sim.SetReply("cardstart", DeviceReply{.fault = DeviceFault::Exact, .exactBytes = row.answer});
        const Outcome r = Run(1);
        const auto frames = Frames();
        if (!row.failure.empty()) {
            EXPECT_EQ(r.ret, IDCANCEL);
            EXPECT_EQ(r.out, Record("8202", row.failure));
            EXPECT_EQ(Compressed(frames).back(), "init");
            continue;
        }
        ASSERT_EQ(r.ret, IDOK) << r.out;
        ASSERT_EQ(r.outLen, 1219);
        const std::string data = row.answer.substr(6, row.answer.size() - 8);
        EXPECT_EQ(r.out.substr(0, 23), data.substr(0, 23));
        const size_t f1 = data.find('\x1C', 24);
        const std::string field1 = data.substr(24, f1 - 24);
        EXPECT_EQ(r.out.substr(23, 100), field1 + std::string(100 - field1.size(), ' '));
        EXPECT_EQ(r.out.substr(123, 40), t2 + std::string(40 - t2.size(), ' '));
        EXPECT_EQ(r.out.substr(163), std::string(static_cast<size_t>(row.emvTaken), 'V') +
                                         std::string(1056 - static_cast<size_t>(row.emvTaken), ' '));
        EXPECT_EQ(Compressed(frames).back(), "eot");
    }
}

// The exit button ends a card read with 8208; the window's title, picture and prompts for each
// screen class, the insert prompt while the customer is to insert the card and the remove prompt
// with the bar back at 0 of 10 once the chip is refused. Screenshots go to the build folder.
TEST_F(KioskDlgTest, Screens)
{
    const std::filesystem::path dir =
        std::filesystem::path(qx::test::SelfPath()).parent_path().parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    for (int screenInfo = 0; screenInfo <= 3; ++screenInfo) {
        for (const bool removal : {false, true}) {
            const std::string file =
                "kiosk-reader-" + std::to_string(screenInfo) + (removal ? "-remove" : "-insert");
            SCOPED_TRACE(file);
            EnvRegConfig.SCREENINFO = screenInfo;
            // the insert prompt: nobody comes; the remove prompt: a refused chip never pulled
            Customer(removal ? KioskCard::ChipRefused : KioskCard::None, KioskSlot::Empty, 0, -1);
            bool seen = false;
            DuringRun([this, removal] { return removal ? CountOf("R") >= 1 && CountOf("S") >= 3 : CountOf("S") >= 2; },
                      [&] {
                          seen = true;
                          const CardScreenLayout& layout = CardScreenLayoutFor(screenInfo);
                          CardMeansScreen& screen = *m_dlg.Screen();
                          const QString upper =
                              removal ? QStringLiteral("카드를 제거해 주세요") : QStringLiteral("카드를 삽입해 주세요");
                          const QString second = removal ? QStringLiteral("(Please remove credit card)")
                                                         : QStringLiteral("(Please insert credit card)");
                          EXPECT_TRUE(m_dlg.isVisible());
                          EXPECT_EQ(m_dlg.windowTitle(), QStringLiteral("신용카드 결제"));
                          EXPECT_EQ(m_dlg.size(), QSize(layout.width, layout.height));
                          EXPECT_EQ(screen.UpperText(), upper);
                          EXPECT_EQ(screen.SecondText(), second);
                          EXPECT_TRUE(uitest::HangulRenders(screen.UpperTextControl()->font(), upper));
                          EXPECT_EQ(screen.ProgressBar()->maximum(), removal ? 10 : 30);
                          ASSERT_EQ(screen.ImageIds(), std::vector<int>{CardMeansScreen::kImageIcCard});
                          const QRect rect = screen.ImageRects()[0];
                          EXPECT_EQ(rect.size(), QSize(layout.imageSize, layout.imageSize));
                          EXPECT_EQ(rect.left(), (layout.width - layout.imageSize) / 2);
                          const QImage shot = m_dlg.grab().toImage();
                          EXPECT_EQ(shot.size(), QSize(layout.width, layout.height));
                          int drawn = 0;
                          for (int y = rect.top(); y <= rect.bottom(); y += 4) {
                              for (int x = rect.left(); x <= rect.right(); x += 4)
                                  drawn += shot.pixelColor(x, y) != QColor(0xEB, 0xEB, 0xEB);
                          }
                          EXPECT_GT(drawn, 0);
                          EXPECT_TRUE(shot.save(QString::fromStdString((dir / (file + ".png")).string())));
                          m_dlg.Screen()->ExitButton()->click();
                      });
            const Outcome r = Run(1);
            EXPECT_TRUE(seen);
            EXPECT_EQ(r.out, Record("8208", "사용자 종료 요청"_cp));
        }
    }
}

// InitMsrComSend writes the initialisation on the port the job handed over, after the run has
// detached it; the port's notices are silenced. Without a port it does nothing.
TEST_F(KioskDlgTest, InitMsrComSendAfterTheRun)
{
    Customer(KioskCard::Chip, KioskSlot::Inserted);
    m_sim.SetReply("status", qx::sim::KioskNegativeReply());
    ASSERT_EQ(Run(1).ret, IDCANCEL);
    m_dlg.InitMsrComSend();
    EXPECT_TRUE(SameRoad(Compressed(Frames()), Names{"S", "init", "init"}));
    EXPECT_EQ(m_port.m_uNotifyMsg.load(), 0u);

    CKioskReaderDlg none;
    none.InitMsrComSend(); // no port: nothing happens
}
