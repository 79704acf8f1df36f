/*
 * Turns the words after "pad" into a PadProfile and serves it. ParseDeviceOptions walks the
 * arguments, the lambda take checks and stores each pad setting, and any refusal comes back as an
 * exit status before anything is opened. Only after a clean parse are the stop signals blocked and
 * a DeviceSim built from a copy of the settings, which ServeUntilSignal runs until SIGTERM or
 * SIGINT. The fault words and request names given to the parser decide which --fault NAME:FAULT
 * pairs are accepted.
 */
#include "tools/sim/PadCommand.h"

#include "tools/sim/DeviceCommand.h"

#include <cstdio>

namespace qx::sim {

// Every rejected value prints this text through Usage; its option list is kept in step with take
// and with the request names and fault words below.
const char* const kPadUsage = R"(usage: qxsim pad --com N [--devices DIR] [--pin D] [--kek HEX] [--text D]
                 [--print X] [--select NN] [--score NN] [--currency XXX] [--delay MS]
                 [--sign-pace MS] [--sign-wait yes|no] [--sign-product TEXT] [--transfer-delay MS]
                 [--fault NAME:FAULT]... [--record FILE]

Sign-pad simulator on a pseudo-terminal (raw), linked as DIR/COM<N>. Prints
"READY COM<N> <terminal path>" when serving and answers the host's device frames until SIGTERM or
SIGINT; then writes every frame the host sent to the record file, or to stdout without one.
The pad ACKs the initialisation only (never a request, never the EOT) and answers each request
with its B-frame once the customer is done; a frame from the host before then resets the pad,
while the same request sent again goes on with it.

  --com N             the COM number of the link, 1 to 256
  --devices DIR       the devices folder, created when missing (default $QX_DEVICES)
  --pin D             the PIN the customer keys, 4 to 12 digits (default 1234): B4 carries its
                      length, "01" and its ISO 9564-1 format-0 block with the A4 card number,
                      DES-encrypted under the working key that A4's key text decrypts to
  --kek HEX           the pad's key-encryption key, 16 hex digits (default the test key material's)
  --text D            the plain number of B3, 1 to 49 digits (default 123456)
  --print X           the receipt choice of B8, one character (default Y)
  --select NN         the item chosen in B9, two digits (default 01)
  --score NN          the score of B6, two digits (default 05)
  --currency XXX      the currency of BA, three characters (default KRW)
  --delay MS          how long the customer takes over each request (default 300)
  --sign-pace MS      the signature request A1 is answered with one stroke of short point frames
                      (B1) and the transfer wait: in one write (0, the default) or each frame its
                      own write MS apart
  --sign-wait yes|no  the transfer wait EA EA after the stroke (default yes; no: the host's
                      confirm asks for the signature)
  --sign-product TEXT the 16-byte product field of the signature answer B2
  --transfer-delay MS how long the pad takes to answer the transfer request A2 (default 0)
  --fault NAME:FAULT  misbehave on every request NAME (init, pin, text, display, score, print,
                      select, currency, sign, transfer, eot, other); FAULT is one of
                        silence    no answer
                        nak        NAK only
                        esc        ESC only
                        eot        EOT only
                        ackonly    ACK, then nothing
                        badlrc     the answer with its check byte inverted
                        junk       bytes before the answer's STX
                        split      the answer byte by byte, each its own write
                        merged     ACK and the answer in one write
                        deverror   the device error frame, code "E1"
                        ackfirst   ACK at once, the answer when the customer is done
                        wrongkind  the message-display answer B5, whatever was asked
                        badcount   a B3 whose count reads 50; badcount=00, badcount=50, or
                                   badcount=over (one more than the characters it carries)
                        short      a B4 of 10 data bytes
                        longsign   a B2 whose length is one more than the data it carries
  --record FILE       one line per received frame: "+SECONDS HEX..." (seconds since the first),
                      " junk" after bytes that came before an STX, " bad-lrc" after a bad frame
)";

