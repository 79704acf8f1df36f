// What the easy-payment job tests share: telegram layouts written as tables of named fields, the
// values they are built from, and a fixture that runs one job against the approval-server
// simulator on loopback, with a QR reader simulated on a pseudo-terminal for the code reads.
#pragma once

#include "JobTestSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/jobs/JobRegistry.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace easypaytest {

using namespace jobtest;

struct LayoutField
{
    const char* name;
    size_t width;
};
using Layout = std::vector<LayoutField>;
using Values = std::map<std::string, std::string>;

inline size_t OffsetOf(const Layout& layout, const std::string& name)
{
    size_t at = 0;
    for (const LayoutField& f : layout) {
        if (name == f.name)
            return at;
        at += f.width;
    }
    ADD_FAILURE() << "no field " << name;
    return 0;
}

inline size_t WidthOf(const Layout& layout, const std::string& name)
{
    for (const LayoutField& f : layout)
        if (name == f.name)
            return f.width;
    ADD_FAILURE() << "no field " << name;
    return 0;
}

inline size_t LengthOf(const Layout& layout)
{
    size_t n = 0;
    for (const LayoutField& f : layout)
        n += f.width;
    return n;
}

// The fields in order, each value blank-padded (or cut) to its width; unnamed fields blank, the
// field "CR" a carriage return unless a value says otherwise.
inline std::string Build(const Layout& layout, const Values& values)
{
    std::string out;
    for (const LayoutField& f : layout) {
        auto it = values.find(f.name);
        if (it != values.end())
            out += Pad(it->second, f.width);
        else if (std::string(f.name) == "CR")
            out += "\r";
        else
            out += std::string(f.width, ' ');
    }
    return out;
}

inline std::string FieldOf(const Layout& layout, const std::string& text, const std::string& name)
{
    const size_t at = OffsetOf(layout, name);
    return at < text.size() ? text.substr(at, WidthOf(layout, name)) : std::string();
}

// The head of every approval telegram (bytes 0 to 95).
inline const Layout kHead = {{"CODE", 4},    {"TID", 10},      {"UNIQUENO", 12}, {"SWVERSION", 10},
                             {"SERIALNO", 10}, {"CERTNO", 16}, {"PROGRAMID", 16}, {"TIME", 12},
                             {"FILLER", 5},  {"PKTYPE", 1}};

inline Layout WithHead(const Layout& body)
{
    Layout l = kHead;
    l.insert(l.end(), body.begin(), body.end());
    return l;
}

// The answer head (bytes 0 to 135).
inline const Layout kAnswerHead = {{"MSGTYPE", 4},  {"TID", 10},      {"MSGNO", 12},    {"SWVERSION", 10},
                                   {"HWMODELNO", 10}, {"READERNO", 32}, {"TRANSTIME", 12}, {"FILLER", 5},
                                   {"PKTYPE", 1},   {"REPLY", 4},     {"MESSAGE", 36}};

inline Layout WithAnswerHead(const Layout& body)
{
    Layout l = kAnswerHead;
    l.insert(l.end(), body.begin(), body.end());
    return l;
}

inline constexpr char kPosTime[] = "250102030000";
// The first unique numbers of the fixed counter state.
inline constexpr char kUniqueNo1[] = "QXTEST000123";
inline constexpr char kUniqueNo2[] = "QXTEST000124";
inline constexpr char kProgramId[] = "QXVELABROKER2107";
// The QR reader of slot 1.
inline constexpr int kComQr = 43;
inline constexpr char kSlotSw[] = "SW00000001";
inline constexpr char kSlotSerial[] = "SN00000001";
inline constexpr char kSlotCert[] = "SLOTCERT00000001";

inline qx::sim::FepScript Reply(const std::string& code)
{
    qx::sim::FepScript s;
    s.responseCode = code;
    return s;
}

inline qx::sim::FepScript Lost()
{
    qx::sim::FepScript s;
    s.fault = qx::sim::FepFault::EarlyClose;
    return s;
}

class EasyPayJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // the card-read dialog's time limits stay generous on a loaded machine
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        SetLogThreshold(50);
        ASSERT_TRUE(m_fep.Start(0));
        UseServer(m_fep.Port());
        std::snprintf(EnvRegConfig.LOG_TID, sizeof EnvRegConfig.LOG_TID, "%s", kTid.c_str());
        EnvRegConfig.CARDWAITTIME = 30;
        EnvRegConfig.KEY_EVNET = 0;
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        GFSetTransUniqueState("QXTEST", 123);
        ClearDeviceSlots();
        RegisterJobClasses();
    }

    void TearDown() override
    {
        if (m_reader)
            m_reader->Stop();
        m_fep.Stop();
        ClearDeviceSlots();
        qx::ResetClock();
        SetJobFactory({});
    }

    // A QR reader in slot 1 (certified, its versions) presenting this code.
    void QrReader(char entry, const std::string& code)
    {
        if (!m_reader) {
            m_reader = std::make_unique<qx::sim::DeviceSim>();
            ASSERT_TRUE(m_reader->Start(kComQr));
            m_reader->EditProfile<qx::sim::ReaderProfile>([](qx::sim::ReaderProfile& p) { p.SetCapability("INQ000CE00"); });
        }
        SetSlot(1, SlotSetup{.Port = kComQr, .Letters = "INQ0CE0", .CertNo = kSlotCert, .SwVersion = kSlotSw,
                             .SerialNo = kSlotSerial});
        m_reader->EditProfile<qx::sim::ReaderProfile>([&](qx::sim::ReaderProfile& p) {
            p.card.codeEntry = entry;
            p.card.codeText = code;
            p.card.codeStatedLength = -1;
        });
        m_reader->PresentCard(qx::sim::CardKind::Code);
    }

    struct Outcome
    {
        int ok = -1;
        WPARAM jobCode = 0;
        std::string answer;
        std::vector<qx::sim::FepReceived> received; // this run's telegrams
        std::vector<std::string> Codes() const
        {
            std::vector<std::string> codes;
            for (const auto& r : received)
                codes.push_back(r.code);
            return codes;
        }
    };

    Outcome Run(JobClass jobClass, const std::string& request)
    {
        std::unique_ptr<CJobWnd> job = CreateJobWindow(jobClass, m_owner.GetSafeHwnd());
        EXPECT_NE(job, nullptr);
        if (!job)
            return {};
        HandOver(*job, m_request, request, m_answer, m_deadline);
        Outcome o = RunHandedOver(std::move(job));
        if (m_reader) {
            // the reader's session ends before the next case presents its code
            qx::test::PumpFor(20);
            m_reader->ClearReceived();
        }
        return o;
    }

    // Starts a job that has its request and waits for its one result; its answer and the
    // telegrams the server received meanwhile. The job is gone afterwards.
    Outcome RunHandedOver(std::unique_ptr<CJobWnd> job)
    {
        const size_t before = m_fep.Received().size();
        m_owner.m_results.clear();
        job->PostMessage(WM_DLG_JOB_START, 0, 0);
        EXPECT_TRUE(qx::test::PumpUntil([&] { return !m_owner.m_results.empty(); }, 40000));
        // a further result or a late step would show here
        qx::test::PumpFor(50);
        Outcome o;
        EXPECT_EQ(m_owner.m_results.size(), 1u);
        if (!m_owner.m_results.empty()) {
            o.ok = static_cast<int>(m_owner.m_results[0].Ok);
            o.jobCode = m_owner.m_results[0].JobCode;
        }
        o.answer = AnswerOf(*job, m_answer);
        job.reset();
        const auto received = m_fep.Received();
        o.received.assign(received.begin() + static_cast<long>(before), received.end());
        return o;
    }

    // The request after the job ran (a read writes the code into it).
    std::string RequestAfter(size_t length) const { return m_request.substr(0, length); }

    qx::sim::ApprovalServerSim m_fep;
    std::unique_ptr<qx::sim::DeviceSim> m_reader;
    RecordingOwner m_owner;
    std::string m_request;
    std::string m_deadline = kDeadline;
    char m_answer[kJobAnswerSize];
};

} // namespace easypaytest
