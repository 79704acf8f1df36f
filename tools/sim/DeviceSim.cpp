/*
 * Simulates a serial device on a pseudo-terminal whose slave is linked as COM<n> in a devices
 * folder. A reading thread cuts the host's bytes into frames (STX, two length bytes, data, ETX,
 * LRC). Each good frame is named by the DeviceProfile, paired with a scripted DeviceReply (the
 * queue first, else one set by name) and passed to Serve. Serve either parks it as the held
 * request or turns the profile's answer into a job of timed writes through BuildReply. A writing
 * thread plays those jobs and ends the profile's waits; State holds what both threads share.
 */
#include "tools/sim/DeviceSim.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace qx::sim {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
// A frame whose length field gives more than this in all (length + 4 bytes) is dropped as soon as
// its two length bytes arrive.
constexpr size_t kMaxFrame = 2048;
// While no host holds the terminal the master reports a hang-up at once, so the reading thread
// looks again this often instead of waiting on it.
constexpr int kIdlePollMs = 20;
// How long a write may wait for room in the terminal before the rest is dropped.
constexpr int kWriteRoomMs = 1000;
// How long ClearReceived waits for the answers still due: only a writer that hangs takes it.
constexpr int kAnswersDueBoundMs = 90000;

// Control frames and the initialisation frame, byte for byte.
constexpr std::string_view kAck{"\x02\x00\x02\x06\x03\x07", 6};
constexpr std::string_view kNak{"\x02\x00\x02\x15\x03\x14", 6};
constexpr std::string_view kEsc{"\x02\x00\x02\x1B\x03\x1A", 6};
constexpr std::string_view kEot{"\x02\x00\x02\x04\x03\x05", 6};
// RequestName rebuilds the host's command into a frame and compares it with this whole frame to
// recognise "init".
constexpr std::string_view kInitFrame{"\x02\x00\x04\xA0\x30\x37\x03\xA0", 8};

// Command bytes of the reader's requests and answers.
constexpr std::string_view kEotCommand{"\x04", 1};
constexpr std::string_view kInfoRequest{"\xE0\x01\x01", 3};
constexpr std::string_view kInfoAnswer{"\xE0\x01\x01", 3};
constexpr std::string_view kIntegrityRequest{"\xE0\x07\x01", 3};
constexpr std::string_view kIntegrityAnswer{"\xE0\x07\x07", 3};
constexpr std::string_view kKeySignRequest{"\xE0\x09\x01\x01", 4};
constexpr std::string_view kKeySignAnswer{"\xE0\x09\x09\x01", 4};
constexpr std::string_view kKeyIpekRequest{"\xE0\x09\x01\x02", 4};
constexpr std::string_view kKeyIpekAnswer{"\xE0\x09\x09\x02", 4};
constexpr std::string_view kDeviceErrorCommand{"\xE0\xFE\xFE", 3};
constexpr std::string_view kCardStartRequest{"\xE0\x04\x01", 3};
constexpr std::string_view kCardAddRequest{"\xE0\x04\x03", 3};
constexpr std::string_view kCardChoiceAnswer{"\xE0\x04\x02", 3};
constexpr std::string_view kCardRecordAnswer{"\xE0\x04\x04", 3};
constexpr std::string_view kCashStartRequest{"\xE0\x12\x01", 3};
constexpr std::string_view kCashManyAnswer{"\xE0\x12\x02", 3};
constexpr std::string_view kCashAccountsRequest{"\xE0\x12\x03", 3};
constexpr std::string_view kCashAccountsAnswer{"\xE0\x12\x04", 3};
constexpr std::string_view kCashPickRequest{"\xE0\x12\x05", 3};
constexpr std::string_view kCashOneAnswer{"\xE0\x12\x06", 3}; // also the answer to the pick
constexpr std::string_view kCashCompleteRequest{"\xE0\x12\x07", 3};
constexpr std::string_view kCashCompleteAnswer{"\xE0\x12\x08", 3};
constexpr std::string_view kCardEncRequest{"\xE0\x02\x01", 3};
constexpr std::string_view kCardEncAnswer{"\xE0\x02\x02", 3};
constexpr std::string_view kMsgEncRequest{"\xE0\x03\x01", 3};
constexpr std::string_view kMsgEncAnswer{"\xE0\x03\x03", 3};
constexpr std::string_view kEmvAfterRequest{"\xE0\x05\x01", 3};
constexpr std::string_view kEmvAfterAnswer{"\xE0\x05\x05", 3};
// Event frames that Lead sends ahead of the card answer; the IC start event also carries
// kIcCardStartText.
constexpr std::string_view kIcEvent{"\xE0\x10\x10", 3};
constexpr std::string_view kMsEvent{"\xE0\x11\x11", 3};
constexpr std::string_view kIcCardStartText{"IC CARD START"};
constexpr size_t kCommandSize = 3; // the reader functions here: group byte and two sub-command bytes
constexpr char kFs = 0x1C;

// An offset and width within a record's data, counted after the command bytes; PutField writes
// into one and Digits reads one.
struct Field
{
    size_t offset;
    size_t width;
};

// Reader information record (103 bytes).
constexpr size_t kInfoSize = 103;
// The certification number is copied from these 16 bytes of infoRecord into the integrity, card
// record, card-number encryption and message encryption answers.
constexpr Field kInfoCertNo{0, 16};
constexpr Field kInfoSwVersion{16, 10};
constexpr Field kInfoSerialNo{26, 10};
constexpr Field kInfoKeyVersion{36, 2};
constexpr Field kInfoKeyRequest{38, 1};
constexpr Field kInfoCapability{39, 64};

// Integrity answer (95 bytes).
constexpr size_t kIntegritySize = 95;
constexpr Field kIntegrityCertNo{0, 16};
constexpr Field kIntegrityResult{16, 1};
constexpr Field kIntegrityTime{17, 14};
constexpr Field kIntegrityRest{31, 64};

// Mutual-authentication answer (524 bytes).
constexpr size_t kKeySignSize = 524;
constexpr Field kKeySignResult{0, 2};
constexpr Field kKeySignSerialNo{2, 10};
constexpr Field kKeySignBlock{12, 512};

// Card record answer data (E0 04 04): the fixed bytes, then the FS-ended parts 0 to 3.
constexpr Field kCardCertNo{0, 16};
constexpr Field kCardEntry{16, 1};
constexpr Field kCardFlags{17, 6};
constexpr size_t kCardFixedSize = 23;
// Message offsets 20, 17 and 18, less the flags' offset 17, give indexes 3, 0 and 1 into the
// 6-byte flags string.
constexpr size_t kCardChipFlag = 20 - kCardFlags.offset;     // "Y" chip data present, in the flags
constexpr size_t kCardUnionPayFlag = 17 - kCardFlags.offset; // "P" UnionPay card
constexpr size_t kCardCvmChoice = 18 - kCardFlags.offset;    // the card's verification choice
// Presented-code record: part 1 holds its 2-digit length and up to 96 bytes; part 3 the 4-digit
// stated length and the code, within the 1023 bytes the host takes.
constexpr size_t kCodeCardDataMax = 96;
// The 4 length digits plus at most 1019 code bytes give 1023.
constexpr size_t kCodeTextMax = 1019;

// Choice answer data (E0 04 02): kind, FS, count digit and 17-byte entries (number, label 16), FS.
constexpr size_t kChoiceLabelWidth = 16;
// std::to_string writes the count as one digit only while it is 9 or less.
constexpr size_t kChoiceMaxEntries = 9;

// Card-number encryption request data (E0 02 01) and answer data (E0 02 02, 148 bytes).
constexpr Field kCardEncReqLength{14, 2};
constexpr Field kCardEncReqNumber{16, 40};
constexpr size_t kCardEncSize = 148;
constexpr Field kCardEncCertNo{0, 16};
constexpr Field kCardEncLength{16, 2};
constexpr Field kCardEncData{18, 98};
constexpr Field kCardEncTail{116, 32};

// Message encryption request data (E0 03 01): time, FS, 4-digit length m, m bytes, FS, 32.
// Answer data (E0 03 03): certification number, FS, 4-digit length and the encrypted message, FS.
constexpr Field kMsgEncReqLength{15, 4};
constexpr size_t kMsgEncReqText = 19;
constexpr size_t kMsgEncMaxOut = 265; // the most the host takes after the length
// Integer division gives 132; those bytes become 264 hex digits, within the 265.
constexpr size_t kMsgEncMaxText = kMsgEncMaxOut / 2;

// EMV after-processing answer parts.
constexpr size_t kEmvAfterDataWidth = 48;
constexpr size_t kEmvAfterTailWidth = 32;

// Multi-account answer (E0 12 04): 2-digit count, then one FS-ended part per account.
constexpr size_t kAccountWidth = 16;
// Account pick request data (E0 12 05): the chosen account (2), FS, 32.
constexpr Field kPickChoice{0, 2};
// Card data of the cash-IC answers, FS-ended.
constexpr size_t kCashCardDataWidth = 18;
// Cash-IC completion answer data (E0 12 08): 2, 1, 132, 16, 14 and 16 bytes.
constexpr size_t kCashCompleteSize = 181;

