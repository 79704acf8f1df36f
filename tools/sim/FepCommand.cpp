#include "tools/sim/FepCommand.h"

#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceCommand.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace qx::sim {

// The offsets and sizes listed here are not checked or used in this file; only the option syntax
// described below is enforced here.
const char* const kFepUsage = R"(usage: qxsim fep [--port N] [--answer CODE=FILE]... [--reply CODE=XXXX[,XXXX...]]...
                 [--emv CODE=off|DATA]... [--fault CODE=FAULT[,FAULT...]]...
                 [--field CODE:OFFSET=TEXT]... [--record FILE]

Approval-server simulator on 127.0.0.1 (port 0: a free port). Prints "listening 127.0.0.1:PORT"
as its first line and answers one framed request per connection until SIGTERM or SIGINT.

  --answer CODE=FILE   answer telegram for requests with this 4-character code: the raw bytes of
                       FILE (without frame); otherwise built from the request: its first 26 bytes,
                       blanks, "0000" at 96, a 36-character message at 100, then by code
                         1010-1012, 1050-1052, 1060  credit answer, 1115 bytes: EMV_FCDO "Y" at
                                                     202, a card number in TRACK2DATA at 526, the
                                                     issuer data with its 4-digit length at 714
                         8072                        opening answer, 726 bytes: POSNATURALNO at 136
                         8071                        shop information, 557 bytes
                         8060, 8061                  key material up to 792 or 396 bytes
                         8046-8049                   Alipay answer, 945 bytes
                         8066-8069                   PayPro answer, 818 bytes
                         8056-8059                   WeChat Pay answer, the 136-byte head
                         8040-8043                   KakaoPay answer, 940 bytes: PAYMENTTYPE "M" at
                                                     136, VANUNIQUENO at 137 (a completion's: its
                                                     reference), CARDNUM 100 at 221, TRID 16 at
                                                     321, CARDPREFIX 8 at 337
                         8050, 8051, 8053            ZeroPay answer, 643 bytes
                         8035                        SSGPay query answer, 345 bytes: the means
                                                     "M" at 160, PAYINFO 40 at 161
                         8030, 8031                  SSGPay answer, 456 bytes: approval number,
                                                     date and receipt number at 100 to 138,
                                                     PAYKIND at 160 (the request's)
                         8036                        SSGPay confirmation answer, 353 bytes
                         any other (1090-1092 too)   blanks, 200 bytes
                       each ending with CR
  --reply CODE=XXXX[,XXXX...]
                       the 4 characters written at position 96 of that code's answer; with a
                       list, the n-th request of the code takes the n-th entry and the last
                       repeats ("-": the answer as built, e.g. --reply 8046=UPAY,UPAY,-)
  --emv CODE=off|DATA  that credit code's answer without EMV data (EMV_FCDO "N", EMV_REPLY blank),
                       or with DATA (up to 396 characters) as its issuer data
  --fault CODE=FAULT[,FAULT...]
                       misbehave for that code, a list taken as in --reply ("-": answer
                       normally; e.g. --fault 8046=close,-); FAULT is one of
                         silence        never answer, keep the connection open
                         partial[:N]    send the first N bytes of the answer (default 4), then nothing
                         pause[:MS]     send 4 bytes, pause MS milliseconds (default 5000), send the rest
                         badlength[:L]  length field L (4 characters; default the true length + 1)
                         close          close without answering
                         junk           bytes before the answer's STX
  --field CODE:OFFSET=TEXT
                       TEXT written at OFFSET (0-based) of every answer to that code, over the
                       answer as built or scripted; the answer keeps its length (e.g. --field
                       8040:136=C for a card payment)
  --record FILE        append one line per request, fields separated by a TAB:
                         CONNECTION ok - TELEGRAM        for a well-formed frame
                         CONNECTION bad REASON FRAME     otherwise
                       control bytes and "\" are written as \xNN, other bytes as received
)";

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

// Its result is the exit status RunFepCommand returns for a bad command line.
int Usage(const std::string& problem)
{
    return UsageError("fep", kFepUsage, problem);
}

