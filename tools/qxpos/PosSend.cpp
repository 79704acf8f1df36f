/*
 * Implements "qxpos send" for one request. RunSend parses the arguments into SendArgs and turns
 * the telegram into CP949 bytes, either from a file or from a UTF-8 argument. Send then opens a
 * PosSession, runs one Exchange and prints the answer in its display form. Every failure goes to
 * stderr through Fail, with the exit codes of PosClient.h; usage errors also print the usage text.
 */
#include "tools/qxpos/PosSend.h"

#include "platform/Cp949.h"
#include "tools/qxpos/PosBlock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

namespace qx::pos {

namespace {

// Printed on stdout for -h or --help, on stderr after each usage error, and returned by Usage.
constexpr const char* kUsage =
    R"(usage: qxpos send [--type M|A] [--deadline SECONDS] [--wait SECONDS] (--file FILE | TELEGRAM)

Plays the POS-side module for one request: writes it into the main program's command block
(VelaPosSecureDmMap_Exe_Pexon_160117 in the runtime directory), announces it to the main window
(SHANDLE), waits for the answer notice on its own window (CHANDLE) and prints the answer.

  --type M|A          M payment request (default), A device-function request
  --deadline SECONDS  the request's deadline CmdDate = now + SECONDS, local time (default 60)
  --wait SECONDS      how long to wait for the answer (default deadline + 10; fractions allowed)
  --file FILE         the telegram as raw CP949 bytes
  TELEGRAM            the telegram as UTF-8 text, converted to CP949; each \r stands for a CR

A telegram holds at most 2048 bytes (CP949).
One desktop has one POS-side requester at a time: a request waits (within --wait) until the one
before it, from this or another program, has its answer.
Output: "CmdStatus: R", "Length: 0069", "Answer: ..." in UTF-8, a CR shown as \r and other control
bytes as \xNN. The command block is left as the answer left it.

Exit status: 0 answered, 1 no answer in time (or the relay stayed busy with another requester),
2 no main program runs (no command block, or SHANDLE's endpoint is gone; also as soon as it is gone
while the answer is awaited), 3 the main window was not
reached, 4 usage error or local failure (also a runtime directory that is not ours), 5 the notice
came without a readable answer.
)";

// 366 days in seconds, 31622400: the upper bound named in the --deadline and --wait messages.
constexpr long kMaxSeconds = 366L * 24 * 3600;

// After a successful parse, exactly one of file and text is set; an empty wait means the deadline
// plus 10 seconds.
struct SendArgs
{
    char type = 'M';
    long deadline = 60;
    std::optional<double> wait;
    std::optional<std::string> file;
    std::optional<std::string> text;
};

// Returns its code, so callers can write "return Fail(...)".
int Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "qxpos: %s\n", message.c_str());
    return code;
}

// Always returns kExitUsage, whatever problem it reports.
int UsageError(const std::string& problem)
{
    Fail(kExitUsage, problem);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// A leading sign or space is refused here because strtod and strtol would accept them. Without
// fractions strtol stops at a '.', so "1.5" leaves end on '.' and fails; "inf" and "nan" fail the
// isfinite test, and "31622401" fails the bound.
bool ParseSeconds(const std::string& text, bool fractions, double& out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    double v = fractions ? std::strtod(text.c_str(), &end) : static_cast<double>(std::strtol(text.c_str(), &end, 10));
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0 || v > static_cast<double>(kMaxSeconds))
        return false;
    out = v;
    return true;
}

// Returns kExitAnswered when the arguments are good, else the exit code (help: 0 with help set).
int ParseArgs(const std::vector<std::string>& args, SendArgs& out, bool& help)
{
    help = false;
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // A copy, because an inline "=value" is cut off this word below.
        std::string word = args[i];
        // A positional telegram is any word not starting with '-', an empty word, a lone "-", or
        // any word after "--"; a second one is refused.
        if (optionsEnd || word.empty() || word[0] != '-' || word == "-") {
            if (out.text || out.file)
                return UsageError("give one telegram: either --file FILE or one TELEGRAM");
            out.text = word;
            continue;
        }
        if (word == "--") {
            optionsEnd = true;
            continue;
        }
        if (word == "-h" || word == "--help") {
            help = true;
            return kExitAnswered;
        }
        std::string value;
        bool inlineValue = false;
        // "--wait=2.5" splits into the word "--wait" and the value "2.5"; "--file=" gives an empty
        // value.
        if (size_t eq = word.find('='); eq != std::string::npos) {
            value = word.substr(eq + 1);
            word.resize(eq);
            inlineValue = true;
        }
        if (word != "--type" && word != "--deadline" && word != "--wait" && word != "--file")
            return UsageError("unknown option " + word);
        if (!inlineValue) {
            if (i + 1 >= args.size())
                return UsageError(word + " needs a value");
            // The next argument is taken as the value even when it starts with '-', so "--file -x"
            // names the file "-x".
            value = args[++i];
        }
        double seconds = 0;
        if (word == "--type") {
            if (value != "M" && value != "A")
                return UsageError("--type must be M or A");
            out.type = value[0];
        } else if (word == "--deadline") {
            if (!ParseSeconds(value, false, seconds))
                return UsageError("--deadline must be a whole number of seconds from 0 to 31622400");
            out.deadline = static_cast<long>(seconds);
        } else if (word == "--wait") {
            if (!ParseSeconds(value, true, seconds))
                return UsageError("--wait must be a number of seconds from 0 to 31622400");
            out.wait = seconds;
        } else {
            // A --file after a TELEGRAM, or a second --file, gets the same refusal as a second
            // TELEGRAM.
            if (out.text || out.file)
                return UsageError("give one telegram: either --file FILE or one TELEGRAM");
            out.file = value;
        }
    }
    // Help returns earlier, so "--help" alone needs no telegram.
    if (!out.text && !out.file)
        return UsageError("no telegram given");
    return kExitAnswered;
}