// Device error frame data: 2-character code, 64-byte message.
constexpr size_t kDeviceErrorCodeWidth = 2;
constexpr size_t kDeviceErrorMessageWidth = 64;

// Left-justified, blank-padded, cut to the width.
std::string Fit(std::string_view text, size_t width)
{
    // For example, Fit("AB", 4) gives "AB" and two blanks, and Fit("ABCDEF", 4) gives "ABCD".
    std::string out(text.substr(0, std::min(text.size(), width)));
    out.resize(width, ' ');
    return out;
}

void PutField(std::string& record, Field field, std::string_view text)
{
    // Replaces exactly field.width bytes with exactly that many, so the record keeps its length.
    // The record must already reach the field, which is why records are first made at full size
    // with blanks.
    record.replace(field.offset, field.width, Fit(text, field.width));
}

bool StartsWith(const std::string& bytes, std::string_view prefix)
{
    // compare clips the count at the end of `bytes`, so input shorter than the prefix never
    // matches.
    return bytes.compare(0, prefix.size(), prefix) == 0;
}

// The number of n ASCII digits at `field` of `data`; -1 when they are not all digits.
int Digits(const std::string& data, Field field)
{
    // For example, "0016" in a 4-wide field gives 16. Callers treat 0 and -1 alike as no data
    // through their length > 0 tests.
    if (data.size() < field.offset + field.width)
        return -1;
    int n = 0;
    for (size_t i = field.offset; i < field.offset + field.width; ++i) {
        if (data[i] < '0' || data[i] > '9')
            return -1;
        n = n * 10 + (data[i] - '0');
    }
    return n;
}

std::string ZeroPadded(size_t value, int width)
{
    char text[16];
    // For example, ZeroPadded(7, 2) gives "07". A wider value is not cut (123 at width 2 gives
    // "123"), so callers that need the width keep the value in range first, as with % 100 and %
    // 10000.
    std::snprintf(text, sizeof text, "%0*zu", width, value);
    return text;
}

// A part of the variable data: the bytes and the FS that ends them.
std::string Part(std::string_view bytes)
{
    return std::string(bytes) + kFs;
}

// XOR of every byte from the first length byte through the ETX.
char Lrc(const std::string& frame, size_t end)
{
    unsigned char lrc = 0;
    // Starts at 1 to skip the STX. `end` is exclusive, so MakeDeviceFrame passes the size before
    // the LRC is appended, and the reading thread passes the size less the received LRC.
    for (size_t i = 1; i < end; ++i)
        lrc ^= static_cast<unsigned char>(frame[i]);
    return static_cast<char>(lrc);
}

bool MakeFolders(const std::string& folder)
{
    std::string path;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Creates each prefix that ends before a '/', then the whole path, like mkdir -p;
        // searching from pos + 1 skips a leading '/'. For "/a/b" the loop makes "/a" and then
        // "/a/b".
        pos = folder.find('/', pos + 1);
        path = folder.substr(0, pos);
        if (path.empty())
            continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st
    {
    };
    // mkdir also reports EEXIST for an existing file, so the stat confirms that the end of the
    // path is a directory.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The devices folder when none is given, as the serial ports resolve it.
std::string DefaultDevicesFolder()
{
    // QX_DEVICES wins, then a folder under XDG_CONFIG_HOME, then one under HOME's .config. With
    // none of them set the result is empty, and Start fails.
    if (const char* dev = std::getenv("QX_DEVICES"); dev && *dev)
        return dev;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::string(xdg) + "/pexon/devices";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/pexon/devices";
    return {};
}

bool MakeRaw(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// One write of a reply, after its pause.
struct Piece
{
    std::string bytes;
    // Milliseconds to wait before this write. The writing thread waits on the condition variable,
    // so Stop cuts the wait short.
    int pauseMs = 0;
};

using Job = std::vector<Piece>;

// The writes of one reply to a host frame whose profile answer is `answer`.
// Whether the reply writes the profile's answer (or stands for it): such a reply waits while
// the device holds the request, and gets the device's lead bytes before it.
bool CarriesAnswer(DeviceFault fault)
{
    // Serve lets the profile hold only the replies for which this is true. The others (silence,
    // control frames, ACK only, device error) go out at once, even while the device would be
    // waiting for a card or a customer.
    switch (fault) {
    case DeviceFault::None:
    case DeviceFault::BadLrc:
    case DeviceFault::JunkBeforeStx:
    case DeviceFault::Split:
    case DeviceFault::Merged:
    case DeviceFault::Exact:
    case DeviceFault::Own:
        return true;
    case DeviceFault::Silence:
    case DeviceFault::Nak:
    case DeviceFault::Esc:
    case DeviceFault::Eot:
    case DeviceFault::AckOnly:
    case DeviceFault::DeviceError:
        return false;
    }
    // Reached only for a value outside the enumerators.
    return false;
}

// The writes of one reply to a host frame whose profile answer is `answer`; `lead` (an event
// frame) goes as a write of its own before the answer, after the ACK of ackFirst.
Job BuildReply(const DeviceReply& reply, const std::string& answer, const std::string& lead = {})
{
    // The first switch chooses the body or returns early: Silence gives no writes, AckOnly gives
    // one ACK, and Merged glues the ACK to the answer in a single write, with the lead (if any)
    // before it. For Split the body is then cut into parts. The job gets the ACK of ackFirst, the
    // lead and the parts, in that order.
    std::string body;
    std::vector<std::string> parts;
    switch (reply.fault) {
    case DeviceFault::Silence:
        return {};
    case DeviceFault::AckOnly:
        return {{std::string(kAck), reply.delayMs}};
    case DeviceFault::Nak:
        body = kNak;
        break;
    case DeviceFault::Esc:
        body = kEsc;
        break;
    case DeviceFault::Eot:
        body = kEot;
        break;
    case DeviceFault::BadLrc:
        body = answer;
        if (!body.empty())
            body.back() = static_cast<char>(~static_cast<unsigned char>(body.back()));
        break;
    case DeviceFault::JunkBeforeStx:
        body = reply.junk + answer;
        break;
    case DeviceFault::Merged:
        if (!lead.empty())
            return {{lead, reply.delayMs}, {std::string(kAck) + answer, 0}};
        return {{std::string(kAck) + answer, reply.delayMs}};
    case DeviceFault::Exact:
        body = reply.exactBytes;
        break;
    case DeviceFault::DeviceError:
        // The code and message are fitted to 2 and 64 bytes and framed as a device error, whatever
        // the profile would have answered.
        body = MakeDeviceFrame(std::string(kDeviceErrorCommand) + Fit(reply.errorCode, kDeviceErrorCodeWidth) +
                               Fit(reply.errorMessage, kDeviceErrorMessageWidth));
        break;
    case DeviceFault::Split:
    case DeviceFault::None:
    case DeviceFault::Own: // `answer` is the profile's misanswer
        body = answer;
        break;
    }

    if (reply.fault == DeviceFault::Split && !body.empty()) {
        std::vector<size_t> cuts;
        // With no cut points each byte is a write of its own, so a 6-byte body becomes 6 writes.
        if (reply.splitAt.empty()) {
            for (size_t i = 1; i < body.size(); ++i)
                cuts.push_back(i);
        } else {
            // Cut points outside 1 to size - 1 are dropped, then the rest are sorted and made
            // unique. splitAt {4, 2, 2, 99} on 6 bytes gives cuts 2 and 4 and three 2-byte writes.
            for (int at : reply.splitAt)
                if (at > 0 && static_cast<size_t>(at) < body.size())
                    cuts.push_back(static_cast<size_t>(at));
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        }
        size_t from = 0;
        for (size_t cut : cuts) {
            parts.push_back(body.substr(from, cut - from));
            from = cut;
        }
        parts.push_back(body.substr(from));
    } else if (!body.empty()) {
        parts.push_back(body);
    }

    Job job;
    if (reply.ackFirst)
        job.push_back({std::string(kAck), 0});
    if (!lead.empty())
        job.push_back({lead, job.empty() ? 0 : reply.pauseMs});
    for (std::string& part : parts)
        job.push_back({std::move(part), job.empty() ? 0 : reply.pauseMs});
    if (!job.empty())
        job.front().pauseMs = reply.delayMs;
    return job;
}

} // namespace

std::string MakeDeviceFrame(const std::string& commandAndData)
{
    // The length counts the command, the data and the ETX, but not the STX, the two length bytes
    // or the LRC. The frame is therefore length + 4 bytes, as the reading thread expects: a 3-byte
    // command gives length 4 and an 8-byte frame.
    const size_t length = commandAndData.size() + 1; // through the ETX
    std::string frame;
    frame.reserve(length + 3);
    frame += kStx;
    // The length goes high byte first.
    frame += static_cast<char>((length >> 8) & 0xFF);
    frame += static_cast<char>(length & 0xFF);
    frame += commandAndData;
    frame += kEtx;
    frame += Lrc(frame, frame.size());
    return frame;
}

std::string ScrambleHex(const std::string& clear)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(clear.size() * 2);
    for (unsigned char c : clear) {
        // Each byte is XORed with a fixed byte and then written as two upper-case hex digits, so
        // the result is always twice as long: a 16-digit card number becomes 32 characters.
        const unsigned char x = c ^ 0x5A;
        out += kHex[x >> 4];
        out += kHex[x & 0x0F];
    }
    return out;
}