// Makes received bytes printable for one record line. Each control byte (below 0x20, or 0x7f) and
// the backslash become "\xNN" in lowercase hex, so a CR turns into "\x0d" and "\" into "\x5c". A
// TAB inside a telegram therefore never looks like the record's field separator. Other bytes,
// including those above 0x7f, pass through unchanged.
std::string Escaped(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Splits "CODE=VALUE"; false when CODE is not 4 characters.
bool SplitCode(const std::string& arg, std::string& code, std::string& value)
{
    // The first "=" must sit at index 4. "8046=UPAY" gives code "8046" and value "UPAY", while
    // "80461=X" and a word with no "=" fail. The value may be empty or may itself contain "=".
    auto eq = arg.find('=');
    if (eq != 4)
        return false;
    code = arg.substr(0, 4);
    value = arg.substr(5);
    return true;
}

// Accepts only 1 to 9 decimal digits, so std::stoi never sees a sign or a space, and the largest
// value, 999999999, stays below the int maximum. "0" passes; "-1" and "1e3" fail.
bool ParseNumber(const std::string& text, int& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return true;
}

// Applies a FAULT word to the script; false when the word is unknown.
bool ApplyFault(const std::string& word, FepScript& script)
{
    // The word is cut at its first ":", so "partial:12" gives the name "partial" and the argument
    // "12". "partial:" has an empty argument, which ParseNumber refuses.
    std::string name = word.substr(0, word.find(':'));
    bool hasArg = word.find(':') != std::string::npos;
    std::string arg = hasArg ? word.substr(word.find(':') + 1) : "";
    // silence, close and junk take no argument, so "close:1" counts as an unknown word.
    if (name == "silence" && !hasArg) {
        script.fault = FepFault::Silence;
    } else if (name == "partial") {
        script.fault = FepFault::PartialFrame;
        // Without an argument, partialBytes keeps whatever the script already holds.
        if (hasArg && !ParseNumber(arg, script.partialBytes))
            return false;
    } else if (name == "pause") {
        script.fault = FepFault::LongPause;
        // The 5000 ms value is set first, so a bare "pause" resets any earlier value and
        // "pause:250" overrides it.
        script.pauseMs = 5000;
        if (hasArg && !ParseNumber(arg, script.pauseMs))
            return false;
    } else if (name == "badlength") {
        script.fault = FepFault::BadLength;
        // The argument must have exactly 4 characters and is stored as given.
        if (hasArg && arg.size() != 4)
            return false;
        script.lengthField = arg;
    } else if (name == "close" && !hasArg) {
        script.fault = FepFault::EarlyClose;
    } else if (name == "junk" && !hasArg) {
        script.fault = FepFault::JunkBeforeStx;
    } else {
        return false;
    }
    return true;
}

// Splits a comma-separated list; empty entries are kept, so the caller can refuse them.
std::vector<std::string> SplitList(const std::string& text)
{
    // Each comma starts a new entry: "close,-" gives {"close","-"} and "a,,b" gives {"a","","b"}.
    // When no comma is left, comma is npos and substr takes the rest of the text.
    std::vector<std::string> words;
    size_t from = 0;
    for (;;) {
        size_t comma = text.find(',', from);
        words.push_back(text.substr(from, comma - from));
        if (comma == std::string::npos)
            return words;
        from = comma + 1;
    }
}

// Splits "CODE:OFFSET=TEXT"; false when CODE is not 4 characters, OFFSET not a number or TEXT
// empty.
bool SplitField(const std::string& arg, std::string& code, int& offset, std::string& text)
{
    const auto eq = arg.find('=');
    // Requires ":" at index 4 and at least one character after the first "=". For "8040:136=C", eq
    // is 8, the offset text is the 3 characters from index 5 ("136") and the text is "C".
    if (arg.size() < 5 || arg[4] != ':' || eq == std::string::npos || eq + 1 >= arg.size())
        return false;
    code = arg.substr(0, 4);
    text = arg.substr(eq + 1);
    return ParseNumber(arg.substr(5, eq - 5), offset);
}

// What the command line says for one code: the script all its answers share (--answer, --emv)
// and the per-request lists of --reply and --fault.
struct CodeOptions
{
    // Holds --answer's body and --emv's settings; every request index starts from a copy of it.
    FepScript base;
    // Raw --reply entries, each 4 characters or "-", kept until RunFepCommand builds the sequence.
    std::vector<std::string> replies;
    // Raw --fault words, already validated during parsing and applied per request index later.
    std::vector<std::string> faults;
};

// The n-th entry of a list, the last repeating; "-" when the list is empty.
const std::string& Nth(const std::vector<std::string>& list, size_t n)
{
    // A static object lets the empty case return a reference too. For {"UPAY","UPAY","-"}, n 0 and
    // 1 give "UPAY", and n 2 or more give "-".
    static const std::string kNormal = "-";
    return list.empty() ? kNormal : list[std::min(n, list.size() - 1)];
}

bool ReadFile(const std::string& path, std::string& bytes)
{
    // Binary mode keeps CR and every other byte of a scripted answer unchanged; only a failure to
    // open is reported.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream s;
    s << in.rdbuf();
    bytes = s.str();
    return true;
}

} // namespace

