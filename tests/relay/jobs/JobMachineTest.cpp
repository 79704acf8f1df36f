/*
 * Tests the job base class's message-driven state machine through a TestJob whose steps only
 * record their number. Each test hands the job buffers as an owner would, posts start,
 * main-process or end messages, and pumps the event loop until the RecordingOwner gets a result or
 * a step runs. Table rows drive the main-process moves of the advance and linear forms. Other
 * cases check the result message chosen by class and origin, log lines, missing pointers, device
 * port opening and counting, the head's unique number, port reuse, slot helpers and serial
 * capability. Device slots are global, so TearDown resets slots 1 to 3 after each test.
 */
#include "relay/jobs/JobBase.h"

#include "JobTestSupport.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/jobs/JobHead.h"
#include "relay/jobs/JobRegistry.h"
#include "tests/fixtures/LogLines.h"
#include "tests/fixtures/MemorySerialPort.h"
#include "tests/fixtures/Pump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using jobtest::Record;
using jobtest::RecordingOwner;
using jobtest::SetSlot;
using jobtest::SlotSetup;

namespace {

// The job code every result must carry; the tests compare it with the owner's recorded JobCode.
constexpr int kTestJobCode = 4242;
// Step messages indexed by step number minus one. TestJob maps step k to kSteps[k - 1], so a
// StepCount above 3 would read past the array.
constexpr UINT kSteps[3] = {0x431, 0x432, 0x433};
// step 1 goes on to 3 by default; 2 has no default successor
constexpr int kSuccessors[3] = {3, 0, 0};

// Shared configuration. The failure records use its texts: "TEST NULL" with code 8204 when a
// pointer is missing, and "TEST PORT" with code 8300 when ports fail. With NeedsDeadline set, a
// missing deadline counts as a missing pointer.
JobClassConfig MakeConfig(JobMainForm form, int steps)
{
    JobClassConfig c;
    c.ClassName = "CTestJob";
    c.JobCode = kTestJobCode;
    c.Form = form;
    c.StepCount = steps;
    c.StepMessages = kSteps;
    c.Successors = kSuccessors;
    c.NeedsDeadline = true;
    c.NullPointerText = "TEST NULL";
    c.PortOpenText = "TEST PORT";
    return c;
}

// A job whose steps only record that they ran.
class TestJob : public CJobBase
{
public:
    // Maps each step's message to a lambda that captures k by value, so each handler records its
    // own step number.
    TestJob(HWND owner, const JobClassConfig& config) : CJobBase(owner, config)
    {
        for (int k = 1; k <= config.StepCount; ++k)
            MapMessage(kSteps[k - 1], [this, k](WPARAM, LPARAM) {
                m_stepsRun.push_back(k);
                return LRESULT{0};
            });
    }
    // Places the machine in any state, including zero or one above done, without running a step.
    void SetState(int state) { m_nState = state; }

    std::vector<int> m_stepsRun;
    // Mutable because PortsSuffice is const; -1 means the start never asked.
    mutable int m_counted = -1; // what the counting port opening gave the start

protected:
    // The start's first step goes through MsgCheckSend, so a successful start leaves m_stepsRun
    // equal to {1}.
    void BeginSteps() override { MsgCheckSend(1); }
    // Records the count and then keeps the base decision, so the tests see the count without
    // changing the outcome.
    bool PortsSuffice(int counted) const override
    {
        m_counted = counted;
        return CJobBase::PortsSuffice(counted);
    }
};

class JobMachineTest : public ::testing::Test
{
protected:
    // SetSlot writes the global DeviceSlots, which outlive the fixture, so every test leaves slots
    // 1 to 3 empty.
    void TearDown() override
    {
        for (int slot = 1; slot <= 3; ++slot)
            SetSlot(slot, SlotSetup{});
    }