// Fills every profile field with a default of its own width, so answers are complete before a test
// changes anything.
ReaderProfile::ReaderProfile()
    : infoRecord(kInfoSize, ' '), keySignAnswer(kKeySignSize, ' '), cardEncTail(kCardEncTail.width, '0')
{
    PutField(infoRecord, kInfoCertNo, "####QXREADER0001");
    PutField(infoRecord, kInfoSwVersion, "QXR1000001");
    PutField(infoRecord, kInfoSerialNo, "SN00000001");
    PutField(infoRecord, kInfoKeyVersion, "01");
    PutField(infoRecord, kInfoKeyRequest, "N");
    PutField(infoRecord, kInfoCapability, "IN0000CE00");

    std::string block;
    // Repeats the 16-character string until it covers 512 bytes (32 copies); PutField cuts any
    // excess.
    while (block.size() < kKeySignBlock.width)
        block += "0123456789ABCDEF";
    PutField(keySignAnswer, kKeySignResult, "00");
    PutField(keySignAnswer, kKeySignSerialNo, "SN00000001");
    PutField(keySignAnswer, kKeySignBlock, block);

    const std::string number = "9410010000001234";
    const std::string scrambled = ScrambleHex(number);
    // The 16-digit number scrambles to 32 characters, so the part reads "32" followed by them.
    card.encryptedCard = ZeroPadded(scrambled.size(), 2) + scrambled;
    card.track2Info = "16" + number + "=2812101";
    const std::string emv = "9F2608112233445566778882025C00";
    // The 30-character EMV text gets the 4-digit length "0030" in front of it.
    card.emvData = ZeroPadded(emv.size(), 4) + emv;
    // 3 + 132 + 16 + 14 + 16 = 181 bytes, the completion answer's size; the first 132 characters
    // of the key block fill the 132-byte field.
    cashCompleteAnswer = "001" + block.substr(0, 132) + "####QXREADER0001" + "20261215093000" + std::string(16, '0');
}

// Setting cardIn lets HoldMs return 0 for a request of the matching kind. Called through
// DeviceSim::PresentCard, this serves a held request at once.
void ReaderProfile::PresentCard(CardKind kind, CardEvent event)
{
    card.kind = kind;
    cardIn = true;
    cardEvent = event;
}

void ReaderProfile::RemoveCard()
{
    cardIn = false;
    // A cardAfterMs of -1 makes HoldMs return -1, so card requests are held with no timer until a
    // card is presented.
    cardAfterMs = -1;
    cardEvent = CardEvent::None;
}

void ReaderProfile::SetKeyRequest(char flag)
{
    // The resize keeps PutField in range when a caller has assigned a shorter infoRecord.
    infoRecord.resize(std::max(infoRecord.size(), kInfoSize), ' ');
    PutField(infoRecord, kInfoKeyRequest, std::string(1, flag));
}

void ReaderProfile::SetCapability(const std::string& letters)
{
    infoRecord.resize(std::max(infoRecord.size(), kInfoSize), ' ');
    PutField(infoRecord, kInfoCapability, letters);
}

// Names are checked in order: init by the whole frame, eot by the exact command, then prefixes.
// The key requests compare four bytes because keysign and keyipek differ only in the fourth;
// anything unmatched is "other".
std::string ReaderProfile::RequestName(const std::string& command) const
{
    if (MakeDeviceFrame(command) == kInitFrame)
        return "init";
    if (command == kEotCommand)
        return "eot";
    if (StartsWith(command, kInfoRequest))
        return "info";
    if (StartsWith(command, kIntegrityRequest))
        return "integrity";
    if (StartsWith(command, kKeySignRequest))
        return "keysign";
    if (StartsWith(command, kKeyIpekRequest))
        return "keyipek";
    struct Named
    {
        std::string_view request;
        const char* name;
    };
    static constexpr Named kNamed[] = {
        {kCardStartRequest, "cardstart"},       {kCardAddRequest, "cardadd"},   {kCashStartRequest, "cashstart"},
        {kCardEncRequest, "cardenc"},           {kMsgEncRequest, "msgenc"},     {kEmvAfterRequest, "emvafter"},
        {kCashAccountsRequest, "cashaccounts"}, {kCashPickRequest, "cashpick"}, {kCashCompleteRequest, "cashcomplete"},
    };
    for (const Named& n : kNamed)
        if (StartsWith(command, n.request))
            return n.name;
    return "other";
}

namespace {

bool IsCashCard(CardKind kind)
{
    return kind == CardKind::CashOne || kind == CardKind::CashMany;
}

} // namespace

int ReaderProfile::HoldMs(const std::string& command) const
{
    // A result of 0 answers at once, a positive value holds the request and schedules Arrive after
    // that many ms, and -1 holds it with no timer. Only cardstart, cardadd and cashstart wait. For
    // example, with no card and cardAfterMs 1500, a cardstart is held for 1.5 s; Arrive then sets
    // cardIn, and ServeHeld asks again and gets 0 for a non-cash card.
    const std::string name = RequestName(command);
    const bool cash = name == "cashstart";
    if (!cash && name != "cardstart" && name != "cardadd")
        return 0;
    if (cardIn)
        return IsCashCard(card.kind) == cash ? 0 : -1; // a card of the other kind: as without one
    return cardAfterMs > 0 ? cardAfterMs : -1;
}

// Called when the timer of a positive HoldMs runs out; only cardIn changes, so the card keeps its
// kind and event.
void ReaderProfile::Arrive()
{
    cardIn = true;
}

std::string ReaderProfile::Lead(const std::string& command)
{
    const std::string name = RequestName(command);
    if (name != "cardstart" && name != "cardadd" && name != "cashstart")
        return {};
    const CardEvent event = cardEvent;
    // The event is taken once: a repeated or later card request gets no lead frame until
    // PresentCard sets a new event.
    cardEvent = CardEvent::None;
    switch (event) {
    case CardEvent::IcCardStart:
        return MakeDeviceFrame(std::string(kIcEvent) + std::string(kIcCardStartText));
    case CardEvent::Ic:
        return MakeDeviceFrame(std::string(kIcEvent));
    case CardEvent::Ms:
        return MakeDeviceFrame(std::string(kMsEvent));
    case CardEvent::None:
        break;
    }
    return {};
}

std::string ReaderProfile::Record(char entry, std::string flags, const std::string& part1,
                                  const std::string& part3) const
{
    // Card record data is 23 fixed bytes (certification number, entry, flags), then four FS-ended
    // parts: an empty part 0, part1, the track 2 text and part3.
    std::string data(kCardFixedSize, ' ');
    PutField(data, kCardCertNo, std::string_view(infoRecord).substr(kInfoCertNo.offset, kInfoCertNo.width));
    PutField(data, kCardEntry, std::string(1, entry));
    PutField(data, kCardFlags, Fit(flags, kCardFlags.width));
    data += Part("") + Part(part1) + Part(card.track2Info) + Part(part3);
    return MakeDeviceFrame(std::string(kCardRecordAnswer) + data);
}

std::string ReaderProfile::CardRecord(bool chip) const
{
    std::string flags = Fit(card.flags, kCardFlags.width);
    // A stripe read marks the chip flag 'N', whatever the card's flags say.
    if (!chip)
        flags[kCardChipFlag] = 'N';
    return Record(chip ? card.chipEntry : card.stripeEntry, flags, card.encryptedCard, chip ? card.emvData : "");
}

std::string ReaderProfile::UnionPayRecord() const
{
    // Sets the UnionPay mark, the verification choice and the chip flag over the card's own flags.
    // unionPayChip decides the entry and whether EMV data goes into part 3.
    const bool chip = card.unionPayChip;
    std::string flags = Fit(card.flags, kCardFlags.width);
    flags[kCardUnionPayFlag] = 'P';
    flags[kCardCvmChoice] = card.unionPayCvm;
    flags[kCardChipFlag] = chip ? 'Y' : 'N';
    return Record(chip ? card.chipEntry : card.stripeEntry, flags, card.encryptedCard, chip ? card.emvData : "");
}

std::string ReaderProfile::CodeRecord() const
{
    std::string flags = Fit(card.flags, kCardFlags.width);
    flags[kCardChipFlag] = 'N';
    std::string part1 = card.encryptedCard;
    // A non-negative codeCardLength replaces part 1 with the scrambled code text, cut or filled
    // with '0' to that length (capped at 96), behind its 2-digit length. Length 10 and text "ABC"
    // give "10", the 6 scrambled characters and four '0's.
    if (card.codeCardLength >= 0) {
        const size_t n = std::min<size_t>(static_cast<size_t>(card.codeCardLength), kCodeCardDataMax);
        std::string data = ScrambleHex(card.codeText);
        data.resize(n, '0');
        part1 = ZeroPadded(n, 2) + data;
    }
    // The stated length defaults to the text's own size; % 10000 keeps it at four digits, so 12345
    // is written as "2345".
    const size_t stated =
        card.codeStatedLength >= 0 ? static_cast<size_t>(card.codeStatedLength) : card.codeText.size();
    return Record(card.codeEntry, flags, part1, ZeroPadded(stated % 10000, 4) + card.codeText.substr(0, kCodeTextMax));
}

