#include "tools/sim/PadCommand.h"

#include "tools/sim/DeviceSim.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace qx::sim {

const char* const kPadUsage = R"(usage: qxsim pad --com N [--devices DIR] [--pin D] [--kek HEX] [--text D]
                 [--print X] [--select NN] [--score NN] [--currency XXX] [--delay MS]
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
  --fault NAME:FAULT  misbehave on every request NAME (init, pin, text, display, score, print,
                      select, currency, eot, other); FAULT is one of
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
  --record FILE       one line per received frame: "+SECONDS HEX..." (seconds since the first),
                      " junk" after bytes that came before an STX, " bad-lrc" after a bad frame
)";

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "qxsim pad: %s\n", problem.c_str());
    std::fputs(kPadUsage, stderr);
    return kExitUsage;
}

struct FaultWord
{
    const char* word;
    DeviceReply reply;
};

const FaultWord kFaultWords[] = {
    {"silence", {.fault = DeviceFault::Silence}},
    {"nak", {.fault = DeviceFault::Nak}},
    {"esc", {.fault = DeviceFault::Esc}},
    {"eot", {.fault = DeviceFault::Eot}},
    {"ackonly", {.fault = DeviceFault::AckOnly}},
    {"badlrc", {.fault = DeviceFault::BadLrc}},
    {"junk", {.fault = DeviceFault::JunkBeforeStx}},
    {"split", {.fault = DeviceFault::Split}},
    {"merged", {.fault = DeviceFault::Merged}},
    {"deverror", {.fault = DeviceFault::DeviceError, .errorMessage = "SIMULATED DEVICE ERROR"}},
    {"ackfirst", {.ackFirst = true}},
    {"wrongkind", {.fault = DeviceFault::Own, .own = "wrongkind"}},
    {"badcount", {.fault = DeviceFault::Own, .own = "badcount"}},
    {"badcount=00", {.fault = DeviceFault::Own, .own = "badcount=00"}},
    {"badcount=50", {.fault = DeviceFault::Own, .own = "badcount=50"}},
    {"badcount=over", {.fault = DeviceFault::Own, .own = "badcount=over"}},
    {"short", {.fault = DeviceFault::Own, .own = "short"}},
};

constexpr const char* kRequestNames[] = {"init",  "pin",    "text",     "display", "score",
                                         "print", "select", "currency", "eot",     "other"};

// "NAME:FAULT" into a request name and its reply; false when either is unknown.
bool ParseFault(const std::string& arg, std::string& name, DeviceReply& reply)
{
    const auto colon = arg.find(':');
    if (colon == std::string::npos)
        return false;
    name = arg.substr(0, colon);
    const std::string word = arg.substr(colon + 1);
    bool known = false;
    for (const char* n : kRequestNames)
        known = known || name == n;
    if (!known)
        return false;
    for (const FaultWord& f : kFaultWords) {
        if (word == f.word) {
            reply = f.reply;
            return true;
        }
    }
    return false;
}

bool Digits(const std::string& text, size_t min, size_t max)
{
    return text.size() >= min && text.size() <= max && text.find_first_not_of("0123456789") == std::string::npos;
}

bool Hex16(const std::string& text)
{
    return text.size() == 16 && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// Printable ASCII of exactly `width` characters.
bool Printable(const std::string& text, size_t width)
{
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
    int com = 0;
    std::string devices;
    std::string recordPath;
    PadProfile settings;
    std::vector<std::pair<std::string, DeviceReply>> faults;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (opt == "--help" || opt == "-h") {
            std::fputs(kPadUsage, stdout);
            return kExitOk;
        }
        if (i + 1 >= args.size())
            return Usage("unknown option or missing value: " + opt);
        const std::string& value = args[++i];
        if (opt == "--com") {
            if (!Digits(value, 1, 3) || std::stoi(value) < 1 || std::stoi(value) > 256)
                return Usage("bad COM number: " + value);
            com = std::stoi(value);
        } else if (opt == "--devices") {
            devices = value;
        } else if (opt == "--record") {
            recordPath = value;
        } else if (opt == "--pin") {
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
            if (!Digits(value, 1, 7) || std::stoi(value) > 3600000)
                return Usage("expected milliseconds, 0 to 3600000: " + value);
            settings.customerDelayMs = std::stoi(value);
        } else if (opt == "--fault") {
            std::string name;
            DeviceReply reply;
            if (!ParseFault(value, name, reply))
                return Usage("expected NAME:FAULT with a known request name and fault: " + value);
            faults.emplace_back(name, reply);
        } else {
            return Usage("unknown option: " + opt);
        }
    }
    if (com == 0)
        return Usage("--com is required");

    // the simulator's threads inherit the mask, so only sigwait below sees the signals
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DeviceSim sim(std::make_unique<PadProfile>(settings));
    for (const auto& [name, reply] : faults)
        sim.SetReply(name, reply);
    if (!sim.Start(com, devices)) {
        std::fprintf(stderr, "qxsim pad: cannot serve COM%d\n", com);
        return kExitFailure;
    }
    std::printf("READY COM%d %s\n", com, sim.DevicePath().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    sim.Stop();

    const std::string text = FormatHostFrames(sim.Received());
    std::FILE* out = stdout;
    if (!recordPath.empty()) {
        out = std::fopen(recordPath.c_str(), "we");
        if (!out) {
            std::fprintf(stderr, "qxsim pad: cannot write %s\n", recordPath.c_str());
            return kExitFailure;
        }
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
    return written && closed ? kExitOk : kExitFailure;
}

} // namespace qx::sim
