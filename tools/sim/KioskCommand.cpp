/*
 * Runs the "kiosk" command. ParseDeviceOptions fills DeviceOptions using the kiosk request names
 * and fault words, while the local take callback handles --card and the three delays. A DeviceSim
 * is then built around a KioskProfile set up with that card and those delays, and it is served
 * until a stop signal. Delays are whole milliseconds up to one hour, or "never" stored as -1,
 * which the profile's checks treat as an action never scheduled. The signal mask is set before the
 * simulator is created so that its threads inherit it.
 */
#include "tools/sim/KioskCommand.h"

#include "tools/sim/DeviceCommand.h"
#include "tools/sim/KioskProfile.h"

#include <cstdio>
#include <memory>

namespace qx::sim {

const char* const kKioskUsage =
    R"(usage: qxsim kiosk --com N [--devices DIR]
                   [--card chip|chip-refused|fallback|swipe|pull|pull-nostripe|none]
                   [--insert-after MS] [--pull-after MS] [--take-after MS]
                   [--fault NAME:FAULT]... [--record FILE]

Kiosk card reader simulator on a pseudo-terminal (raw), linked as DIR/COM<N>. Prints
"READY COM<N> <terminal path>" when serving and answers the host's device frames until SIGTERM or
SIGINT; then writes every frame the host sent to the record file, or to stdout without one.
Every kiosk command (E1 "PD" S, R, E, M) gets one answer, "P" or "N" at frame byte 6 and the
slot's state in bytes 7-20; the card-data request (E0 04 01, E0 04 03) is answered at once; only
the initialisation is ACKed. The IC reader's frames are answered as by qxsim reader, its
information record carrying the IC, certified and kiosk letters.

  --com N             the COM number of the link, 1 to 256
  --devices DIR       the devices folder, created when missing (default $QX_DEVICES)
  --card KIND         the customer's card (default chip); KIND is one of
                        chip           inserted, powered after R, chip record (E0 04 04 with EMV
                                       data); stays in until released
                        chip-refused   inserted, R answered N; pulled out, the stripe read
                        fallback       inserted and powered; the card-data request answered
                                       E0 04 02 "F"; pulled out, E0 04 03 gives the stripe record
                        swipe          swiped through: stripe data, never inside
                        pull           a stripe card: inserted, pulled out when asked, stripe read
                        pull-nostripe  as pull, but out without stripe data
                        none           nobody comes: the slot stays empty
  --insert-after MS   the card goes in MS milliseconds after the first status request (default 0)
  --pull-after MS     the card is pulled out MS milliseconds after the customer is asked to: the
                      read-on answered, the power-on refused or the fallback answered (default 0)
  --take-after MS     the released card is taken MS milliseconds after the release (default 0)
                      Each action shows at the next status request; "never" for MS: not done.
  --fault NAME:FAULT  misbehave on every request NAME (status, poweron, release, readon, init,
                      info, integrity, keysign, keyipek, cardstart, cardadd, cardenc, msgenc,
                      emvafter, eot, other); FAULT is one of
                        silence    no answer
                        negative   a kiosk command answered N (other requests: no answer)
                        nak        NAK only
                        esc        ESC only
                        eot        EOT only
                        ackonly    ACK, then nothing
                        badlrc     the answer with its check byte inverted
                        junk       bytes before the answer's STX
                        split      the answer byte by byte, each its own write
                        merged     ACK and the answer in one write
                        deverror   the device error frame, code "E1"
  --record FILE       one line per received frame: "+SECONDS HEX..." (seconds since the first),
                      " junk" after bytes that came before an STX, " bad-lrc" after a bad frame
)";

namespace {

// One hour in milliseconds, the largest delay ParseDelay accepts.
constexpr int kMaxDelayMs = 3600000;

int Usage(const std::string& problem)
{
    return UsageError("kiosk", kKioskUsage, problem);
}

// The NAME words of --fault. "status", "poweron", "release", "readon" and "other" are the names
// KioskProfile::RequestName gives kiosk commands; the others name the reader's requests.
const std::vector<const char*> kRequestNames = {"status",    "poweron",  "release", "readon",    "init",    "info",
                                                "integrity", "keysign",  "keyipek", "cardstart", "cardadd", "cardenc",
                                                "msgenc",    "emvafter", "eot",     "other"};

// Maps each --card word to its KioskCard; "pull-nostripe" is the only kind whose stripe the
// profile treats as unreadable.
constexpr OptionWord<KioskCard> kCardWords[] = {
    {"chip", KioskCard::Chip},         {"chip-refused", KioskCard::ChipRefused},
    {"fallback", KioskCard::Fallback}, {"swipe", KioskCard::Swipe},
    {"pull", KioskCard::Pull},         {"pull-nostripe", KioskCard::PullNoStripe},
    {"none", KioskCard::None},
};

// Milliseconds, 0 to kMaxDelayMs, or "never" (-1).
bool ParseDelay(const std::string& text, int& value)
{
    // -1 fails every "delay >= 0" check in the profile, so the action is never scheduled.
    if (text == "never") {
        value = -1;
        return true;
    }
    // At most 7 digits keeps std::stoi in range. The value is stored before the bound check, so
    // "3600001" is written into the delay and false is returned, and the caller then stops with a
    // usage error.
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return value <= kMaxDelayMs;
}

} // namespace

int RunKioskCommand(const std::vector<std::string>& args)
{
    DeviceOptions options;
    // The defaults match the usage text: a chip card, and every action at once.
    KioskCard card = KioskCard::Chip;
    int insertAfterMs = 0;
    int pullAfterMs = 0;
    int takeAfterMs = 0;
    const auto take = [&](const std::string& opt, const std::string& value) -> std::optional<int> {
        if (opt == "--card") {
            if (!ParseWord(kCardWords, value, card))
                return Usage("unknown card: " + value);
        } else if (opt == "--insert-after" || opt == "--pull-after" || opt == "--take-after") {
            // One reference selects which of the three delays this option sets; a repeated option
            // overwrites the earlier value.
            int& delay = opt == "--insert-after" ? insertAfterMs : opt == "--pull-after" ? pullAfterMs : takeAfterMs;
            if (!ParseDelay(value, delay))
                return Usage("expected milliseconds, 0 to 3600000, or never: " + value);
        } else {
            return Usage("unknown option: " + opt);
        }
        return std::nullopt;
    };
    // Any status returned by the parser, whether usage, help or failure, ends the command before
    // the signal mask is touched.
    if (const auto status =
            ParseDeviceOptions("kiosk", kKioskUsage, args, kRequestNames, KioskFaultWords(), options, take))
        return *status;

    // the simulator's threads inherit the mask, so only the wait for the stop sees the signals
    const sigset_t stopSignals = BlockStopSignals();

    // DeviceSim owns the profile; Profile<KioskProfile>() returns a reference to it for setup
    // before serving.
    DeviceSim sim(std::make_unique<KioskProfile>());
    KioskProfile& profile = sim.Profile<KioskProfile>();
    // The delays are set before SetCard. SetCard resets the slot and pending times but leaves the
    // delay fields alone, and they are read only when an action is scheduled.
    profile.insertAfterMs = insertAfterMs;
    profile.pullAfterMs = pullAfterMs;
    profile.takeAfterMs = takeAfterMs;
    profile.SetCard(card);
    // The exit status is whatever serving returns after the stop signal.
    return ServeUntilSignal("kiosk", sim, options, stopSignals);
}

} // namespace qx::sim