std::string ReaderProfile::CardChoice(char kind) const
{
    std::string list;
    // A fallback choice ('F') carries no list. Otherwise the count digit is followed by 17-byte
    // entries: labels "A" and "B" give "2", then "1A" plus 15 blanks, then "2B" plus 15 blanks.
    if (kind != 'F') {
        const size_t count = std::min(card.labels.size(), kChoiceMaxEntries);
        list = std::to_string(count);
        for (size_t i = 0; i < count; ++i)
            list += std::to_string(i + 1) + Fit(card.labels[i], kChoiceLabelWidth);
    }
    return MakeDeviceFrame(std::string(kCardChoiceAnswer) + kind + kFs + Part(list));
}

std::string ReaderProfile::Answer(const std::string& command)
{
    // Answers by request name. An empty result means the profile sends nothing, so Serve's job
    // holds at most the ACK of ackFirst and a lead. Card requests of the wrong kind also answer
    // empty: a cash card for cardstart or cardadd, or a non-cash card for cashstart.
    const std::string name = RequestName(command);
    if (name == "init")
        return std::string(kAck);
    if (name == "info")
        return MakeDeviceFrame(std::string(kInfoAnswer) + Fit(infoRecord, kInfoSize));
    if (name == "integrity") {
        std::string data(kIntegritySize, ' ');
        PutField(data, kIntegrityCertNo, std::string_view(infoRecord).substr(kInfoCertNo.offset, kInfoCertNo.width));
        PutField(data, kIntegrityResult, std::string(1, integrityResult));
        PutField(data, kIntegrityTime, integrityTime);
        PutField(data, kIntegrityRest, "");
        return MakeDeviceFrame(std::string(kIntegrityAnswer) + data);
    }
    if (name == "keysign")
        return MakeDeviceFrame(std::string(kKeySignAnswer) + Fit(keySignAnswer, kKeySignSize));
    if (name == "keyipek")
        return MakeDeviceFrame(std::string(kKeyIpekAnswer));

    // The data after the three command bytes; empty when the command has nothing more.
    const std::string data = command.size() > kCommandSize ? command.substr(kCommandSize) : std::string();
    const std::string certNo = infoRecord.substr(kInfoCertNo.offset, kInfoCertNo.width);
    const std::string cashData = card.cashCardData.substr(0, kCashCardDataWidth);
    if (name == "cardstart") {
        switch (card.kind) {
        case CardKind::Chip:
            return CardRecord(true);
        case CardKind::Stripe:
            return CardRecord(false);
        case CardKind::ChoiceA:
            return CardChoice('A');
        case CardKind::ChoiceS:
            return CardChoice('S');
        case CardKind::Fallback:
            return CardChoice('F');
        case CardKind::UnionPay:
            return UnionPayRecord();
        case CardKind::Code:
            return CodeRecord();
        case CardKind::CashOne:
        case CardKind::CashMany:
            return {};
        }
    }
    if (name == "cardadd") {
        if (IsCashCard(card.kind))
            return {};
        if (card.kind == CardKind::UnionPay)
            return UnionPayRecord();
        if (card.kind == CardKind::Code)
            return CodeRecord();
        // cardadd reads the chip unless the card is a fallback or stripe card.
        return CardRecord(card.kind != CardKind::Fallback && card.kind != CardKind::Stripe);
    }
    if (name == "cashstart") {
        if (!IsCashCard(card.kind))
            return {};
        return MakeDeviceFrame(std::string(card.kind == CardKind::CashOne ? kCashOneAnswer : kCashManyAnswer) +
                               Part(cashData));
    }
    if (name == "cardenc") {
        const int length = Digits(data, kCardEncReqLength);
        // The stated length is capped at the 40-byte number field, and a zero or invalid length
        // gives an empty number and "00". Length "16" takes 16 bytes from offset 16 and answers
        // "32" with 32 scrambled characters, which fit the 98-byte field.
        const size_t n = length > 0 ? std::min<size_t>(static_cast<size_t>(length), kCardEncReqNumber.width) : 0;
        const std::string scrambled = ScrambleHex(data.substr(std::min(data.size(), kCardEncReqNumber.offset), n));
        std::string out(kCardEncSize, ' ');
        PutField(out, kCardEncCertNo, certNo);
        PutField(out, kCardEncLength, ZeroPadded(scrambled.size(), 2));
        PutField(out, kCardEncData, scrambled);
        PutField(out, kCardEncTail, cardEncTail);
        return MakeDeviceFrame(std::string(kCardEncAnswer) + out);
    }
    if (name == "msgenc") {
        // the hex form doubles the message: a longer message is cut to what the host takes
        const int length = Digits(data, kMsgEncReqLength);
        // A stated length of 200 is cut to 132 bytes and answered as "0264" followed by 264
        // characters.
        const size_t m = length > 0 ? std::min<size_t>(static_cast<size_t>(length), kMsgEncMaxText) : 0;
        const std::string scrambled = ScrambleHex(data.substr(std::min(data.size(), kMsgEncReqText), m));
        return MakeDeviceFrame(std::string(kMsgEncAnswer) + certNo + kFs +
                               Part(ZeroPadded(scrambled.size(), 4) + scrambled));
    }
    if (name == "emvafter")
        return MakeDeviceFrame(std::string(kEmvAfterAnswer) + emvAfterResult + kFs +
                               Part(emvAfterData.substr(0, kEmvAfterDataWidth)) +
                               emvAfterTail.substr(0, kEmvAfterTailWidth));
    if (name == "cashaccounts") {
        // The count is taken % 100 to keep two digits, but every account is still listed: three
        // accounts give "03" and three parts of at most 16 bytes each.
        std::string out = ZeroPadded(card.accounts.size() % 100, 2);
        for (const std::string& account : card.accounts)
            out += Part(account.substr(0, kAccountWidth));
        return MakeDeviceFrame(std::string(kCashAccountsAnswer) + out);
    }
    if (name == "cashpick") {
        // the picked account's card data: the card's, its last two characters the choice
        std::string picked = cashData;
        const std::string choice =
            Fit(std::string_view(data).substr(0, std::min(data.size(), kPickChoice.width)), kPickChoice.width);
        // Replaces the last two characters of the card data with the host's choice, blank-filled,
        // so card data ending "XY" and choice "07" end in "07".
        picked.replace(picked.size() - std::min(picked.size(), kPickChoice.width), kPickChoice.width, choice);
        return MakeDeviceFrame(std::string(kCashOneAnswer) + Part(picked.substr(0, kCashCardDataWidth)));
    }
    if (name == "cashcomplete")
        return MakeDeviceFrame(std::string(kCashCompleteAnswer) + Fit(cashCompleteAnswer, kCashCompleteSize));
    return {};
}

namespace {

// Sign-pad command bytes: request A-n, answer B-n.
constexpr char kPadPinRequest = '\xA4';
constexpr char kPadPinAnswer = '\xB4';
constexpr char kPadTextRequest = '\xA3';
constexpr char kPadTextAnswer = '\xB3';
constexpr char kPadDisplayRequest = '\xA5';
constexpr char kPadDisplayAnswer = '\xB5';
constexpr char kPadScoreRequest = '\xA6';
constexpr char kPadScoreAnswer = '\xB6';
constexpr char kPadPrintRequest = '\xA8';
constexpr char kPadPrintAnswer = '\xB8';
constexpr char kPadSelectRequest = '\xA9';
constexpr char kPadSelectAnswer = '\xB9';
constexpr char kPadCurrencyRequest = '\xAA';
constexpr char kPadCurrencyAnswer = '\xBA';
constexpr char kPadSignRequest = '\xA1';
constexpr char kPadTransferRequest = '\xA2';
constexpr char kPadSignAnswer = '\xB2';
// The command byte of the 6-byte per-point frames that SignStream sends.
constexpr char kPadShortFrame = '\xB1';

struct PadRequestName
{
    char command;
    const char* name;
};

// Pad requests are told apart by their first command byte alone.
constexpr PadRequestName kPadRequests[] = {
    {kPadPinRequest, "pin"},           {kPadTextRequest, "text"},   {kPadDisplayRequest, "display"},
    {kPadScoreRequest, "score"},       {kPadPrintRequest, "print"}, {kPadSelectRequest, "select"},
    {kPadCurrencyRequest, "currency"}, {kPadSignRequest, "sign"},   {kPadTransferRequest, "transfer"},
};

// PIN request data (A4): the card number up to an FS, then "01" and the 16-character key text.
constexpr size_t kPadKeyTextOffset = 2; // after the card number's FS
constexpr size_t kPadKeyTextWidth = 16;
// The card number before the FS must be 1 to 19 bytes; otherwise PinAnswer answers empty.
constexpr size_t kPadMaxCardNumber = 19;
// PIN answer data (B4): PIN length 2, "01", the PIN block 16; the short misanswer keeps 10.
constexpr std::string_view kPadPinMiddle = "01";
constexpr size_t kPadShortPinData = 10;
// Message-select request data (A9): title 16, count 2, then the FS-ended item slots.
constexpr Field kPadSelectTitle{0, 16};
constexpr Field kPadSelectCount{16, 2};
// The item slots start after the 16-byte title and the 2-byte count.
constexpr size_t kPadSelectSlots = 18;
// Answer widths.
constexpr size_t kPadScoreWidth = 2;
constexpr size_t kPadPrintWidth = 1;
constexpr size_t kPadSelectWidth = 2;
constexpr size_t kPadCurrencyWidth = 3;
constexpr size_t kPadMaxText = 49;
constexpr std::string_view kPadDisplayData = "00";
// Signature answer data (B2): product field 16, n in 2 bytes high first, n bytes.
constexpr size_t kPadSignProductWidth = 16;
// STX, command, X, Y, ETX and LRC: the size of each SignStream frame and the step of ShapeReply's
// cuts.
constexpr size_t kPadShortFrameSize = 6;

constexpr size_t kDesBlock = 8;
using DesBlock = std::array<unsigned char, kDesBlock>;

// Single DES is in OpenSSL's legacy provider: a library context of the simulator's own holds it.
class SimDes
{
public:
    // The instance is built on the first call and kept to program exit. The cipher stays null when
    // the context or either provider cannot load, and DesBlockRun then returns false.
    static const EVP_CIPHER* Cipher()
    {
        static SimDes des;
        return des.m_cipher;
    }

private:
    SimDes()
    {
        m_ctx = OSSL_LIB_CTX_new();
        if (!m_ctx)
            return;
        // Both providers are loaded into the simulator's own library context, so the process-wide
        // default context is left as it is.
        m_legacy = OSSL_PROVIDER_load(m_ctx, "legacy");
        m_default = OSSL_PROVIDER_load(m_ctx, "default");
        if (m_legacy && m_default)
            m_cipher = EVP_CIPHER_fetch(m_ctx, "DES-ECB", nullptr);
    }
    ~SimDes()
    {
        EVP_CIPHER_free(m_cipher);
        if (m_legacy)
            OSSL_PROVIDER_unload(m_legacy);
        if (m_default)
            OSSL_PROVIDER_unload(m_default);
        OSSL_LIB_CTX_free(m_ctx);
    }
    SimDes(const SimDes&) = delete;
    SimDes& operator=(const SimDes&) = delete;

