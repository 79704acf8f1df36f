// The contract between an owner (the main window, or an operator dialog) and a hidden job window:
// the members the owner hands over before it posts WM_DLG_JOB_START, and the answer length it reads
// when the job's result message arrives. Job classes derive from it; the main window creates them
// through the job factory, so the core does not depend on the job classes themselves.
#pragma once

#include "platform/Window.h"

#include <functional>
#include <memory>

// Size of every answer buffer an owner hands to a job; a job never writes more into it.
inline constexpr int kJobAnswerSize = 2048;

// Result message origins of the device-function and start-up jobs.
inline constexpr int kJobOriginInternal = 1; // WM_JOB_CLASS_INTERNAL_RES
inline constexpr int kJobOriginAblity = 2;   // WM_JOB_CLASS_ABLITY_RES
inline constexpr int kJobOriginAuth = 3;     // WM_DLG_CLASS_AUTH_RES

class CJobWnd : public CWnd
{
public:
    explicit CJobWnd(HWND owner) : m_hOwner(owner) {}

    // The job reset, called by the owner after construction and before it sets the members below:
    // clears the handed-over pointers and lengths, the state and the work buffers. Each class says
    // which of its extras survive (CAuthEtcCls keeps its kind).
    virtual void InitVar() = 0;

    HWND m_hOwner;

    // Handed over by the owner.
    char* m_pReqMsg = nullptr; // the request telegram (owner's buffer)
    int m_nReqLen = 0;
    char* m_pResMsg = nullptr;         // the owner's kJobAnswerSize-byte answer buffer
    const char* m_pDeadline = nullptr; // 14 characters YYYYMMDDhhmmss; payment jobs only
    char* m_pEasyPayShare = nullptr;   // credit and integrated easy payment only
    int m_nKind = 0;                   // server-only, device-function and reader-check jobs
    int m_nOrigin = 0;                 // device-function and start-up jobs
    int m_nSlot = 0;                   // start-up jobs: the device slot to work on
    int m_nFromDialog = 0;             // server-only job run by the POS-opening dialog

    // Written by the job: the length of what it left in m_pResMsg (69 after a failure).
    int m_nResLen = 0;
};

// The job-window classes the main window holds, in the order of its members.
enum class JobClass {
    AblityKeyChange,
    AblityMsrCheck,
    AuthCashChip,
    AuthCash,
    AuthCredit,
    AuthEtc,
    AuthMember,
    AuthPoint,
    AuthUPayQR,
    AuthZeroPay,
    AuthKakaoPay,
    AuthAlipay,
    AuthWeChat,
    AuthSSGPay,
    AuthBLCheck,
    AuthLPay,
    AuthPayPro,
    TotalEasyPay,
    AuthCreditKiosk,
    AblityAuth,
    Count
};

// Makes the job window of a class for an owner, or nullptr when the class is not available.
using JobFactory = std::function<std::unique_ptr<CJobWnd>(JobClass jobClass, HWND owner)>;

// The process-wide factory: main() installs the real one, tests install stubs.
void SetJobFactory(JobFactory factory);
// nullptr when no factory is installed or it has no such class.
std::unique_ptr<CJobWnd> CreateJobWindow(JobClass jobClass, HWND owner);