    // Resets the job and hands it the buffers, as an owner does.
    void HandOver(TestJob& job)
    {
        // InitVar runs first so that the buffers set below are not reset. The answer buffer is
        // zeroed so a run that writes nothing leaves '\0' at its start.
        job.InitVar();
        std::memset(m_request, 0, sizeof m_request);
        std::memcpy(m_request, "1010REQUEST", 11);
        std::memset(m_response, 0, sizeof m_response);
        job.m_pReqMsg = m_request;
        job.m_nReqLen = 11;
        job.m_pResMsg = m_response;
        job.m_pDeadline = m_deadline;
    }

    // Returns when either a result has arrived or a step has run. The caller then inspects both to
    // tell which happened.
    bool PumpUntilResultOrStep(TestJob& job)
    {
        return qx::test::PumpUntil([&] { return !m_owner.m_results.empty() || !job.m_stepsRun.empty(); });
    }

    RecordingOwner m_owner;
    char m_request[kJobAnswerSize];
    char m_response[kJobAnswerSize];
    // Fourteen digits and the terminator.
    char m_deadline[15] = "20991231235959";
};

// -1: nothing reaches the owner.
constexpr int kNoResult = -1;

// One transition: the starting state and the posted w and l, the step expected to run, the result
// reaching the owner, the state afterwards and, after a failure, the record's code and text.
struct MachineRow
{
    const char* name;
    JobMainForm form;
    int state;
    int w;
    int l;
    int stepRun; // 0: none
    int result;  // kNoResult, 0 or 1
    int stateAfter;
    const char* recordCode; // the response after a failure
    int recordText;         // which text the record carries
};

// Record texts of the rows.
constexpr int kStepText = 0;   // what the failing step wrote
// The text MsgCheckSend writes when the step it is asked for is undefined.
constexpr int kBranchText = 1; // MsgCheckSend's undefined step
// The text the main process writes when the job's state is outside its known range.
constexpr int kMainText = 2;   // the main process's undefined state

// Advance form: N = 3, done 4, end-now 5, JobAdvance 6. Linear form: N = 2, done 3.
const MachineRow kMachineRows[] = {
    {"NamedStepRuns", JobMainForm::Advance, 1, 2, 1, 2, kNoResult, 2, nullptr, kStepText},
    {"AdvanceTakesDefaultSuccessor", JobMainForm::Advance, 1, 6, 1, 3, kNoResult, 3, nullptr, kStepText},
    {"AdvanceWithoutSuccessorIsUndefined", JobMainForm::Advance, 2, 6, 1, 0, 0, 4, "8206", kBranchText},
    {"DoneValueAsStepIsUndefined", JobMainForm::Advance, 1, 4, 1, 0, 0, 4, "8206", kBranchText},
    {"EndNowKeepsTheStepsRecord", JobMainForm::Advance, 1, 5, 1, 0, 0, 4, "7777", kStepText},
    {"UnknownStepIsUndefined", JobMainForm::Advance, 2, 9, 1, 0, 0, 4, "8206", kBranchText},
    {"FailureEndsWithTheStepsRecord", JobMainForm::Advance, 2, 2, 0, 0, 0, 4, "7777", kStepText},
    {"LastStepSuccessEnds", JobMainForm::Advance, 3, 3, 1, 0, 1, 4, nullptr, kStepText},
    {"LastStepFailureEnds", JobMainForm::Advance, 3, 3, 0, 0, 0, 4, "7777", kStepText},
    {"DoneStateIgnoresLateReport", JobMainForm::Advance, 4, 1, 1, 0, kNoResult, 4, nullptr, kStepText},
    {"StateAboveDoneIsUndefined", JobMainForm::Advance, 7, 1, 1, 0, 0, 4, "8206", kMainText},
    {"StateZeroIsUndefined", JobMainForm::Advance, 0, 1, 1, 0, 0, 4, "8206", kMainText},
    {"LinearMovesOnWhateverW", JobMainForm::Linear, 1, 77, 1, 2, kNoResult, 2, nullptr, kStepText},
    {"LinearFailureEnds", JobMainForm::Linear, 1, 1, 0, 0, 0, 3, "7777", kStepText},
    {"LinearLastStepSuccessEnds", JobMainForm::Linear, 2, 2, 1, 0, 1, 3, nullptr, kStepText},
    {"LinearLastStepFailureEnds", JobMainForm::Linear, 2, 2, 0, 0, 0, 3, "7777", kStepText},
    {"LinearDoneStateIgnores", JobMainForm::Linear, 3, 1, 1, 0, kNoResult, 3, nullptr, kStepText},
    {"LinearStateOutsideIsUndefined", JobMainForm::Linear, 5, 1, 1, 0, 0, 3, "8206", kMainText},
};

// Lets gtest print a row by its name in failure messages.
void PrintTo(const MachineRow& row, std::ostream* os)
{
    *os << row.name;
}

class MachineTableTest : public JobMachineTest, public ::testing::WithParamInterface<MachineRow>
{
};

// StepCount is 3 for the advance form and 2 for the linear one, which puts the done state at N +
// 1: 4 or 3.
TEST_P(MachineTableTest, MainProcessMovesAsTheTableSays)
{
    const MachineRow& row = GetParam();
    const JobClassConfig config = MakeConfig(row.form, row.form == JobMainForm::Advance ? 3 : 2);
    TestJob job(m_owner.GetSafeHwnd(), config);
    HandOver(job);
    job.SetState(row.state);
    // what a failing step leaves, and what a succeeding last step answered
    job.SetError(7777, "STEP RECORD");
    std::memcpy(m_response, "ANSWER", 6);
    job.m_nResLen = 6;

    // w is the reported step or the JobAdvance value, and l is 1 for success or 0 for failure. For
    // example, row AdvanceTakesDefaultSuccessor starts in state 1 and posts w 6, l 1;
    // kSuccessors[0] is 3, so step 3 runs and the state becomes 3.
    job.PostMessage(WM_DLG_MAIN_PROCESS, static_cast<WPARAM>(row.w), row.l);
    // When neither a step nor a result is expected, PumpUntil would have nothing to wait for, so
    // the loop runs a fixed 50 ms instead.
    if (row.stepRun == 0 && row.result == kNoResult)
        qx::test::PumpFor(50);
    else
        ASSERT_TRUE(PumpUntilResultOrStep(job));

    EXPECT_EQ(job.State(), row.stateAfter);
    if (row.stepRun)
        EXPECT_EQ(job.m_stepsRun, std::vector<int>{row.stepRun});
    else
        EXPECT_TRUE(job.m_stepsRun.empty());

    if (row.result == kNoResult) {
        EXPECT_TRUE(m_owner.m_results.empty());
        return;
    }
    ASSERT_EQ(m_owner.m_results.size(), 1u);
    EXPECT_EQ(m_owner.m_results[0].Msg, WM_DLG_CLASS_AUTH_RES);
    EXPECT_EQ(m_owner.m_results[0].JobCode, static_cast<WPARAM>(kTestJobCode));
    EXPECT_EQ(m_owner.m_results[0].Ok, row.result);
    if (row.result == 1) {
        EXPECT_EQ(job.m_nResLen, 6);
        EXPECT_EQ(std::string(m_response, 6), "ANSWER");
        return;
    }
    // The failure record is a 4-byte code, text padded to 64 bytes, and CR: 69 bytes in all, as
    // Record builds it.
    ASSERT_EQ(job.m_nResLen, 69);
    // The _cp literals are converted to the bytes the job writes, so the comparison is byte for
    // byte.
    const std::string text = row.recordText == kBranchText ? "클레스 메시지 분기 처리 미정의 수신 오류"_cp.str()
                             : row.recordText == kMainText ? "클레스 메인 처리 미정의 수신 오류"_cp.str()
                                                           : std::string("STEP RECORD");
    EXPECT_EQ(std::string(m_response, 69), Record(row.recordCode, text));
}

// Each instance is named after row.name, so the names must stay unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Rows, MachineTableTest, ::testing::ValuesIn(kMachineRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct OriginRow
{
    const char* name;
    JobResultMsg result;
    int origin;
    UINT message;
};

// The Auth result form answers WM_DLG_CLASS_AUTH_RES even for an ability origin. ByOrigin maps
// each origin to its own message, and origin 0 falls to the internal one.
const OriginRow kOriginRows[] = {
    {"PaymentAlwaysAuth", JobResultMsg::Auth, kJobOriginAblity, WM_DLG_CLASS_AUTH_RES},
    {"OriginInternal", JobResultMsg::ByOrigin, kJobOriginInternal, WM_JOB_CLASS_INTERNAL_RES},
    {"OriginAblity", JobResultMsg::ByOrigin, kJobOriginAblity, WM_JOB_CLASS_ABLITY_RES},
    {"OriginAuth", JobResultMsg::ByOrigin, kJobOriginAuth, WM_DLG_CLASS_AUTH_RES},
    {"OriginUnsetIsInternal", JobResultMsg::ByOrigin, 0, WM_JOB_CLASS_INTERNAL_RES},
};

TEST_F(JobMachineTest, ResultMessageFollowsClassAndOrigin)
{
    for (const OriginRow& row : kOriginRows) {
        SCOPED_TRACE(row.name);
        JobClassConfig config = MakeConfig(JobMainForm::Linear, 2);
        config.Result = row.result;
        TestJob job(m_owner.GetSafeHwnd(), config);
        HandOver(job);
        job.m_nOrigin = row.origin;
        m_owner.m_results.clear();
        // An end message with w 1 reports success directly, without any step running.
        job.PostMessage(WM_DLG_JOB_END, 1, 0);
        ASSERT_TRUE(PumpUntilResultOrStep(job));
        ASSERT_EQ(m_owner.m_results.size(), 1u);
        EXPECT_EQ(m_owner.m_results[0].Msg, row.message);
        EXPECT_EQ(m_owner.m_results[0].Ok, 1);
    }
}

// Lines of today's log written by `function` whose message is `text`.
std::vector<std::string> LogLinesOf(const std::string& function, const std::string& text)
{
    // Fifteen bytes hold the 14-digit time and its terminator. The first 8 digits, the date,
    // select the log file.
    char today[15];
    GFGetNowTime(today);
    const std::string log = qx::test::ReadFile(LogFilePath(std::string(today, 8)));
    std::vector<std::string> lines;
    // Splits the log on CRLF, and a final line without CRLF runs to the end. Stepping two past the
    // end then leaves the loop.
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find("\r\n", at);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(at, end - at);
        // A line matches when it contains "][function " and the text after "];" equals `text`
        // through to the end of the line.
        const size_t body = line.find("];");
        if (line.find("][" + function + " ") != std::string::npos && body != std::string::npos &&
            line.compare(body + 2, std::string::npos, text) == 0)
            lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

// The level letter of a line ("$[yy/mm/dd hh:mm:ss:mmm X][...").
char LevelOf(const std::string& line)
{
    // Counting "$[yy/mm/dd hh:mm:ss:mmm X]" from 0, the level letter sits at index 24. Shorter
    // lines give '\0'.
    return line.size() > 24 ? line[24] : '\0';
}

// The start lines of the credit and LPay classes, and the done state's skip line, which is written
// whatever the threshold.
TEST_F(JobMachineTest, StartAndSkipLinesAsTheClassesWriteThem)
{
    // Saved so the global threshold can be restored at the end of the test.
    const int threshold = GetLogThreshold();
    // Registers the classes so that CreateJobWindow can build the credit and LPay jobs.
    RegisterJobClasses();
    SetLogThreshold(30);
    struct Row
    {
        const char* name;
        JobClass jobClass;
        std::string function;
        std::string text;
    };
    const Row rows[] = {
        {"credit", JobClass::AuthCredit, "CAuthCreditCls::OnDlgJobStart", "신용결제 처리 Class 시작"_cp.str()},
        {"LPay", JobClass::AuthLPay, "CAuthLPayCls::OnDlgJobStart", "OnDlgJobStart 시작"_cp.str()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Today's log grows across runs, so the test counts matches first and expects exactly one
        // new line.
        const size_t before = LogLinesOf(row.function, row.text).size();
        std::unique_ptr<CJobWnd> job = CreateJobWindow(row.jobClass, m_owner.GetSafeHwnd());
        ASSERT_NE(job, nullptr);
        // no request handed over: the start ends right after its line
        job->InitVar();
        m_owner.m_results.clear();
        job->PostMessage(WM_DLG_JOB_START, 0, 0);
        ASSERT_TRUE(qx::test::PumpUntil([&] { return !m_owner.m_results.empty(); }));
        const std::vector<std::string> lines = LogLinesOf(row.function, row.text);
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(LevelOf(lines.back()), 'I') << lines.back();
    }

    SetLogThreshold(0);
    const std::string skip = "완료된 거래로 SKIP 처리"_cp.str();
    const size_t before = LogLinesOf("CTestJob::OnDlgMainProcess", skip).size();
    const JobClassConfig config = MakeConfig(JobMainForm::Advance, 3);
    TestJob job(m_owner.GetSafeHwnd(), config);
    HandOver(job);
    // State 4 is done for the 3-step advance form, so the report posted next is skipped and only
    // logged.
    job.SetState(4);
    job.PostMessage(WM_DLG_MAIN_PROCESS, 3, 1);
    EXPECT_TRUE(qx::test::PumpUntil([&] { return LogLinesOf("CTestJob::OnDlgMainProcess", skip).size() > before; }));
    const std::vector<std::string> lines = LogLinesOf("CTestJob::OnDlgMainProcess", skip);
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(LevelOf(lines.back()), 'N') << lines.back();
    SetLogThreshold(threshold);
}

// Each row removes one of the three pointers. The start must fail before step 1 runs, and must
// write a record only when the answer buffer exists.
TEST_F(JobMachineTest, MissingPointersFailTheStartWithoutWritingThroughThem)
{
    struct Row
    {
        const char* name;
        bool request, response, deadline;
    };
    const Row rows[] = {
        {"NoRequest", false, true, true},
        {"NoResponse", true, false, true},
        {"NoDeadline", true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const JobClassConfig config = MakeConfig(JobMainForm::Advance, 3);
        TestJob job(m_owner.GetSafeHwnd(), config);
        HandOver(job);
        if (!row.request)
            job.m_pReqMsg = nullptr;
        if (!row.response)
            job.m_pResMsg = nullptr;
        if (!row.deadline)
            job.m_pDeadline = nullptr;
        m_owner.m_results.clear();
        job.PostMessage(WM_DLG_JOB_START, 0, 0);
        ASSERT_TRUE(PumpUntilResultOrStep(job));
        EXPECT_TRUE(job.m_stepsRun.empty());
        ASSERT_EQ(m_owner.m_results.size(), 1u);
        EXPECT_EQ(m_owner.m_results[0].Ok, 0);
        // With an answer buffer, the 8204 record is written. Without one, m_nResLen stays 0 and
        // the test's own buffer keeps its zeroed first byte.
        if (row.response) {
            EXPECT_EQ(job.m_nResLen, 69);
            EXPECT_EQ(std::string(m_response, 69), Record("8204", "TEST NULL"));
        } else {
            EXPECT_EQ(job.m_nResLen, 0);
            EXPECT_EQ(m_response[0], '\0');
        }
    }
}

// The letters follow I N Q S C E K. "000S000" is a sign pad without the certified letter C, the
// only case that is skipped, and only when the class allows the exception.
TEST_F(JobMachineTest, DevicePortOpenSkipsOnlyAStandAloneSignPad)
{
    qx::test::UseMemorySerialPorts();
    struct Row
    {
        const char* name;
        const char* failingLetters; // slot 2's device, whose port does not open
        bool padException;
        bool starts;
    };
    const Row rows[] = {
        {"CertifiedReaderStops", "I000CE0", true, false},
        {"StandAlonePadSkipped", "000S000", true, true},
        {"CertifiedPadStops", "000SC00", true, false},
        {"NoExceptionInThisClass", "000S000", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetSlot(1, SlotSetup{.Port = 11, .Letters = "I000CE0"});
        SetSlot(2, SlotSetup{.Port = 12, .Letters = row.failingLetters});
        SetSlot(3, SlotSetup{.Port = 13, .Letters = "000S000"});
        // Port 12 is told to fail on every row, so slot 2's device never opens.
        qx::test::MemorySerial(12).FailOpen(true);
        JobClassConfig config = MakeConfig(JobMainForm::Advance, 3);
        config.UsesDevices = true;
        config.StandAlonePadException = row.padException;
        {
            TestJob job(m_owner.GetSafeHwnd(), config);
            HandOver(job);
            m_owner.m_results.clear();
            job.PostMessage(WM_DLG_JOB_START, 0, 0);
            ASSERT_TRUE(PumpUntilResultOrStep(job));
            if (row.starts) {
                EXPECT_EQ(job.m_stepsRun, std::vector<int>{1});
                EXPECT_TRUE(qx::test::MemorySerial(11).IsOpen());
                EXPECT_TRUE(qx::test::MemorySerial(13).IsOpen());
                // The skipped pad gets no serial object.
                EXPECT_EQ(job.Serial(2), nullptr);
                // the end closes what the start opened
                job.PostMessage(WM_DLG_JOB_END, 1, 0);
                ASSERT_TRUE(qx::test::PumpUntil([&] { return !m_owner.m_results.empty(); }));
                EXPECT_FALSE(qx::test::MemorySerial(11).IsOpen());
                EXPECT_FALSE(qx::test::MemorySerial(13).IsOpen());
            } else {
                EXPECT_TRUE(job.m_stepsRun.empty());
                ASSERT_EQ(m_owner.m_results.size(), 1u);
                EXPECT_EQ(std::string(m_response, 69), Record("8300", "TEST PORT"));
                // slot 3 is never tried after slot 2 failed
                EXPECT_FALSE(qx::test::MemorySerial(13).IsOpen());
            }
        }
        EXPECT_FALSE(qx::test::MemorySerial(11).IsOpen());
    }
}

// With FailEndState 2, a report in state 2 ends the job with the failure record whatever w and l
// say. The second identical post must change nothing: one result, state 4, no step.
TEST_F(JobMachineTest, ReportInTheFailEndStateEndsTheJobOnce)
{
    struct Row
    {
        const char* name;
        int w, l;
    };
    // without the rule the first would run step 2 again, and the second step 3
    const Row rows[] = {{"NamesItsOwnStep", 2, 1}, {"Advance", 6, 1}, {"Failure", 2, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JobClassConfig config = MakeConfig(JobMainForm::Advance, 3);
        config.FailEndState = 2;
        TestJob job(m_owner.GetSafeHwnd(), config);
        HandOver(job);
        job.SetState(2);
        job.SetError(7777, "STEP RECORD");
        m_owner.m_results.clear();
        job.PostMessage(WM_DLG_MAIN_PROCESS, static_cast<WPARAM>(row.w), row.l);
        job.PostMessage(WM_DLG_MAIN_PROCESS, static_cast<WPARAM>(row.w), row.l);
        ASSERT_TRUE(PumpUntilResultOrStep(job));
        qx::test::PumpFor(50);
        EXPECT_TRUE(job.m_stepsRun.empty());
        EXPECT_EQ(job.State(), 4);
        ASSERT_EQ(m_owner.m_results.size(), 1u);
        EXPECT_EQ(m_owner.m_results[0].Ok, 0);
        EXPECT_EQ(std::string(m_response, 69), Record("7777", "STEP RECORD"));
    }
}

// Each row uses its own port numbers, so the Opens() counts of 1 are not raised by the other row.
TEST_F(JobMachineTest, CountingPortOpenTriesEverySlot)
{
    qx::test::UseMemorySerialPorts();
    struct Row
    {
        const char* name;
        int firstPort;            // slots 1, 2, 3 on this port and the next two; the middle one fails
        const char* outerLetters; // slots 1 and 3
        int counted;
    };
    const Row rows[] = {
        {"FailingMiddleSlotDoesNotStopTheOthers", 41, "00Q0000", 2},
        {"OpenedWithoutTheLetterDoesNotCount", 51, "I000CE0", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetSlot(1, SlotSetup{.Port = row.firstPort, .Letters = row.outerLetters});
        SetSlot(2, SlotSetup{.Port = row.firstPort + 1, .Letters = "00Q0000"});
        SetSlot(3, SlotSetup{.Port = row.firstPort + 2, .Letters = row.outerLetters});
        qx::test::MemorySerial(row.firstPort + 1).FailOpen(true);
        JobClassConfig config = MakeConfig(JobMainForm::Advance, 3);
        config.UsesDevices = true;
        // Only devices with the QR letter count. Row one has Q in slots 1 and 3 while slot 2
        // fails, giving 2. Row two's "I000CE0" has no Q, giving 0, and the start fails with 8300.
        config.PortCounts = [](const DeviceInfo& d) { return d.HasQr != 0; };
        TestJob job(m_owner.GetSafeHwnd(), config);
        HandOver(job);
        m_owner.m_results.clear();
        job.PostMessage(WM_DLG_JOB_START, 0, 0);
        ASSERT_TRUE(PumpUntilResultOrStep(job));
        EXPECT_EQ(job.m_counted, row.counted);
        EXPECT_EQ(qx::test::MemorySerial(row.firstPort).Opens(), 1);
        EXPECT_EQ(qx::test::MemorySerial(row.firstPort + 2).Opens(), 1);
        EXPECT_EQ(job.Serial(2), nullptr);
        if (row.counted > 0) {
            EXPECT_EQ(job.m_stepsRun, std::vector<int>{1});
        } else {
            EXPECT_TRUE(job.m_stepsRun.empty());
            ASSERT_EQ(m_owner.m_results.size(), 1u);
            EXPECT_EQ(std::string(m_response, 69), Record("8300", "TEST PORT"));
            // the end closes the ports that opened without counting
            EXPECT_FALSE(qx::test::MemorySerial(row.firstPort).IsOpen());
        }
    }
}

TEST_F(JobMachineTest, HeadTakesAFixedUniqueNumberWithoutDrawingOne)
{
    struct Row
    {
        const char* name;
        const char* fixed;
        const char* written;
        DWORD counterAfter;
    };
    const Row rows[] = {
        {"Fixed", "JOBNUMBER-01", "JOBNUMBER-01", 123},
        {"UnsetDrawsANewOne", nullptr, "QXTEST000123", 124},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Resets the counter for each row, so the unset row draws QXTEST000123 and leaves 124.
        GFSetTransUniqueState("QXTEST", 123);
        char telegram[kHeadLen];
        std::memset(telegram, ' ', sizeof telegram);
        MsgHeadSource head;
        head.Code = "8046";
        head.TerminalId = "TID0000001";
        head.UniqueNo = row.fixed;
        // Code, terminal id and unique number take 4 + 10 + 12 bytes, so the checked prefix ends
        // one byte into the version field.
        WriteMsgCommonHead(telegram, head);
        // the neighbours of the field stay as they were: terminal id before, blank version after
        EXPECT_EQ(std::string(telegram, kHeadSwVersion + 1), std::string("8046TID0000001") + row.written + " ");
        EXPECT_EQ(GFGetTransUniqueCounter(), row.counterAfter);
    }
}

// The same job object runs twice. Each run's start opens port 31 and its end closes it again, so
// the port is opened twice.
TEST_F(JobMachineTest, ReusedJobOpensThePortsTheLastEndClosed)
{
    qx::test::UseMemorySerialPorts();
    SetSlot(1, SlotSetup{.Port = 31, .Letters = "I000CE0"});
    JobClassConfig config = MakeConfig(JobMainForm::Advance, 3);
    config.UsesDevices = true;
    TestJob job(m_owner.GetSafeHwnd(), config);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        job.InitVar();
        HandOver(job);
        m_owner.m_results.clear();
        job.m_stepsRun.clear();
        job.PostMessage(WM_DLG_JOB_START, 0, 0);
        ASSERT_TRUE(PumpUntilResultOrStep(job));
        EXPECT_EQ(job.m_stepsRun, std::vector<int>{1});
        EXPECT_TRUE(qx::test::MemorySerial(31).IsOpen());
        job.PostMessage(WM_DLG_JOB_END, 1, 0);
        ASSERT_TRUE(qx::test::PumpUntil([&] { return !m_owner.m_results.empty(); }));
        EXPECT_FALSE(qx::test::MemorySerial(31).IsOpen());
    }
    EXPECT_EQ(qx::test::MemorySerial(31).Opens(), 2);
}

// Slot 1 has C, so it is the certified slot. Slot 2 has MainPad set. Slot 3's "00QS00K" makes it
// both the QR pad and the kiosk reader. FindFirstSlotKiosk reads slot 1 only while it is
// configured, and slot 1 has no K.
TEST_F(JobMachineTest, SlotHelpersFindTheirDevices)
{
    SetSlot(1, SlotSetup{.Port = 1, .Letters = "I000CE0"});
    SetSlot(2, SlotSetup{.Port = 2, .MainPad = 1, .Letters = "0000000"});
    SetSlot(3, SlotSetup{.Port = 3, .Letters = "00QS00K"});
    EXPECT_EQ(CJobBase::FindCertifiedSlot(), 1);
    EXPECT_EQ(CJobBase::FindMainPadSlot(), 2);
    EXPECT_EQ(CJobBase::FindQrPadSlot(), 3);
    EXPECT_EQ(CJobBase::FindKioskReaderSlot(), 3);
    // only the first configured slot counts for the device-function job
    EXPECT_EQ(CJobBase::FindFirstSlotKiosk(), 0);
    // Once slot 1 is emptied, slot 2 becomes the first configured slot, and its K is found. No
    // slot has C any longer.
    SetSlot(1, SlotSetup{});
    SetSlot(2, SlotSetup{.Port = 2, .Letters = "000000K"});
    EXPECT_EQ(CJobBase::FindFirstSlotKiosk(), 2);
    EXPECT_EQ(CJobBase::FindCertifiedSlot(), 0);

    // An empty slot gives 0 and leaves the dashes in the field untouched.
    char field[10];
    std::memset(field, '-', sizeof field);
    EXPECT_EQ(CJobBase::GetSlotSwVersion(1, field), 0);
    EXPECT_EQ(std::string(field, 10), "----------");
}

TEST_F(JobMachineTest, SetSerialCapabilityMarksMissingInterfaces)
{
    qx::test::UseMemorySerialPorts();
    SetSlot(1, SlotSetup{.Port = 21, .Letters = "I000CE0"});
    SetSlot(2, SlotSetup{.Port = 22, .Letters = "000S000"});
    JobClassConfig config = MakeConfig(JobMainForm::Advance, 3);
    config.UsesDevices = true;
    TestJob job(m_owner.GetSafeHwnd(), config);
    HandOver(job);
    // Opens the ports of slots 1 and 2 on memory ports 21 and 22; the start's port check expects
    // 1.
    ASSERT_EQ(job.DevicePortOpen(), 1);

    EXPECT_EQ(job.SetSerialCapability(1), job.Serial(1));
    EXPECT_EQ(std::string(job.Serial(1)->m_szReadMode, 8), " NQ     ");
    // a device with none of the three reads nothing: all marked, no object
    EXPECT_EQ(job.SetSerialCapability(2), nullptr);
    EXPECT_EQ(std::string(job.Serial(2)->m_szReadMode, 8), "INQ     ");
    // Slot 3 is empty, so there is no object.
    EXPECT_EQ(job.SetSerialCapability(3), nullptr);
}

} // namespace