    OSSL_LIB_CTX* m_ctx = nullptr;
    OSSL_PROVIDER* m_legacy = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
    EVP_CIPHER* m_cipher = nullptr;
};

// One DES-ECB block; false when DES is not available.
bool DesBlockRun(bool encrypt, const DesBlock& key, const DesBlock& in, DesBlock& out)
{
    // Padding is off and there is a single 8-byte update, so the run succeeds only when exactly 8
    // bytes come out.
    const EVP_CIPHER* cipher = SimDes::Cipher();
    EVP_CIPHER_CTX* ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
    if (!ctx)
        return false;
    int written = 0;
    int tail = 0;
    const bool ok = EVP_CipherInit_ex2(ctx, cipher, key.data(), nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(kDesBlock)) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + written, &tail) == 1 &&
                    written + tail == static_cast<int>(kDesBlock);
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// 16 hexadecimal characters into 8 bytes; false when they are not.
bool HexBlock(std::string_view hex, DesBlock& out)
{
    // Takes exactly 16 characters, in either letter case.
    if (hex.size() != kDesBlock * 2)
        return false;
    for (size_t i = 0; i < kDesBlock; ++i) {
        unsigned value = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = hex[i * 2 + k];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else
                return false;
        }
        out[i] = static_cast<unsigned char>(value);
    }
    return true;
}

std::string BlockHex(const DesBlock& block)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : block) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

bool AllDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ISO 9564-1 format 0, clear: PIN field (0, the length as one hex digit, the digits, F fill) XOR
// account field (0000, then the 12 rightmost digits of the card number without its check digit,
// zeros on the left when it has fewer).
bool Format0Block(const std::string& pin, std::string_view card, DesBlock& block)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The PIN must be 4 to 12 digits and the card number all digits. For PIN "1234" and card
    // "9410010000001234", the PIN field is "041234" filled with F to 16 characters. The card less
    // its check digit ends in "001000000123", so the account field is "0000001000000123". The
    // block is their bytes XORed.
    if (pin.size() < 4 || pin.size() > 12 || !AllDigits(pin) || !AllDigits(card))
        return false;
    std::string pinField = std::string("0") + kHex[pin.size()] + pin;
    pinField.resize(16, 'F');
    const std::string_view body = card.substr(0, card.size() - 1);
    // A one-digit card number leaves an empty body, so the account field is all zeros.
    const std::string_view last12 = body.substr(body.size() > 12 ? body.size() - 12 : 0);
    std::string accountField = std::string(16 - last12.size(), '0') + std::string(last12);
    DesBlock pinBytes{};
    DesBlock accountBytes{};
    const bool ok = HexBlock(pinField, pinBytes) && HexBlock(accountField, accountBytes);
    for (size_t i = 0; i < kDesBlock; ++i)
        block[i] = pinBytes[i] ^ accountBytes[i];
    // The clear PIN field and its bytes are wiped before return; `block` still holds the clear
    // block for the caller.
    OPENSSL_cleanse(pinField.data(), pinField.size());
    OPENSSL_cleanse(pinBytes.data(), pinBytes.size());
    return ok;
}

std::string PadFrame(char command, std::string_view data)
{
    return MakeDeviceFrame(std::string(1, command) + std::string(data));
}

} // namespace

std::vector<std::string> PadSelection::Items() const
{
    std::vector<std::string> items;
    // Empty slots (two FS in a row) are left out.
    for (const std::string& slot : itemSlots)
        if (!slot.empty())
            items.push_back(slot);
    return items;
}

bool DecodePadSelection(const std::string& hostFrame, PadSelection& selection)
{
    // STX, length 2, command, data, ETX, LRC
    if (hostFrame.size() < 6 + kPadSelectSlots || hostFrame[3] != kPadSelectRequest)
        return false;
    // The data starts after the command byte at 3 and stops before the ETX and LRC.
    const std::string data = hostFrame.substr(4, hostFrame.size() - 6);
    selection = {};
    selection.title = data.substr(kPadSelectTitle.offset, kPadSelectTitle.width);
    selection.count = data.substr(kPadSelectCount.offset, kPadSelectCount.width);
    size_t from = kPadSelectSlots;
    // Each FS ends a slot. The bytes after the last FS go to `unended`, so a list whose last item
    // lacks its FS still shows that item.
    for (size_t fs = data.find(kFs, from); fs != std::string::npos; fs = data.find(kFs, from)) {
        selection.itemSlots.push_back(data.substr(from, fs - from));
        from = fs + 1;
    }
    selection.unended = data.substr(from);
    return true;
}

std::string PadProfile::RequestName(const std::string& command) const
{
    if (MakeDeviceFrame(command) == kInitFrame)
        return "init";
    if (command == kEotCommand)
        return "eot";
    for (const PadRequestName& request : kPadRequests)
        if (!command.empty() && command[0] == request.command)
            return request.name;
    return "other";
}

int PadProfile::HoldMs(const std::string& command) const
{
    const std::string name = RequestName(command);
    // After Arrive marks the customer done, every request is answered at once until an answered
    // request calls Taken.
    if (name == "init" || name == "eot" || name == "other" || m_customerDone)
        return 0;
    // the signature is in the pad once the customer signed: it sends it when it sends it
    if (name == "transfer")
        return std::max(transferDelayMs, 0);
    return std::max(customerDelayMs, 0);
}

std::vector<PadPen> DefaultPadStroke()
{
    // a rising, then falling line across the pad: 40 distinct points
    std::vector<PadPen> stroke;
    // x runs 20, 22, ... 98; y falls from 50 to 12 over the first 20 points and rises from 12 to
    // 50 over the last 20.
    for (int i = 0; i < 40; ++i) {
        const int x = 20 + 2 * i;
        const int y = i < 20 ? 50 - 2 * i : 12 + 2 * (i - 20);
        stroke.push_back({static_cast<unsigned char>(x), static_cast<unsigned char>(y)});
    }
    return stroke;
}

std::string PadProfile::DefaultSignData()
{
    std::string data;
    // 300 bytes, each (i * 37 + 11) mod 256.
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>((i * 37 + 11) & 0xFF);
    return data;
}

std::string PadProfile::SignStream() const
{
    std::vector<PadPen> pens = signPoints;
    // kPadTransferWait goes after the points when signTransferWait is set.
    if (signTransferWait)
        pens.push_back(kPadTransferWait);
    std::string stream;
    for (const PadPen& pen : pens) {
        // STX, B1, X, Y, then two bytes of the pad's own: ETX and the XOR of bytes 1 to 4
        std::string f{kStx, kPadShortFrame, static_cast<char>(pen.x), static_cast<char>(pen.y), kEtx};
        // The LRC covers bytes 1 to 4: the command, X, Y and ETX.
        f += Lrc(f, f.size());
        stream += f;
    }
    return stream;
}

