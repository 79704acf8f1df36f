// A window that counts every message it gets and, when asked, empties the port's ring on each
// notice as a device dialog does.
#pragma once

#include "platform/Window.h"
#include "relay/core/SerialProc.h"
#include "tests/fixtures/Pump.h"

#include <string>

namespace qx::test {

class NotifyWindow : public CWnd
{
public:
    explicit NotifyWindow(CQueue* drain = nullptr) : m_drain(drain) {}

    int notices = 0;   // messages of any number
    std::string taken; // bytes taken out of the ring on the notices

    void Attach(CSerialProc& proc, UINT msg)
    {
        proc.m_uNotifyMsg = msg;
        proc.m_hNotifyWnd = GetSafeHwnd();
    }

protected:
    LRESULT WindowProc(UINT, WPARAM, LPARAM) override
    {
        ++notices;
        BYTE b = 0;
        while (m_drain && m_drain->Take(b))
            taken += static_cast<char>(b);
        return 0;
    }

private:
    CQueue* m_drain;
};

// The ring's bytes, oldest first, taken out.
inline std::string TakeAll(CQueue& q)
{
    std::string s;
    BYTE b = 0;
    while (q.Take(b))
        s += static_cast<char>(b);
    return s;
}

} // namespace qx::test
