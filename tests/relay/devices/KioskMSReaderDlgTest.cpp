// The kiosk stripe read on a simulated kiosk reader: the polls until the card is in, the read-on,
// the removal phase and its 10 seconds, the card pulled with or without stripe data or left in,
// the EOT whatever the settings, the initialisation at the job's end, and the three titles.
#include "relay/devices/KioskMSReaderDlg.h"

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
#include <thread>

using qx::devtest::Frame;
using qx::devtest::Hex;
using qx::devtest::KioskFrameName;
using qx::devtest::KioskSimTest;
using qx::devtest::Record;
using qx::sim::KioskCard;
using qx::sim::KioskProfile;
using qx::sim::KioskSlot;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kFsByte("\x1C", 1);
const std::string kTime = "20261215093000";
// The layout table's frames.
const std::string kStatusFrame("\x02\x00\x05\xE1\x50\x44\x53\x03\xA0", 9);
const std::string kReadOnFrame("\x02\x00\x05\xE1\x50\x44\x4D\x03\xBE", 9);

// The stripe-reading jobs' input: "00", "M", "0", time (not sent), amount, 10 + 32 request bytes.
std::string MsInput()
{
    return std::string("00") + "M" + "0" + "XXXXXXXXXXXXXX" + "000000001000" + "0123456789" +
           std::string("ID-REQUEST-FIELD") + std::string(16, ' ');
}

// Names with each run of status requests as "S*".
std::vector<std::string> Road(const std::vector<qx::sim::HostFrame>& frames)
{
    std::vector<std::string> names;
    for (const auto& f : frames) {
        const std::string n = KioskFrameName(f.bytes);
        if (n == "S" && !names.empty() && names.back() == "S*")
            continue;
        names.push_back(n == "S" ? "S*" : n);
    }
    return names;
}

struct Outcome
{
    int ret = -1;
    std::string out;
};

class KioskMsDlgTest : public KioskSimTest<CKioskMSReaderDlg, 44>
{
protected:
    // A card that comes in after insertMs and is pulled out pullMs later (below 0: never).
    void Customer(KioskCard card, int insertMs, int pullMs)
    {
        KioskSimTest::Customer(card, KioskSlot::Empty, insertMs, pullMs);
    }

    // The callers' order: port, InitVar, input, output, kind 2, title kind, time limit, 0/0/0.
    Outcome Run(int payKind = 0, int timeLimit = 30)
    {
        char out[4096];
        std::memset(out, '#', sizeof out);
        m_dlg.m_pSerial[0] = &m_port;
        m_dlg.InitVar();
        m_dlg.m_pInData = m_input.data();
        m_dlg.m_nInLen = 72;
        m_dlg.m_pOutData = out;
        m_dlg.m_nJobKind = CKioskMSReaderDlg::kKindMsCardRead;
        m_dlg.m_nPayKind = payKind;
        m_dlg.m_nTimeLimit = timeLimit;
        m_dlg.m_nSetting1 = 0;
        m_dlg.m_nSetting2 = 0;
        m_dlg.m_nSetting3 = 0;
        m_dlg.SetShowFlag(0); // shown all the same
        Outcome r;
        r.ret = m_dlg.DoModal();
        if (m_dlg.m_nOutLen >= 0 && m_dlg.m_nOutLen <= static_cast<int>(sizeof out))
            r.out.assign(out, static_cast<size_t>(m_dlg.m_nOutLen));
        return r;
    }

    std::string m_input = MsInput();
};

} // namespace

// The card comes in 3 seconds after the first poll: the status is asked every 800 ms until it is
// in, then the read-on; the prompt turns to removal and the bar starts again at 0 of 10; the card
// pulled out with its stripe read gives the card-data request and the stripe record, closed with
// EOT though the caller set 0/0/0, and no closing initialisation. The letters stay as they were.
TEST_F(KioskMsDlgTest, CardInsertedLaterAndPulled)
{
    const double scale = qx::TimeScale();
    Customer(KioskCard::Pull, static_cast<int>(3000 * scale), static_cast<int>(2000 * scale));
    std::memcpy(m_port.m_szReadMode, "I  X1234", 8);
    qx::sim::ReaderCard card;
    m_sim.EditProfile<KioskProfile>([&](KioskProfile& k) { card = k.reader.card; });
    bool removalSeen = false;
    // a poll after the read-on: the removal phase has begun
    DuringRun([this] {
                  bool readOn = false;
                  for (const auto& f : m_sim.Received()) {
                      if (readOn && KioskFrameName(f.bytes) == "S")
                          return true;
                      readOn = readOn || KioskFrameName(f.bytes) == "M";
                  }
                  return false;
              },
              [&] {
                  removalSeen = true;
                  EXPECT_EQ(m_dlg.Screen()->UpperText(), QStringLiteral("카드를 제거해 주세요"));
                  EXPECT_EQ(m_dlg.Screen()->SecondText(), QStringLiteral("(Please remove credit card)"));
                  EXPECT_EQ(m_dlg.Screen()->ProgressBar()->maximum(), 10);
                  EXPECT_LE(m_dlg.Screen()->ProgressBar()->value(), 1);
              });
    const Outcome r = Run();
    const auto frames = Frames();
    ASSERT_EQ(r.ret, IDOK) << r.out;
    EXPECT_TRUE(removalSeen);
    EXPECT_EQ(Road(frames), (std::vector<std::string>{"S*", "M", "S*", "card", "eot"}))
        << qx::sim::FormatHostFrames(frames);
    // polls 800 ms apart until the card is in after 3 s
    std::vector<Clock::time_point> polls;
    for (const auto& f : frames) {
        if (KioskFrameName(f.bytes) == "M")
            break;
        polls.push_back(f.at);
        EXPECT_EQ(Hex(f.bytes), Hex(kStatusFrame));
    }
    ASSERT_GE(polls.size(), 3u);
    for (size_t i = 1; i < polls.size(); ++i)
        EXPECT_GE(std::chrono::duration<double>(polls[i] - polls[i - 1]).count(), 0.8 * scale * 0.9);
    for (const auto& f : frames) {
        if (KioskFrameName(f.bytes) == "M") {
            EXPECT_EQ(Hex(f.bytes), Hex(kReadOnFrame));
        }
        if (KioskFrameName(f.bytes) == "card") {
            EXPECT_EQ(Hex(f.bytes),
                      Hex(Frame(std::string("\xE0\x04\x01", 3) + m_input.substr(0, 4) + kTime + m_input.substr(18, 22) +
                                kFsByte + m_input.substr(40, 32))));
        }
    }
    ASSERT_EQ(r.out.size(), 1219u);
    EXPECT_EQ(r.out[16], card.stripeEntry);
    EXPECT_EQ(r.out.substr(23, card.encryptedCard.size()), card.encryptedCard);
    EXPECT_EQ(r.out.substr(163), std::string(1056, ' '));
    EXPECT_EQ(std::string(m_port.m_szReadMode, 8), "I  X1234");
}