void PadProfile::ShapeReply(const std::string& command, const std::string& answer, DeviceReply& reply)
{
    // Only a plain sign reply with signPaceMs set is reshaped. It becomes a split at every 6
    // bytes, one write per point frame, signPaceMs apart: 40 points give cuts at 6, 12, ... 234
    // and 40 writes.
    if (RequestName(command) != "sign" || signPaceMs <= 0 || reply.fault != DeviceFault::None || reply.ackFirst)
        return;
    reply.fault = DeviceFault::Split;
    reply.splitAt.clear();
    for (size_t at = kPadShortFrameSize; at < answer.size(); at += kPadShortFrameSize)
        reply.splitAt.push_back(static_cast<int>(at));
    reply.pauseMs = signPaceMs;
}

void PadProfile::Arrive()
{
    m_customerDone = true;
}

void PadProfile::Taken()
{
    m_customerDone = false;
}

std::string PadProfile::PinAnswer(const std::string& data) const
{
    // The request data is the card number, an FS, two bytes and a 16-character key text. The key
    // text is decrypted with the KEK into the working key, which then encrypts the format 0 block.
    // The answer is the PIN's 2-digit length, "01" and the block as 16 hex digits; any failure
    // gives an empty answer, which Answer turns into a NAK.
    const size_t fs = data.find(kFs);
    if (fs == std::string::npos || fs == 0 || fs > kPadMaxCardNumber ||
        data.size() < fs + 1 + kPadKeyTextOffset + kPadKeyTextWidth)
        return {};
    const std::string_view card = std::string_view(data).substr(0, fs);
    const std::string_view keyText = std::string_view(data).substr(fs + 1 + kPadKeyTextOffset, kPadKeyTextWidth);
    DesBlock kekBytes{};
    DesBlock encKey{};
    DesBlock workKey{};
    DesBlock clear{};
    DesBlock block{};
    // the pad holds only its KEK: the working key comes from the request's key text
    const bool ok = HexBlock(kek, kekBytes) && HexBlock(keyText, encKey) &&
                    DesBlockRun(false, kekBytes, encKey, workKey) && Format0Block(pin, card, clear) &&
                    DesBlockRun(true, workKey, clear, block);
    OPENSSL_cleanse(kekBytes.data(), kekBytes.size());
    OPENSSL_cleanse(workKey.data(), workKey.size());
    OPENSSL_cleanse(clear.data(), clear.size());
    if (!ok)
        return {};
    return ZeroPadded(pin.size(), 2) + std::string(kPadPinMiddle) + BlockHex(block);
}

std::string PadProfile::Answer(const std::string& command)
{
    const std::string name = RequestName(command);
    if (name == "init")
        return std::string(kAck);
    if (name == "eot" || name == "other")
        return {};
    // Any answered pad request clears the customer's done mark, so the next request waits
    // customerDelayMs again.
    Taken();
    const std::string data = command.substr(1);
    if (name == "pin") {
        const std::string pinData = PinAnswer(data);
        return pinData.empty() ? std::string(kNak) : PadFrame(kPadPinAnswer, pinData);
    }
    if (name == "text") {
        // The text is cut to 49 bytes and sent behind its 2-digit length.
        const std::string carried = text.substr(0, kPadMaxText);
        return PadFrame(kPadTextAnswer, ZeroPadded(carried.size(), 2) + carried);
    }
    if (name == "display")
        return PadFrame(kPadDisplayAnswer, kPadDisplayData);
    if (name == "score")
        return PadFrame(kPadScoreAnswer, Fit(score, kPadScoreWidth));
    if (name == "print")
        return PadFrame(kPadPrintAnswer, Fit(print, kPadPrintWidth));
    if (name == "select") {
        // DecodePadSelection expects a whole frame, so the command is framed again; the decoded
        // selection is kept in `selection`.
        DecodePadSelection(MakeDeviceFrame(command), selection);
        return PadFrame(kPadSelectAnswer, Fit(select, kPadSelectWidth));
    }
    if (name == "sign")
        return SignStream();
    if (name == "transfer") {
        // The data length goes into two bytes, high first, so it is capped at 0xFFFF: 300 bytes
        // give 0x01 and 0x2C.
        const size_t n = std::min<size_t>(signData.size(), 0xFFFF);
        return PadFrame(kPadSignAnswer, Fit(signProduct, kPadSignProductWidth) + static_cast<char>((n >> 8) & 0xFF) +
                                            static_cast<char>(n & 0xFF) + signData.substr(0, n));
    }
    // Currency is the only request name left by this point.
    return PadFrame(kPadCurrencyAnswer, Fit(currency, kPadCurrencyWidth));
}

std::string PadProfile::OwnAnswer(const std::string& command, const std::string& own)
{
    // Clears the done mark, and for a select request keeps `selection`, as Answer does; an unknown
    // word answers empty.
    Taken();
    if (RequestName(command) == "select")
        DecodePadSelection(MakeDeviceFrame(command), selection);
    const std::string carried = text.substr(0, kPadMaxText);
    if (own == "wrongkind")
        return PadFrame(kPadDisplayAnswer, kPadDisplayData);
    if (own == "badcount" || own == "badcount=50")
        return PadFrame(kPadTextAnswer, "50" + carried);
    if (own == "badcount=00")
        return PadFrame(kPadTextAnswer, "00" + carried);
    // The count states one byte more than the text carries, so 10 carried bytes give "11".
    if (own == "badcount=over")
        return PadFrame(kPadTextAnswer, ZeroPadded(carried.size() + 1, 2) + carried);
    if (own == "short") {
        std::string pinData = RequestName(command) == "pin" ? PinAnswer(command.substr(1)) : std::string();
        // When the real PIN answer cannot be built, a zero block stands in; either way only the
        // first 10 bytes are sent.
        if (pinData.empty())
            pinData = ZeroPadded(pin.size(), 2) + std::string(kPadPinMiddle) + std::string(16, '0');
        return PadFrame(kPadPinAnswer, pinData.substr(0, kPadShortPinData));
    }
    if (own == "longsign") {
        // n one more than the data the frame carries
        const size_t n = std::min<size_t>(signData.size(), 0xFFFE) + 1;
        return PadFrame(kPadSignAnswer, Fit(signProduct, kPadSignProductWidth) + static_cast<char>((n >> 8) & 0xFF) +
                                            static_cast<char>(n & 0xFF) + signData.substr(0, n - 1));
    }
    return {};
}

// Shared by the public methods and both threads. mutex guards the lists, the jobs and the hold,
// and changed wakes every waiter; junk and frame belong to the reading thread alone.
struct DeviceSim::State
{
    mutable std::mutex mutex;
    mutable std::condition_variable changed; // a frame received, a write made, a job queued, stop
    std::mutex lineMutex;                    // one write at a time on the line

    int master = -1;
    int wake = -1;
    std::string slavePath;
    std::string linkPath;
    bool running = false;
    bool stopping = false;
    std::thread reader;
    std::thread writer;

    std::vector<HostFrame> received;
    std::vector<DeviceWrite> written;
    std::deque<DeviceReply> queued;
    std::map<std::string, DeviceReply> byName;
    std::deque<Job> jobs;
    bool answering = false; // the writer is at a job it took from `jobs`

    // the request the device holds unanswered (one at a time: any other host frame drops it)
    struct Held
    {
        std::string command;
        DeviceReply reply;
    };
    std::optional<Held> held;
    std::optional<SteadyClock::time_point> arriveAt; // when the profile's wait ends

    // receive assembly, reading thread only
    std::string junk;
    std::string frame;
};