// The telegram of a TELEGRAM argument: "\r" becomes a CR, the text becomes CP949. Fails when a
// character has no CP949 form (it would silently become "?" and shift every field after it).
bool TelegramFromText(const std::string& utf8, std::string& out)
{
    std::string text;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Only a backslash followed by 'r' is replaced; "\n" and a trailing lone backslash stay as
        // they are.
        if (utf8[i] == '\\' && i + 1 < utf8.size() && utf8[i + 1] == 'r') {
            text += '\r';
            ++i;
        } else {
            text += utf8[i];
        }
    }
    out = qx::Utf8ToCp949(text);
    // A character with no CP949 form converts back to something else, so the round trip no longer
    // matches the input.
    return qx::Cp949ToUtf8(out) == text;
}

// Reads at most kMaxTelegram + 1 bytes, enough to tell an oversized file.
bool ReadTelegramFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // 2049 bytes: a 3000-byte file reads as 2049, which RunSend then refuses as longer than 2048.
    out.assign(kMaxTelegram + 1, '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    // A short file sets eof and fail, which is expected here; only bad counts as a read failure.
    if (in.bad())
        return false;
    out.resize(static_cast<size_t>(in.gcount()));
    return true;
}

int Send(const SendArgs& args, const std::string& telegram)
{
    PosSession session;
    std::string error;
    if (int code = session.Open(error); code != kExitAnswered)
        return Fail(code, error);

    PosRequest request;
    request.type = args.type;
    request.deadlineSeconds = args.deadline;
    request.telegram = telegram;
    // For example, deadline 60 with no --wait gives 70 seconds, so 70000 ms.
    const double waitSeconds = args.wait ? *args.wait : static_cast<double>(args.deadline + 10);
    // 31622400 s is 31622400000 ms, above INT_MAX, so long waits are clamped to INT_MAX ms, about
    // 24.8 days.
    const int waitMs = static_cast<int>(std::min(waitSeconds * 1000.0, static_cast<double>(INT_MAX)));
    const PosAnswer answer = session.Exchange(request, waitMs);
    if (!answer.Answered())
        return Fail(answer.code, answer.error);

    char length[16];
    // The printed length is the size of the telegram received, not the block's length text.
    std::snprintf(length, sizeof length, "%04d", static_cast<int>(answer.telegram.size()));
    const std::string out = "CmdStatus: " + Shown(std::string_view(&answer.cmdStatus, 1)) + "\nLength: " + length +
                            "\nAnswer: " + Shown(answer.telegram) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return kExitAnswered;
}

} // namespace

const char* Usage()
{
    return kUsage;
}

int RunSend(const std::vector<std::string>& args)
{
    SendArgs parsed;
    bool help = false;
    // A help request comes back as kExitAnswered with help set, so help is tested only after this
    // call.
    if (int code = ParseArgs(args, parsed, help); code != kExitAnswered)
        return code;
    if (help) {
        std::fputs(kUsage, stdout);
        return kExitAnswered;
    }
    std::string telegram;
    if (parsed.file) {
        if (!ReadTelegramFile(*parsed.file, telegram))
            return Fail(kExitUsage, "cannot read " + *parsed.file);
    } else if (!TelegramFromText(*parsed.text, telegram)) {
        return UsageError("the TELEGRAM holds characters that CP949 cannot encode");
    }
    // Checked before Send, so an oversized telegram (a 2049-byte file read, or text that grew in
    // CP949) never opens the session.
    if (telegram.size() > kMaxTelegram)
        return UsageError("the telegram is longer than 2048 bytes");
    return Send(parsed, telegram);
}

} // namespace qx::pos
