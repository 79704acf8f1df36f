#include "relay/operator/AuthResultDlg.h"

#include "relay/core/OperatorDialogs.h"
#include "relay/core/CommonFn.h"

#include <cstdlib>

std::string FormatAmountText(const std::string& text)
{
    std::string number;
    for (char c : text)
        if (c != ',')
            number += c;
    if (number.empty())
        return {};
    char out[64];
    GFFormatAmount(out, sizeof out, std::strtod(number.c_str(), nullptr));
    std::string formatted(out);
    // the formatter ends the whole number with "."
    if (!formatted.empty())
        formatted.pop_back();
    return formatted;
}

int RunAuthResultDialog(QWidget*, OperatorDialogArgs&)
{
    return kDialogUnavailable;
}