namespace {

// Writes all bytes to the master unless no host holds the terminal. True when all were written.
bool WriteLine(int master, const std::string& bytes)
{
    // A master whose slave no host holds reports a hang-up, so nothing is written and the result
    // is false. Later, on EAGAIN, it waits up to kWriteRoomMs for room; a timeout or a hang-up
    // mid-way drops the rest.
    pollfd probe{master, POLLOUT, 0};
    if (::poll(&probe, 1, 0) < 0 || (probe.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd room{master, POLLOUT, 0};
        if (::poll(&room, 1, kWriteRoomMs) <= 0 || (room.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return false;
    }
    return true;
}

} // namespace

DeviceSim::DeviceSim(std::unique_ptr<DeviceProfile> profile)
    : m_profile(profile ? std::move(profile) : std::make_unique<ReaderProfile>()), m_state(std::make_unique<State>())
{
}

DeviceSim::~DeviceSim()
{
    // Stop joins both threads before the members are destroyed.
    Stop();
}

bool DeviceSim::Start(int com, const std::string& devicesFolder)
{
    State& s = *m_state;
    // A simulator that is already running, or a COM number outside 1 to 256, is refused.
    if (s.running || com < 1 || com > 256)
        return false;
    std::string folder = devicesFolder.empty() ? DefaultDevicesFolder() : devicesFolder;
    // Trailing slashes are trimmed ("/tmp/dev//" becomes "/tmp/dev"), but a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty() || !MakeFolders(folder))
        return false;

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return false;
    char name[128] = {};
    bool ok = ::grantpt(master) == 0 && ::unlockpt(master) == 0 && ::ptsname_r(master, name, sizeof name) == 0 &&
              MakeRaw(master);
    if (ok) {
        // the line discipline keeps the slave's settings while the master lives; closing it again
        // puts the master into its hang-up state, so the host's absence shows from the start
        const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        ok = slave >= 0 && MakeRaw(slave);
        if (slave >= 0)
            ::close(slave);
    }
    // The master is made non-blocking, so the reading thread drains it until EAGAIN and WriteLine
    // waits on poll when the terminal is full.
    ok = ok && ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0;
    // The eventfd is how Stop wakes the reading thread out of its poll.
    const int wake = ok ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    const std::string link = folder + "/COM" + std::to_string(com);
    if (wake >= 0) {
        // a new name renamed over the old entry replaces a stale link in one step
        const std::string temp = folder + "/.COM" + std::to_string(com) + "." + std::to_string(::getpid()) + ".new";
        ::unlink(temp.c_str());
        ok = ::symlink(name, temp.c_str()) == 0 && ::rename(temp.c_str(), link.c_str()) == 0;
        if (!ok)
            ::unlink(temp.c_str());
    }
    // On any failure the descriptors are closed and nothing is started.
    if (!ok || wake < 0) {
        if (wake >= 0)
            ::close(wake);
        ::close(master);
        return false;
    }

    {
        std::lock_guard lock(s.mutex);
        s.master = master;
        s.wake = wake;
        s.slavePath = name;
        s.linkPath = link;
        s.stopping = false;
        s.running = true;
        s.jobs.clear();
        s.junk.clear();
        s.frame.clear();
    }

    // The writing thread holds mutex except while it writes. With no job queued and the profile's
    // wait due, it calls Arrive and then ServeHeld. With no job it sleeps until arriveAt or a
    // notify; otherwise it plays the front job piece by piece.
    s.writer = std::thread([this] {
        State& st = *m_state;
        std::unique_lock lock(st.mutex);
        for (;;) {
            if (st.stopping)
                return;
            // The arrival waits for an empty queue, so the ACK of ackFirst goes out before the
            // held answer.
            if (st.jobs.empty() && st.arriveAt && SteadyClock::now() >= *st.arriveAt) {
                st.arriveAt.reset();
                m_profile->Arrive();
                ServeHeld();
                continue;
            }
            if (st.jobs.empty()) {
                if (st.arriveAt) {
                    const SteadyClock::time_point at = *st.arriveAt;
                    st.changed.wait_until(lock, at);
                } else {
                    st.changed.wait(lock);
                }
                continue;
            }
            Job job = std::move(st.jobs.front());
            st.jobs.pop_front();
            st.answering = true;
            for (Piece& piece : job) {
                // A pause is a wait on `changed` that ends early on stop, leaving the rest of the
                // job unwritten.
                if (piece.pauseMs > 0 &&
                    st.changed.wait_for(lock, std::chrono::milliseconds(piece.pauseMs), [&] { return st.stopping; }))
                    return;
                // The state mutex is released during the write so the reading thread can record
                // frames meanwhile; lineMutex keeps SendRaw from interleaving.
                lock.unlock();
                bool delivered;
                {
                    std::lock_guard line(st.lineMutex);
                    delivered = WriteLine(st.master, piece.bytes);
                }
                lock.lock();
                // Each written piece is logged, with whether it reached the terminal.
                st.written.push_back({std::move(piece.bytes), delivered, SteadyClock::now()});
                st.changed.notify_all();
            }
            st.answering = false;
            st.changed.notify_all();
        }
    });

    // The reading thread passes bytes through feed, which keeps junk that comes before an STX and
    // assembles one frame at a time.
    s.reader = std::thread([this] {
        State& st = *m_state;
        auto record = [&](std::string bytes, bool stx, bool lrcOk) {
            std::lock_guard lock(st.mutex);
            st.received.push_back({std::move(bytes), stx, lrcOk, SteadyClock::now()});
            st.changed.notify_all();
        };
        auto flushJunk = [&] {
            if (!st.junk.empty())
                record(std::move(st.junk), false, false);
            st.junk.clear();
        };
        // a frame cut by the host's close, or one whose length cannot be
        auto dropFrame = [&] {
            if (!st.frame.empty())
                record(std::move(st.frame), true, false);
            st.frame.clear();
        };
        // Called when the frame holds length + 4 bytes, and holds the state mutex from the record
        // on. A bad LRC queues a NAK, a frame whose byte before the LRC is not ETX is only
        // recorded, and any other frame goes to Serve.
        auto complete = [&] {
            const std::string frame = std::move(st.frame);
            st.frame.clear();
            const size_t end = frame.size() - 1;
            const bool lrcOk = Lrc(frame, end) == frame[end];
            std::lock_guard lock(st.mutex);
            st.received.push_back({frame, true, lrcOk, SteadyClock::now()});
            if (!lrcOk) {
                st.jobs.push_back({{std::string(kNak), 0}});
            } else if (frame[end - 1] == kEtx) {
                // The command runs from byte 3 up to the ETX: an 8-byte frame (end 7) gives the 3
                // bytes at 3 to 5.
                const std::string command = frame.substr(3, end - 4);
                // Whether the profile's wait belongs to the request; when a request is held, the
                // held one is asked about.
                const bool perRequest = st.held ? m_profile->WaitBelongsToHeld(st.held->command)
                                                : m_profile->WaitBelongsToRequest();
                if (perRequest && st.held && st.held->command == command) {
                    // the host sent the held request again: the device is still at it
                    st.changed.notify_all();
                    return;
                }
                // the device does one thing at a time: a new frame ends the wait for the held one
                st.held.reset();
                // A wait that belonged to the dropped request ends with it; a wait of the device's
                // own, such as a card on its way, keeps its deadline.
                if (perRequest)
                    st.arriveAt.reset();
                const std::string name = m_profile->RequestName(command);
                DeviceReply reply;
                // A queued reply goes to the next non-eot frame, whatever its name. Otherwise the
                // reply set for the name is used, else a default-constructed DeviceReply.
                if (name != "eot" && !st.queued.empty()) {
                    reply = st.queued.front();
                    st.queued.pop_front();
                } else if (auto it = st.byName.find(name); it != st.byName.end()) {
                    reply = it->second;
                }
                Serve(command, std::move(reply));
            }
            st.changed.notify_all();
        };
        auto feed = [&](char c) {
            // Bytes outside a frame collect as junk until an STX starts one; the junk is then
            // recorded as a frame of its own, without STX.
            if (st.frame.empty()) {
                if (c != kStx) {
                    st.junk += c;
                    return;
                }
                flushJunk();
                st.frame += c;
                return;
            }
            st.frame += c;
            if (st.frame.size() < 3)
                return;
            // The length is bytes 1 and 2, high first. A length under 2, or a frame over
            // kMaxFrame, is recorded as a bad frame; a frame is complete at length + 4 bytes, for
            // example 8 for length 4.
            const size_t length =
                static_cast<unsigned char>(st.frame[1]) * 256u + static_cast<unsigned char>(st.frame[2]);
            if (length < 2 || length + 4 > kMaxFrame)
                dropFrame();
            else if (st.frame.size() == length + 4)
                complete();
        };

        bool hungUp = false;
        char buffer[4096];
        for (;;) {
            pollfd p[2] = {{st.wake, POLLIN, 0}, {st.master, POLLIN, 0}};
            // Before a hang-up the poll blocks on the eventfd and the master. After one it polls
            // the eventfd every kIdlePollMs and probes the master without waiting, since the
            // master would report the hang-up at once.
            const int r = ::poll(p, hungUp ? 1 : 2, hungUp ? kIdlePollMs : -1);
            if (r < 0 && errno != EINTR)
                break;
            if (p[0].revents & POLLIN)
                break;
            if (hungUp) {
                p[1].revents = 0;
                ::poll(&p[1], 1, 0);
            }
            if (p[1].revents & POLLIN) {
                for (;;) {
                    // Reads until EAGAIN, EIO or end of input, feeding every byte in order.
                    const ssize_t n = ::read(st.master, buffer, sizeof buffer);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        break; // EAGAIN: all taken; EIO: the host closed after writing
                    for (ssize_t i = 0; i < n; ++i)
                        feed(buffer[i]);
                }
            }
            const bool hangUp = (p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            // When the host goes, a frame it cut short and any junk are recorded at once, so they
            // never join bytes from the next open.
            if (hangUp && !hungUp) {
                flushJunk();
                dropFrame();
            }
            hungUp = hangUp;
        }
        // On the way out, after a stop or a poll error, leftovers are recorded too.
        flushJunk();
        dropFrame();
    });
    return true;
}

void DeviceSim::Stop()
{
    // Order matters: the writer is woken through `changed` and the reader through the eventfd,
    // both are joined, and only then are the link removed and the descriptors closed. received,
    // written and the scripted replies stay, so Received still works after Stop.
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        if (!s.running)
            return;
        s.stopping = true;
        s.changed.notify_all();
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(s.wake, &one, sizeof one);
    if (s.reader.joinable())
        s.reader.join();
    if (s.writer.joinable())
        s.writer.join();

    // another simulator may have taken the name meanwhile: remove only our own link
    char target[256] = {};
    // readlink does not end the text with a null, so the target is built from the returned length.
    const ssize_t len = ::readlink(s.linkPath.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<size_t>(len)) == s.slavePath)
        ::unlink(s.linkPath.c_str());
    ::close(s.wake);
    ::close(s.master);

    std::lock_guard lock(s.mutex);
    s.wake = -1;
    s.master = -1;
    s.jobs.clear();
    s.answering = false;
    s.held.reset();
    s.arriveAt.reset();
    s.running = false;
    s.stopping = false;
}

std::string DeviceSim::DevicePath() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->slavePath;
}

void DeviceSim::SetReply(const std::string& requestName, const DeviceReply& reply)
{
    std::lock_guard lock(m_state->mutex);
    // A later call for the same name replaces the reply.
    m_state->byName[requestName] = reply;
}

void DeviceSim::QueueReply(const DeviceReply& reply)
{
    std::lock_guard lock(m_state->mutex);
    // Queued replies are used in order, one per host frame other than eot, before any reply set by
    // name.
    m_state->queued.push_back(reply);
}

void DeviceSim::ClearReplies()
{
    std::lock_guard lock(m_state->mutex);
    m_state->queued.clear();
    m_state->byName.clear();
}

void DeviceSim::SendRaw(const std::string& bytes)
{
    State& s = *m_state;
    int master;
    {
        std::lock_guard lock(s.mutex);
        // Nothing is written or logged while stopped, or for empty bytes.
        if (!s.running || bytes.empty())
            return;
        master = s.master;
    }
    bool delivered;
    {
        std::lock_guard line(s.lineMutex);
        delivered = WriteLine(master, bytes);
    }
    std::lock_guard lock(s.mutex);
    s.written.push_back({bytes, delivered, SteadyClock::now()});
    s.changed.notify_all();
}

std::vector<HostFrame> DeviceSim::Received() const
{
    std::lock_guard lock(m_state->mutex);
    // Returns a copy, taken under the mutex.
    return m_state->received;
}

bool DeviceSim::WaitForReceived(size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_state->mutex);
    // True when at least `count` frames are in within the timeout; any notify re-checks the count.
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_state->received.size() >= count; });
}