int RunFepCommand(const std::vector<std::string>& args)
{
    // Port 0 asks for a free port; the port actually bound is printed after Start.
    int port = 0;
    std::string recordPath;
    // Keyed by the 4-character code, so every option for one code lands in one entry, and a later
    // --reply, --fault, --emv or --answer replaces the earlier one.
    std::map<std::string, CodeOptions> options;
    struct FieldOption
    {
        std::string code;
        int offset = 0;
        std::string text;
    };
    // --field options accumulate in command-line order and are handed to the simulator after the
    // answer sequences.
    std::vector<FieldOption> fields;
    // Called once per option with its value. std::nullopt lets parsing continue; any number ends
    // the command with that status.
    const auto take = [&](const std::string& opt, const std::string& value) -> std::optional<int> {
        std::string code, rest;
        if (opt == "--port") {
            // ParseNumber alone allows 9 digits; the extra bound keeps the port within 16 bits for
            // the cast at Start.
            if (!ParseNumber(value, port) || port > 65535)
                return Usage("bad port: " + value);
        } else if (opt == "--record") {
            recordPath = value;
        } else if (opt == "--field") {
            FieldOption field;
            if (!SplitField(value, field.code, field.offset, field.text))
                return Usage("expected CODE:OFFSET=TEXT with a 4-character code: " + value);
            fields.push_back(std::move(field));
        } else if (opt == "--answer" || opt == "--reply" || opt == "--emv" || opt == "--fault") {
            if (!SplitCode(value, code, rest))
                return Usage("expected CODE=VALUE with a 4-character code: " + value);
            CodeOptions& codeOptions = options[code];
            FepScript& script = codeOptions.base;
            // The file is read at once, so an unreadable one ends the command with status 1 rather
            // than a usage error, before later options are looked at.
            if (opt == "--answer" && !ReadFile(rest, script.body)) {
                std::fprintf(stderr, "qxsim fep: cannot read %s\n", rest.c_str());
                return kExitFailure;
            }
            if (opt == "--reply") {
                // A repeated --reply for the same code replaces the whole list. Each entry must be
                // 4 characters or "-", so the empty entry from "A,,B" is refused.
                codeOptions.replies = SplitList(rest);
                for (const std::string& reply : codeOptions.replies)
                    if (reply.size() != 4 && reply != "-")
                        return Usage("a reply code has 4 characters: " + reply);
            }
            if (opt == "--emv") {
                // "off" switches EMV data off; any other 1 to 396 characters become the issuer
                // data and switch it on.
                if (rest.empty() || rest.size() > 396)
                    return Usage("EMV data has 1 to 396 characters, or is off: " + rest);
                script.emv = rest != "off";
                script.issuerData = script.emv ? rest : std::string();
            }
            if (opt == "--fault") {
                codeOptions.faults = SplitList(rest);
                // Words are tried on a throwaway script only to validate them. The base script
                // stays untouched because each request index gets its own fault later.
                FepScript probe;
                for (const std::string& fault : codeOptions.faults)
                    if (fault != "-" && !ApplyFault(fault, probe))
                        return Usage("unknown fault: " + fault);
            }
        } else {
            return Usage("unknown option: " + opt);
        }
        return std::nullopt;
    };
    // ParseOptions feeds every option to take; a returned status ends the command here.
    if (const auto status = ParseOptions("fep", kFepUsage, args, take))
        return *status;

    std::FILE* record = nullptr;
    if (!recordPath.empty()) {
        // Opened for appending, so several runs add to the same record. It is opened before the
        // simulator starts, so a bad path fails without listening.
        record = std::fopen(recordPath.c_str(), "ae");
        if (!record) {
            std::fprintf(stderr, "qxsim fep: cannot open %s\n", recordPath.c_str());
            return kExitFailure;
        }
    }

    // the simulator's threads inherit the mask, so only sigwait below sees the signals
    const sigset_t stopSignals = BlockStopSignals();
    // With SIGPIPE ignored, writing to a connection the client already closed fails on that write
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The callback can run on the simulator's threads; the mutex keeps each record line whole.
    std::mutex recordMutex;
    ApprovalServerSim sim;
    for (const auto& [code, o] : options) {
        // The sequence has as many entries as the longer of the two lists, at least one, each a
        // copy of base. With --reply 8046=UPAY,UPAY,- and --fault 8046=close,-, entry 0 gets UPAY
        // with close, entry 1 gets UPAY with no fault, and entry 2 is the answer as built.
        std::vector<FepScript> sequence(std::max({o.replies.size(), o.faults.size(), size_t{1}}), o.base);
        for (size_t n = 0; n < sequence.size(); ++n) {
            if (const std::string& reply = Nth(o.replies, n); reply != "-")
                sequence[n].responseCode = reply;
            if (const std::string& fault = Nth(o.faults, n); fault != "-")
                ApplyFault(fault, sequence[n]);
        }
        sim.SetAnswers(code, std::move(sequence));
    }
    for (const FieldOption& field : fields)
        sim.SetField(field.code, static_cast<size_t>(field.offset), field.text);
    if (record) {
        sim.SetOnReceived([&](const FepReceived& rec) {
            // For connection 3, a good frame gives "3", TAB, "ok", TAB, "-", TAB and the escaped
            // telegram. A bad one gives "3", TAB, "bad", TAB, the escaped reason, TAB and the
            // escaped frame.
            std::string line = std::to_string(rec.connection) + "\t" +
                               (rec.frameOk ? "ok\t-\t" + Escaped(rec.telegram)
                                            : "bad\t" + Escaped(rec.frameError) + "\t" + Escaped(rec.frame)) +
                               "\n";
            std::lock_guard lock(recordMutex);
            std::fwrite(line.data(), 1, line.size(), record);
            // Flushing after each line lets the record be read while the simulator still runs.
            std::fflush(record);
        });
    }
    // port was checked to be at most 65535, so the cast keeps its value.
    if (!sim.Start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "qxsim fep: cannot listen on 127.0.0.1:%d\n", port);
        if (record)
            std::fclose(record);
        return kExitFailure;
    }
    std::printf("listening 127.0.0.1:%u\n", static_cast<unsigned>(sim.Port()));
    // Flushed at once so that a reader on a pipe gets this first line without waiting for the
    // buffer to fill.
    std::fflush(stdout);

    int signal = 0;
    // Returns when one of the stop signals arrives; which one it was does not change the exit
    // status.
    sigwait(&stopSignals, &signal);
    // The simulator is stopped before the record file is closed, since its callback writes to that
    // file.
    sim.Stop();
    if (record)
        std::fclose(record);
    return kExitOk;
}

} // namespace qx::sim