// The card out without stripe data, or left in the slot for the 10 seconds; each failure gets the
// closing initialisation, InitMsrComSend a second one, and no status request follows the run.
TEST_F(KioskMsDlgTest, RemovalFailures)
{
    struct Row
    {
        const char* name;
        KioskCard card;
        int pullMs;
        std::string record;
    };
    const Row rows[] = {
        {"pulled without stripe", KioskCard::PullNoStripe, 0, Record("8301", "MS DATA 읽기 실패"_cp)},
        {"left in", KioskCard::Pull, -1, Record("8302", "기능 요청 사용자 입력 TIME-OUT 오류"_cp)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Customer(row.card, 0, row.pullMs);
        const Outcome r = Run();
        EXPECT_EQ(r.ret, IDCANCEL);
        EXPECT_EQ(r.out, row.record);
        m_dlg.InitMsrComSend();
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(2000 * qx::TimeScale())));
        const auto frames = Frames();
        EXPECT_EQ(Road(frames), (std::vector<std::string>{"S*", "M", "S*", "init", "init"}))
            << qx::sim::FormatHostFrames(frames);
    }
}

// The title by payment kind over the insert prompt and the chip-card picture; screenshots go to
// the build folder.
TEST_F(KioskMsDlgTest, Titles)
{
    const std::filesystem::path dir =
        std::filesystem::path(qx::test::SelfPath()).parent_path().parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    struct Row
    {
        int payKind;
        QString title;
        const char* file;
    };
    const Row rows[] = {
        {0, QStringLiteral("현금영수증 결제"), "kiosk-ms-cashreceipt"},
        {1, QStringLiteral("멤버십 결제"), "kiosk-ms-membership"},
        {2, QStringLiteral("포인트 결제"), "kiosk-ms-point"},
    };
    EnvRegConfig.SCREENINFO = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        Customer(KioskCard::None, 0, -1);
        bool seen = false;
        DuringRun([this] { return CountOf("S") >= 2; },
                  [&] {
                      seen = true;
                      const CardScreenLayout& layout = CardScreenLayoutFor(1);
                      EXPECT_TRUE(m_dlg.isVisible());
                      EXPECT_EQ(m_dlg.windowTitle(), row.title);
                      EXPECT_EQ(m_dlg.size(), QSize(layout.width, layout.height));
                      EXPECT_EQ(m_dlg.Screen()->UpperText(), QStringLiteral("카드를 삽입해 주세요"));
                      EXPECT_TRUE(uitest::HangulRenders(m_dlg.Screen()->UpperTextControl()->font(),
                                                        m_dlg.Screen()->UpperText()));
                      EXPECT_EQ(m_dlg.Screen()->ImageIds(), std::vector<int>{CardMeansScreen::kImageIcCard});
                      const QImage shot = m_dlg.grab().toImage();
                      EXPECT_TRUE(shot.save(QString::fromStdString((dir / (std::string(row.file) + ".png")).string())));
                      m_dlg.Screen()->ExitButton()->click();
                  });
        const Outcome r = Run(row.payKind);
        EXPECT_TRUE(seen);
        EXPECT_EQ(r.out, Record("8208", "사용자 종료 요청"_cp));
    }
}

// Refused at the start: another job kind, or a port that is not open; nothing is sent.
TEST_F(KioskMsDlgTest, RefusedAtTheStart)
{
    Customer(KioskCard::None, 0, -1);
    char out[4096];
    // port, InitVar, input, output and kind; the error record of the refused run
    const auto refused = [&](CSerialProc* port, int kind) {
        m_dlg.m_pSerial[0] = port;
        m_dlg.InitVar();
        m_dlg.m_pInData = m_input.data();
        m_dlg.m_pOutData = out;
        m_dlg.m_nJobKind = kind;
        EXPECT_EQ(m_dlg.DoModal(), IDCANCEL);
        return std::string(out, 69);
    };
    EXPECT_EQ(refused(&m_port, 1), Record("8204", "리더기 기능 요청 구분 오류"_cp));

    CSerialProc closed(1);
    EXPECT_EQ(refused(&closed, 2), Record("8301", "리더기 시리얼 포트 Not Open Error"_cp));
    EXPECT_TRUE(Frames().empty());
}
