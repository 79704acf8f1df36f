/*
 * Maps each JobClass value to the constructor of its job-window class and installs that mapping
 * through SetJobFactory. The factory is a lambda that captures nothing, so it holds no state. Each
 * call builds a new window object, owned by the returned unique_ptr, and passes the owner handle
 * to the job's constructor unchanged. Adding a job class takes one enum value, one case here and
 * the include of its header.
 */
#include "relay/jobs/JobRegistry.h"

#include "relay/jobs/AblityAuth.h"
#include "relay/jobs/AblityKeyChange.h"
#include "relay/jobs/AblityMsrCheck.h"
#include "relay/jobs/AuthBLCheck.h"
#include "relay/jobs/AuthCashChipCls.h"
#include "relay/jobs/AuthCashCls.h"
#include "relay/jobs/AuthCreditCls.h"
#include "relay/jobs/AuthCreditKioskCls.h"
#include "relay/jobs/AuthEtcCls.h"
#include "relay/jobs/AuthKakaoPayCls.h"
#include "relay/jobs/AuthLPayCls.h"
#include "relay/jobs/AuthPointCls.h"
#include "relay/jobs/AuthQrPay.h"
#include "relay/jobs/AuthSSGPayCls.h"
#include "relay/jobs/AuthUPayQRCls.h"
#include "relay/jobs/AuthZeroPayCls.h"
#include "relay/jobs/TotalEasyPay.h"

void RegisterJobClasses()
{
    // Every case constructs its class with the same single argument, the owner window, and the
    // result is returned as a pointer to the common CJobWnd base.
    SetJobFactory([](JobClass jobClass, HWND owner) -> std::unique_ptr<CJobWnd> {
        switch (jobClass) {
        case JobClass::AblityAuth:
            return std::make_unique<CAblityAuth>(owner);
        case JobClass::AblityKeyChange:
            return std::make_unique<CAblityKeyChange>(owner);
        case JobClass::AblityMsrCheck:
            return std::make_unique<CAblityMsrCheck>(owner);
        case JobClass::AuthBLCheck:
            return std::make_unique<CAuthBLCheck>(owner);
        case JobClass::AuthCashChip:
            return std::make_unique<CAuthCashChipCls>(owner);
        case JobClass::AuthCredit:
            return std::make_unique<CAuthCreditCls>(owner);
        case JobClass::AuthCreditKiosk:
            return std::make_unique<CAuthCreditKioskCls>(owner);
        case JobClass::AuthCash:
            return std::make_unique<CAuthCashCls>(owner);
        case JobClass::AuthMember:
            return std::make_unique<CAuthMemberCls>(owner);
        case JobClass::AuthPoint:
            return std::make_unique<CAuthPointCls>(owner);
        case JobClass::AuthEtc:
            return std::make_unique<CAuthEtcCls>(owner);
        case JobClass::AuthAlipay:
            return std::make_unique<CAuthAlipayCls>(owner);
        case JobClass::AuthPayPro:
            return std::make_unique<CAuthPayProCls>(owner);
        case JobClass::AuthWeChat:
            return std::make_unique<CAuthWeChatCls>(owner);
        case JobClass::AuthUPayQR:
            return std::make_unique<CAuthUPayQRCls>(owner);
        case JobClass::AuthKakaoPay:
            return std::make_unique<CAuthKakaoPayCls>(owner);
        case JobClass::AuthZeroPay:
            return std::make_unique<CAuthZeroPayCls>(owner);
        case JobClass::AuthLPay:
            return std::make_unique<CAuthLPayCls>(owner);
        case JobClass::AuthSSGPay:
            return std::make_unique<CAuthSSGPayCls>(owner);
        case JobClass::TotalEasyPay:
            return std::make_unique<CTotalEasyPay>(owner);
        // A JobClass value with no case here creates no window, so the caller of the factory
        // receives nullptr for it.
        default:
            return nullptr;
        }
    });
}