void DeviceSim::ClearReceived()
{
    State& st = *m_state;
    std::unique_lock lock(st.mutex);
    // a busy machine can hold the writer back past the host's close and its next open: the answer
    // to the last frame of one run would then reach the next run as if the device had sent it there
    st.changed.wait_for(lock, std::chrono::milliseconds(kAnswersDueBoundMs),
                        [&] { return !st.running || (st.jobs.empty() && !st.answering); });
    st.received.clear();
    st.written.clear();
}

std::vector<DeviceWrite> DeviceSim::Written() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->written;
}

bool DeviceSim::WaitForWritten(size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_state->written.size() >= count; });
}

void DeviceSim::Locked(const std::function<void()>& action)
{
    // Runs `action` under the state mutex, then ServeHeld, so a change it makes to the profile
    // releases a held request at once. std::mutex is not recursive, so `action` must not call the
    // locking methods of this class.
    std::lock_guard lock(m_state->mutex);
    action();
    ServeHeld();
}

void DeviceSim::Serve(const std::string& command, DeviceReply reply)
{
    // Runs with the state mutex held, called from the reading thread, the writing thread or
    // Locked. A reply that carries an answer is held while the profile's HoldMs is non-zero.
    // Otherwise the profile's lead and answer (OwnAnswer for Own) are built into a job.
    State& st = *m_state;
    std::string lead;
    if (CarriesAnswer(reply.fault)) {
        const int holdMs = m_profile->HoldMs(command);
        if (holdMs != 0) {
            // the ACK of ackFirst says the request was taken: it goes now, the answer later
            if (reply.ackFirst)
                st.jobs.push_back({{std::string(kAck), 0}});
            // The held reply has already sent its ACK, so the ACK is not sent again when the hold
            // ends.
            reply.ackFirst = false;
            st.held = State::Held{command, std::move(reply)};
            // An existing deadline is kept, so a wait that does not belong to the request carries
            // over to the next request.
            if (holdMs > 0 && !st.arriveAt)
                st.arriveAt = SteadyClock::now() + std::chrono::milliseconds(holdMs);
            st.changed.notify_all();
            return;
        }
        lead = m_profile->Lead(command);
    }
    const std::string answer =
        reply.fault == DeviceFault::Own ? m_profile->OwnAnswer(command, reply.own) : m_profile->Answer(command);
    if (reply.fault == DeviceFault::None)
        m_profile->ShapeReply(command, answer, reply);
    Job job = BuildReply(reply, answer, lead);
    if (!job.empty())
        st.jobs.push_back(std::move(job));
    st.changed.notify_all();
}

void DeviceSim::ServeHeld()
{
    State& st = *m_state;
    // Also runs with the mutex held. HoldMs is asked again, and the request stays held until it
    // answers 0.
    if (!st.held || m_profile->HoldMs(st.held->command) != 0)
        return;
    State::Held held = std::move(*st.held);
    st.held.reset();
    // A wait that belonged to this request ends now; a device wait is left running.
    if (m_profile->WaitBelongsToHeld(held.command))
        st.arriveAt.reset(); // the wait ended with its request
    Serve(held.command, std::move(held.reply));
}

void DeviceSim::PresentCard(CardKind kind, CardEvent event)
{
    Locked([&] {
        // Profiles with no reader ignore the call; the combined profile passes it to its reader.
        if (auto* reader = dynamic_cast<ReaderProfile*>(m_profile.get()))
            reader->PresentCard(kind, event);
        else if (auto* both = dynamic_cast<ReaderPadProfile*>(m_profile.get()))
            both->reader.PresentCard(kind, event);
    });
}

void DeviceSim::RemoveCard()
{
    Locked([&] {
        if (auto* reader = dynamic_cast<ReaderProfile*>(m_profile.get()))
            reader->RemoveCard();
        else if (auto* both = dynamic_cast<ReaderPadProfile*>(m_profile.get()))
            both->reader.RemoveCard();
    });
}

void ReaderCard::SetAccountCount(int count)
{
    accounts.clear();
    // Each account is "1101234567" followed by a 6-digit number, 16 characters in all: a count of
    // 2 gives numbers ending 000001 and 000002.
    for (int i = 1; i <= count; ++i)
        accounts.push_back("1101234567" + ZeroPadded(static_cast<size_t>(i), 6));
}

bool ReaderPadProfile::IsPadRequest(const std::string& command) const
{
    // init, eot and other go to the reader side.
    const std::string name = pad.RequestName(command);
    return name != "init" && name != "eot" && name != "other";
}

std::string ReaderPadProfile::Answer(const std::string& command)
{
    return IsPadRequest(command) ? pad.Answer(command) : reader.Answer(command);
}

std::string ReaderPadProfile::RequestName(const std::string& command) const
{
    return IsPadRequest(command) ? pad.RequestName(command) : reader.RequestName(command);
}

int ReaderPadProfile::HoldMs(const std::string& command) const
{
    const bool padRequest = IsPadRequest(command);
    const int ms = padRequest ? pad.HoldMs(command) : reader.HoldMs(command);
    // m_padHeld changes only when a request is held, so the Arrive that follows the timer goes to
    // the side that set it.
    if (ms != 0)
        m_padHeld = padRequest;
    return ms;
}

void ReaderPadProfile::Arrive()
{
    if (m_padHeld)
        pad.Arrive();
    else
        reader.Arrive();
}

bool ReaderPadProfile::WaitBelongsToHeld(const std::string& command) const
{
    // Each side's own rule decides whether the wait ends with the held request.
    return IsPadRequest(command) ? pad.WaitBelongsToRequest() : reader.WaitBelongsToRequest();
}

std::string ReaderPadProfile::OwnAnswer(const std::string& command, const std::string& own)
{
    return IsPadRequest(command) ? pad.OwnAnswer(command, own) : reader.OwnAnswer(command, own);
}

std::string ReaderPadProfile::Lead(const std::string& command)
{
    return IsPadRequest(command) ? pad.Lead(command) : reader.Lead(command);
}

void ReaderPadProfile::ShapeReply(const std::string& command, const std::string& answer, DeviceReply& reply)
{
    if (IsPadRequest(command))
        pad.ShapeReply(command, answer, reply);
    else
        reader.ShapeReply(command, answer, reply);
}

std::string FormatHostFrames(const std::vector<HostFrame>& frames)
{
    std::string out;
    if (frames.empty())
        return out;
    // Times are relative to the first frame.
    const auto first = frames.front().at;
    for (const HostFrame& frame : frames) {
        char text[32];
        // Each line is "+" and the seconds with three decimals, then the bytes as two-digit
        // upper-case hex, then " junk" or " bad-lrc" where that applies. A junk frame 1.5 s after
        // the first reads "+1.500", its bytes and " junk".
        std::snprintf(text, sizeof text, "+%.3f", std::chrono::duration<double>(frame.at - first).count());
        out += text;
        for (unsigned char c : frame.bytes) {
            std::snprintf(text, sizeof text, " %02X", c);
            out += text;
        }
        if (!frame.stx)
            out += " junk";
        else if (!frame.lrcOk)
            out += " bad-lrc";
        out += '\n';
    }
    return out;
}

} // namespace qx::sim