namespace {

// All rejected values end here, so each one leaves the command with the same usage exit status and
// the same help text.
int Usage(const std::string& problem)
{
    return UsageError("pad", kPadUsage, problem);
}

// The pad's own misanswers and its ACK-first reply, after the faults every device knows.
const std::vector<FaultWord>& PadFaultWords()
{
    // Built once on the first call and shared afterwards. The common words come first, then
    // ackfirst, then one Own entry per word whose own text is the word itself, so badcount=00 and
    // badcount=over reach the profile as different texts.
    static const std::vector<FaultWord> words = [] {
        std::vector<FaultWord> w = CommonFaultWords();
        w.push_back({"ackfirst", {.ackFirst = true}});
        for (const char* own :
             {"wrongkind", "badcount", "badcount=00", "badcount=50", "badcount=over", "short", "longsign"})
            w.push_back({own, {.fault = DeviceFault::Own, .own = own}});
        return w;
    }();
    return words;
}

// The request names allowed as NAME in --fault NAME:FAULT; they are the same twelve the usage text
// lists.
const std::vector<const char*> kRequestNames = {"init",   "pin",  "text",     "display",  "score", "print",
                                                "select", "sign", "transfer", "currency", "eot",   "other"};

// Length and characters are checked together; empty text passes only when min is 0, which no
// caller uses. The callers that follow it with std::stoi allow at most 7 digits, so the value is
// at most 9999999 and fits an int.
bool Digits(const std::string& text, size_t min, size_t max)
{
    return text.size() >= min && text.size() <= max && text.find_first_not_of("0123456789") == std::string::npos;
}

// Upper and lower case hex digits both pass; the key text is stored as given.
bool Hex16(const std::string& text)
{
    return text.size() == 16 && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// Printable ASCII of exactly `width` characters.
bool Printable(const std::string& text, size_t width)
{
    // Where char is signed, bytes from 0x80 up are negative and fail the first test, so any
    // non-ASCII byte is refused either way.
    if (text.size() != width)
        return false;
    for (char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

} // namespace

int RunPadCommand(const std::vector<std::string>& args)
{
    DeviceOptions options;
    PadProfile settings;
    // take receives the options the usage lists that it does not name itself, such as --com or
    // --fault, are not handled here. It returns nullopt to accept an option, or an exit status to
    // end the command.
    const auto take = [&](const std::string& opt, const std::string& value) -> std::optional<int> {
        if (opt == "--pin") {
            if (!Digits(value, 4, 12))
                return Usage("expected 4 to 12 digits: " + value);
            settings.pin = value;
        } else if (opt == "--kek") {
            if (!Hex16(value))
                return Usage("expected 16 hexadecimal digits: " + value);
            settings.kek = value;
        } else if (opt == "--text") {
            if (!Digits(value, 1, 49))
                return Usage("expected 1 to 49 digits: " + value);
            settings.text = value;
        } else if (opt == "--print") {
            if (!Printable(value, 1))
                return Usage("expected one character: " + value);
            settings.print = value;
        } else if (opt == "--select") {
            if (!Digits(value, 2, 2))
                return Usage("expected two digits: " + value);
            settings.select = value;
        } else if (opt == "--score") {
            if (!Digits(value, 2, 2))
                return Usage("expected two digits: " + value);
            settings.score = value;
        } else if (opt == "--currency") {
            if (!Printable(value, 3))
                return Usage("expected three characters: " + value);
            settings.currency = value;
        } else if (opt == "--delay") {
            // Digits comes first so std::stoi never sees non-digits or more than 7 digits; then
            // the range: "3600000" passes, "3600001" is refused, and "0300" gives 300.
            if (!Digits(value, 1, 7) || std::stoi(value) > 3600000)
                return Usage("expected milliseconds, 0 to 3600000: " + value);
            settings.customerDelayMs = std::stoi(value);
        } else if (opt == "--sign-pace" || opt == "--transfer-delay") {
            // One check serves both options; the conditional below picks which field receives the
            // value.
            if (!Digits(value, 1, 7) || std::stoi(value) > 3600000)
                return Usage("expected milliseconds, 0 to 3600000: " + value);
            (opt == "--sign-pace" ? settings.signPaceMs : settings.transferDelayMs) = std::stoi(value);
        } else if (opt == "--sign-wait") {
            if (value != "yes" && value != "no")
                return Usage("expected yes or no: " + value);
            // Only the two exact words pass, so "YES" is a usage error.
            settings.signTransferWait = value == "yes";
        } else if (opt == "--sign-product") {
            // Printable demands an exact width, so it is given the value's own length just to
            // check the characters; the 1 to 16 range is tested separately.
            if (value.empty() || value.size() > 16 || !Printable(value, value.size()))
                return Usage("expected 1 to 16 printable characters: " + value);
            settings.signProduct = value;
        } else {
            return Usage("unknown option: " + opt);
        }
        return std::nullopt;
    };
    // A filled status ends the command at once with that exit status; an empty one means every
    // option was accepted.
    if (const auto status = ParseDeviceOptions("pad", kPadUsage, args, kRequestNames, PadFaultWords(), options, take))
        return *status;

    // the simulator's threads inherit the mask, so only the wait for the stop sees the signals
    const sigset_t stopSignals = BlockStopSignals();
    // make_unique copies settings, so the simulator owns its own profile and later changes to
    // settings would not reach it.
    DeviceSim sim(std::make_unique<PadProfile>(settings));
    // The result is the command's exit status as the header describes it.
    return ServeUntilSignal("pad", sim, options, stopSignals);
}

} // namespace qx::sim
