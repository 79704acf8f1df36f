// The POS window of the main-window tests: counts the answer notices and keeps the command block
// as it was at each.
#pragma once

#include "platform/Window.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/Messages.h"

#include <string>
#include <vector>

class PosWindow : public CWnd
{
public:
    explicit PosWindow(const char* block) : m_block(block)
    {
        MapMessage(WM_VELABROKER_MSG_RES, [this](WPARAM, LPARAM) {
            notices.emplace_back(m_block, kCommandBlockSize);
            return 1;
        });
    }
    std::vector<std::string> notices;

private:
    const char* m_block;
};
