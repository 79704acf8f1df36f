// The dialogs the tray opens (settings, integrity check, key exchange, shop information, standalone
// payment, POS opening, firmware update, approval result), run through one seam: main() registers
// the real dialogs, tests register stubs, and the core does not depend on the dialog classes.
#pragma once

#include <functional>

class QWidget;

enum class OperatorDialog {
    Config,         // settings
    Integrity,      // integrity check and history
    KeyChange,      // key exchange of the certified readers
    ShopInfo,       // shop information
    SoloPayment,    // standalone payment (the request the operator keyed)
    Start,          // POS opening
    FirmwareUpdate, // reader firmware update
    AuthResult,     // approval result of a standalone payment
    Count
};

// What the caller hands to a dialog and takes back; each dialog reads only its own members.
struct OperatorDialogArgs
{
    // KeyChange: the request ("R", length 1).
    char* request = nullptr;
    int requestLen = 0;
    // KeyChange: receives the outcome as a 69-byte record (and a terminating zero): "0000" when every
    // listed reader finished its exchange, else the record of the first failure.
    // SoloPayment: the zeroed 2048-byte buffer that receives the keyed request telegram.
    char* answer = nullptr;
    // KeyChange: 1 when a POS request opened it (it closes itself after the last reader).
    int autoClose = 0;
    // AuthResult: the answer telegram and the request's amounts (9 digits each, no terminator
    // needed): transaction amount, VAT, service charge.
    const char* telegram = nullptr;
    int telegramLen = 0;
    const char* amounts[3] = {nullptr, nullptr, nullptr};
};

// A dialog's modal run: its modal result (IDOK, IDCANCEL, 0, ...).
using OperatorDialogRunner = std::function<int(QWidget* parent, OperatorDialogArgs& args)>;

// What RunOperatorDialog returns for a dialog nobody registered.
inline constexpr int kDialogUnavailable = -2;

// Registers (or, with an empty runner, removes) the dialog of a kind.
void SetOperatorDialog(OperatorDialog which, OperatorDialogRunner runner);
bool HasOperatorDialog(OperatorDialog which);
// Runs it modally and returns its result, or kDialogUnavailable.
int RunOperatorDialog(OperatorDialog which, QWidget* parent, OperatorDialogArgs& args);
void ClearOperatorDialogs();
