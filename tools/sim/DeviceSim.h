// Serial-device simulator: one simulated card device on a pseudo-terminal in raw mode, linked as
// COMn in a devices folder, answering the host's device frames as its profile says or misbehaving
// in one of its named ways, and recording every frame the host sent. Runs on its own thread, so a
// test can drive the product's serial code against it in-process; `qxsim reader` and `qxsim pad`
// run it alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::sim {

// How the device treats one host frame.
enum class DeviceFault {
    None,          // answer as the profile says
    Silence,       // take the frame, answer nothing
    Nak,           // answer NAK 02 00 02 15 03 14 only
    Esc,           // answer ESC 02 00 02 1B 03 1A only
    Eot,           // answer EOT 02 00 02 04 03 05 only
    AckOnly,       // answer ACK 02 00 02 06 03 07, then nothing
    BadLrc,        // the answer with its check byte inverted
    JunkBeforeStx, // junk bytes, then the answer
    Split,         // the answer in pieces (splitAt), each its own write, pauseMs apart
    Merged,        // the answer written together with the following answer (ACK + answer in one write)
    DeviceError,   // the device error frame E0 FE FE + 2-character code + 64-byte message
    Exact,         // exactBytes as they are, in place of the answer (a malformed answer)
    Own,           // the profile's own misanswer named by `own`, in place of the answer
};

struct DeviceReply
{
    DeviceFault fault = DeviceFault::None;
    int delayMs = 0;            // wait before answering (real milliseconds)
    bool ackFirst = false;      // send ACK, then the answer (as two writes, unless Merged)
    std::vector<int> splitAt{}; // Split: offsets where the answer is cut (empty: byte by byte)
    int pauseMs = 5;            // Split: pause between the pieces; ackFirst: between the ACK and the answer
    std::string junk = "\x11\x22\x33";
    std::string errorCode = "E1"; // DeviceError: the 2-character code
    std::string errorMessage{};   // DeviceError: the message (CP949), blank-padded to 64
    std::string exactBytes{};     // Exact: the bytes written (nothing when empty)
    std::string own{};            // Own: the name of the profile's misanswer (PadProfile::OwnAnswer)
};

// One frame the host wrote, as the device read it (junk bytes before an STX are kept as a frame
// of their own with stx false).
struct HostFrame
{
    std::string bytes;
    bool stx = false;
    bool lrcOk = false;
    std::chrono::steady_clock::time_point at;
};

// One write the device made to the line (or would have made: not delivered when no host had the
// terminal open, since a closed port loses what a device sends).
struct DeviceWrite
{
    std::string bytes;
    bool delivered = false;
    std::chrono::steady_clock::time_point at;
};

// What a device answers: given one complete host frame, the bytes to write back (one write;
// faults reshape it). Profiles for the IC reader and the sign pad; the kiosk readers follow the same form.
class DeviceProfile
{
public:
    virtual ~DeviceProfile() = default;
    // `command` is the frame from its first command byte up to (not including) the ETX.
    // Returns the default reply bytes (one answer frame, or nothing).
    virtual std::string Answer(const std::string& command) = 0;
    // A short name of the request for scripting faults ("init", "info", "integrity", "keysign",
    // "keyipek", "eot", the reader's card requests; "other" for anything else).
    virtual std::string RequestName(const std::string& command) const = 0;

    // 0: `command` is answered now. Otherwise the simulator holds it, neither answered nor
    // acknowledged, until the device can answer: > 0 it can that many milliseconds after the
    // first held request (Arrive is called then), < 0 only after a change made through the
    // simulator (EditProfile, PresentCard). Replies that carry no answer (NAK, silence, ...) are
    // never held. A held request is dropped when the host sends any other frame.
    virtual int HoldMs(const std::string& command) const
    {
        (void)command;
        return 0;
    }
    // The wait that HoldMs gave has passed.
    virtual void Arrive() {}
    // False: the wait is the device's own (a card comes in when it comes). True: it belongs to the
    // held request (a customer keying on the pad): a frame that drops the request ends the wait
    // too, and the same request sent again while it is held goes on with it, unanswered.
    virtual bool WaitBelongsToRequest() const { return false; }
    // The same for the held request `command`, for a device whose waits differ by request.
    virtual bool WaitBelongsToHeld(const std::string& command) const
    {
        (void)command;
        return WaitBelongsToRequest();
    }
    // The bytes of DeviceFault::Own named `own`, in place of the answer to `command`.
    virtual std::string OwnAnswer(const std::string& command, const std::string& own)
    {
        (void)command;
        (void)own;
        return {};
    }
    // Bytes written just before the answer to `command`, as a write of their own (an event frame).
    virtual std::string Lead(const std::string& command)
    {
        (void)command;
        return {};
    }
    // The device's own shaping of a reply without a fault to `command` whose answer is `answer`
    // (the sign pad paces its point stream: each short frame its own write).
    virtual void ShapeReply(const std::string& command, const std::string& answer, DeviceReply& reply)
    {
        (void)command;
        (void)answer;
        (void)reply;
    }
};

// The card the reader is given, and what its card requests answer.
enum class CardKind {
    Chip,     // card start E0 04 01 -> E0 04 04 chip record (data byte 20 "Y", EMV data in part 3)
    Stripe,   // card start -> E0 04 04 stripe record (byte 20 "N", part 3 empty)
    ChoiceA,  // card start -> E0 04 02 "A" and the application list; E0 04 03 -> chip record
    ChoiceS,  // the same with "S"
    Fallback, // card start -> E0 04 02 "F"; the following E0 04 03 -> stripe record
    UnionPay, // card start -> E0 04 04 UnionPay record (data byte 17 "P", 18 the verification choice),
              // chip or stripe as unionPayChip says
    Code,     // card start -> E0 04 04 presented-code record (entry letter codeEntry, the code in part 3)
    CashOne,  // cash-IC start E0 12 01 -> E0 12 06 (one account)
    CashMany, // cash-IC start -> E0 12 02 (several accounts)
};

// An event frame the reader sends unasked just before a card-start answer.
enum class CardEvent {
    None,
    IcCardStart, // E0 10 10 with the data "IC CARD START"
    Ic,          // E0 10 10 without data
    Ms,          // E0 11 11
};

// What the reader reads from its card. The card record (E0 04 04 data): certification number
// (16, from the information record), entry letter, flags (data bytes 17-22), then from data
// byte 23 the parts, each ended by FS: part 0 empty, part 1 the encrypted card, part 2 the
// track-2 information, part 3 the EMV data (empty in a stripe record).
struct ReaderCard
{
    CardKind kind = CardKind::Chip;
    char chipEntry = 'I';         // entry letter of a chip record
    char stripeEntry = 'S';       // entry letter of a stripe record
    std::string flags = "N10Y00"; // data bytes 17-22 of a chip record; a stripe record has "N" at 20
    std::string encryptedCard;    // part 1: 2-digit length, then the encrypted card (1 to 98 bytes)
    std::string track2Info;       // part 2 (1 to 39 bytes)
    std::string emvData;          // part 3 of a chip record: 4-digit length, then the data (up to 1023)
    // Application labels of the choice list, sent as entries of their number (1 to 9) and the
    // label in 16 bytes; at most nine (the count is one digit, and the host takes at most 170
    // bytes of list).
    std::vector<std::string> labels{"QX CREDIT", "QX CHECK"};
    std::string cashCardData = "9410010000001234"; // card data of the cash-IC answers (up to 18)
    // The UnionPay card: read as a chip (byte 20 "Y", EMV data) or as a stripe; its verification
    // choice "1" signature, "2" PIN, "3" both.
    bool unionPayChip = true;
    char unionPayCvm = '2';
    // The presented code (an app card or a barcode): entry letter "K", "Q" or "B"; the code text of
    // part 3 and the 4-digit length stated before it (< 0: the text's own length); part 1 with a
    // 2-digit card-data length of its own (< 0: the encrypted card as it is), its data derived from
    // the code. Part 2 is track2Info. Byte 20 is "N": no chip data.
    char codeEntry = 'K';
    std::string codeText = "QX-APPCARD-0000000001";
    int codeStatedLength = -1;
    int codeCardLength = -1;
    // Accounts of the multi-account answer (up to 16 characters each).
    std::vector<std::string> accounts{"1101234567890001", "1101234567890002", "3301234567890003"};
    // Replaces the accounts with `count` distinct 16-digit ones ("1101234567" and the number).
    void SetAccountCount(int count);
};

// The IC reader: ACK to the initialisation (A0 "07"); E0 01 01 -> E0 01 01 + the 103-byte
// information record; E0 07 01 -> E0 07 07 + 95 bytes (the result character at 16); E0 09 01 01
// -> E0 09 09 01 + 524 bytes; E0 09 01 02 -> E0 09 09 02; EOT taken without an answer. The card
// starts (E0 04 01 "cardstart", E0 04 03 "cardadd", E0 12 01 "cashstart") are answered only once
// a card of their kind is in; the processing requests E0 02 01 "cardenc", E0 03 01 "msgenc",
// E0 05 01 "emvafter", E0 12 03 "cashaccounts", E0 12 05 "cashpick", E0 12 07 "cashcomplete"
// always. The reader never ACKs a request: it answers directly.
class ReaderProfile : public DeviceProfile
{
public:
    ReaderProfile();
    std::string Answer(const std::string& command) override;
    std::string RequestName(const std::string& command) const override;
    int HoldMs(const std::string& command) const override;
    void Arrive() override;
    std::string Lead(const std::string& command) override;

    // The 103-byte information record (certification number 16, software version 10, serial
    // number 10, key version 2, key-exchange request flag 1, capability letters and the rest 64).
    std::string infoRecord;
    // Result character of the integrity check ("Y" passed, "N" failed) and the 14-digit time.
    char integrityResult = 'Y';
    std::string integrityTime = "20261215093000";
    // 524 bytes of the mutual-authentication answer.
    std::string keySignAnswer;

    // Writes the key-exchange request flag ("Y": the reader asks for a key exchange) into infoRecord.
    void SetKeyRequest(char flag);
    // Writes the capability letters from byte 39 of infoRecord (IC "I", NFC "N", QR "Q", ..., at
    // most 64; blank-padded): a QR reader reports "Q" at 41.
    void SetCapability(const std::string& letters);

    // The card. While it is in, card starts of its kind are answered at once (a cash card
    // answers only the cash-IC start, the others only the card starts).
    ReaderCard card;
    bool cardIn = true;
    // While the card is out: it comes in this long after a held card start; < 0 it comes only
    // through PresentCard.
    int cardAfterMs = -1;
    // Sent once, just before the next card-start answer.
    CardEvent cardEvent = CardEvent::None;
    // The card is in now (of this kind, with this event before its first answer).
    void PresentCard(CardKind kind, CardEvent event = CardEvent::None);
    // No card: card starts wait.
    void RemoveCard();

    // Card-number encryption answer (E0 02 02): data bytes 116-147 after the certification
    // number, the length and the 98 bytes derived from the number sent.
    std::string cardEncTail;
    // EMV after-processing answer (E0 05 05): result character, FS, part 1 (up to 48), FS, the
    // last part (up to 32).
    char emvAfterResult = '0';
    std::string emvAfterData = "910A00112233445566778899";
    std::string emvAfterTail = "00";
    // Cash-IC completion answer (E0 12 08): its 181 data bytes.
    std::string cashCompleteAnswer;

private:
    std::string CardRecord(bool chip) const;
    std::string UnionPayRecord() const;
    std::string CodeRecord() const;
    std::string Record(char entry, std::string flags, const std::string& part1, const std::string& part3) const;
    std::string CardChoice(char kind) const;
};

// What the pad read from a message-select request (A9): the title, the two count characters as
// sent, and the item slots, each the bytes before its FS (an empty slot: an FS alone).
struct PadSelection
{
    std::string title;
    std::string count;
    std::vector<std::string> itemSlots;
    std::string unended; // bytes after the last FS (an item the pad could not split off)
    // The non-empty slots, in order.
    std::vector<std::string> Items() const;
};

// The A9 request in a whole host frame (as Received() holds it); false when it is none.
bool DecodePadSelection(const std::string& hostFrame, PadSelection& selection);

// The sign pad: ACK to the initialisation only; a request is never ACKed (unless a fault says
// so) and gets its answer once the customer is done, customerDelayMs after it came; a frame from
// the host before then (the host's initialisation) resets the pad, so that answer never comes,
// while the same request sent again goes on with it. The host's EOT is taken without an answer.
//   A4 "pin"      -> B4: "%02d" PIN length, "01", the ISO 9564-1 format-0 PIN block of `pin` and the
//                    request's card number, DES-encrypted under the working key that the request's
//                    key text decrypts to under `kek` (16 upper-case hex); NAK when the request
//                    carries no readable card number or key text
//   A3 "text"     -> B3: "%02d" length and `text`      A5 "display"  -> B5 "00"
//   A6 "score"    -> B6: `score` (2)                   A8 "print"    -> B8: `print` (1)
//   A9 "select"   -> B9: `select` (2), the request kept in `selection` as it is answered
//   AA "currency" -> BA: `currency` (3)
//   A1 "sign"     -> the pen's stream: `signPoints` as short frames (STX, B1, X, Y, ETX and the
//                    XOR of bytes 1 to 4; an event is its byte twice as X and Y), then the
//                    transfer wait EA EA unless `signTransferWait` is false; one write, or each
//                    short frame its own write `signPaceMs` apart
//   A2 "transfer" -> B2: `signProduct` (16), n (2 bytes, high first), the n bytes of `signData`;
//                    answered `transferDelayMs` after it came
// Own misanswers (DeviceReply::own, to any request): "wrongkind" the B5 answer; "badcount=00",
// "badcount=50", "badcount=over" (plain "badcount": 50) a B3 whose count reads 00, 50, or one
// more than the `text` it carries; "short" a B4 of 10 data bytes; "longsign" a B2 whose n is one
// more than the data it carries. The ACK-first reply wants a customer delay: the host's request
// sent again on the ACK must find the pad still waiting.
//
// One short frame of the signature stream as bytes 2 and 3: a pen point (X 1..127, Y 1..63 are
// on the pad's grid) or an event.
struct PadPen
{
    unsigned char x = 0;
    unsigned char y = 0;
};
inline constexpr PadPen kPadTransferWait{0xEA, 0xEA};
inline constexpr PadPen kPadEndRequest{0xEC, 0xEC};
inline constexpr PadPen kPadReset{0xEE, 0xEE};
// The default signature: one stroke of distinct points across the pad.
std::vector<PadPen> DefaultPadStroke();

class PadProfile : public DeviceProfile
{
public:
    std::string Answer(const std::string& command) override;
    std::string RequestName(const std::string& command) const override;
    int HoldMs(const std::string& command) const override;
    void Arrive() override;
    bool WaitBelongsToRequest() const override { return true; }
    std::string OwnAnswer(const std::string& command, const std::string& own) override;
    void ShapeReply(const std::string& command, const std::string& answer, DeviceReply& reply) override;

    // The signature: what the pen streams after A1 (points, events, off-grid points alike), the
    // transfer wait after it, the pacing, and what B2 carries.
    std::vector<PadPen> signPoints = DefaultPadStroke();
    bool signTransferWait = true;
    int signPaceMs = 0;
    std::string signProduct = "QXPAD-SIGN-00001";
    std::string signData = DefaultSignData();
    int transferDelayMs = 0;
    // The stream of A1's answer as the pad writes it.
    std::string SignStream() const;
    // 300 bytes of every value.
    static std::string DefaultSignData();

    // The digits the customer keys (4 to 12) and the pad's key-encryption key (16 hex; by default
    // the invented one the tests' key material is made with).
    std::string pin = "1234";
    std::string kek = "3B9AC51D07E2F468";
    std::string text = "123456"; // the plain number (1 to 49 characters)
    std::string score = "05";
    std::string print = "Y";
    std::string select = "01";
    std::string currency = "KRW";
    // How long the customer takes over each request (real milliseconds; 0: answers at once).
    int customerDelayMs = 300;
    // The last message-select request.
    PadSelection selection;

private:
    // The request is answered: the next one waits for the customer again.
    void Taken();
    std::string PinAnswer(const std::string& data) const;

    bool m_customerDone = false;
};

// One device that is the IC reader and the main sign pad on one port (a reader with the
// customer's display and keypad): the pad's requests (A1 to AA) are the pad's, every other frame
// (the initialisation and the EOT among them) the reader's. Each part keeps its own waits.
class ReaderPadProfile : public DeviceProfile
{
public:
    std::string Answer(const std::string& command) override;
    std::string RequestName(const std::string& command) const override;
    int HoldMs(const std::string& command) const override;
    void Arrive() override;
    bool WaitBelongsToHeld(const std::string& command) const override;
    std::string OwnAnswer(const std::string& command, const std::string& own) override;
    std::string Lead(const std::string& command) override;
    void ShapeReply(const std::string& command, const std::string& answer, DeviceReply& reply) override;

    ReaderProfile reader;
    PadProfile pad;

    // True for a sign-pad request of the pad's command set.
    bool IsPadRequest(const std::string& command) const;

private:
    mutable bool m_padHeld = false; // whose wait the held request is
};

// The simulator's reversible stand-in for the reader's encryption: each byte XOR 0x5A as two
// upper-case hex digits ("12" -> "6B68"). The clear text never appears in an answer.
std::string ScrambleHex(const std::string& clear);

// Builds a whole device frame (STX, length, command+data, ETX, LRC) from command+data. The
// simulator's own encoder.
std::string MakeDeviceFrame(const std::string& commandAndData);

class DeviceSim
{
public:
    explicit DeviceSim(std::unique_ptr<DeviceProfile> profile = nullptr); // nullptr: a ReaderProfile
    ~DeviceSim();
    DeviceSim(const DeviceSim&) = delete;
    DeviceSim& operator=(const DeviceSim&) = delete;

    // Opens a pseudo-terminal (raw), links `devicesFolder`/COM<com> to it (replacing an old
    // link) and starts serving. devicesFolder empty: $QX_DEVICES. False when it cannot.
    bool Start(int com, const std::string& devicesFolder = {});
    // Stops serving, removes the link and closes the terminal.
    void Stop();
    // The slave path of the terminal (valid after Start).
    std::string DevicePath() const;

    // The profile. Unguarded: change it through EditProfile while the simulator serves.
    template <class P> P& Profile() { return static_cast<P&>(*m_profile); }
    // Runs `edit` on the profile under the simulator's lock (the serving thread reads it); a held
    // request that the change lets the device answer is answered then.
    template <class P, class F> void EditProfile(F&& edit)
    {
        Locked([&] { edit(Profile<P>()); });
    }

    // Reply to every host frame of this request name ("info", "init", ...).
    void SetReply(const std::string& requestName, const DeviceReply& reply);
    // Replies taken in order by the next host frames of any name, before the per-name replies. The
    // host's EOT takes none (it is never a request); a frame with a bad LRC gets NAK and takes none.
    void QueueReply(const DeviceReply& reply);
    // Back to the profile's answers for everything.
    void ClearReplies();
    // Writes bytes to the host unasked (an event frame, junk), at once, between the writes of a
    // pending answer. Not delivered while no host has the terminal open.
    void SendRaw(const std::string& bytes);

    // The reader's card (ReaderProfile; other profiles ignore it): in now, answering a held card
    // start at once with `event` first; or out, so that card starts wait again.
    void PresentCard(CardKind kind, CardEvent event = CardEvent::None);
    void RemoveCard();

    // Every frame the host wrote so far, in order.
    std::vector<HostFrame> Received() const;
    // Waits until at least `count` frames were received (real milliseconds); false on time-out.
    bool WaitForReceived(size_t count, int timeoutMs) const;
    // Waits until every answer due to the frames received so far has been written (or lost to a
    // closed port), then forgets the received frames and the write record. Held requests are not
    // waited for. Between two runs this keeps a late answer of one from reaching the next.
    void ClearReceived();

    // Every write to the host so far (answers, their pieces, SendRaw), in order.
    std::vector<DeviceWrite> Written() const;
    // Waits until at least `count` writes were made (real milliseconds); false on time-out.
    bool WaitForWritten(size_t count, int timeoutMs) const;

private:
    // Runs `action`, then answers a held request the change made answerable.
    void Locked(const std::function<void()>& action);
    // Under the lock: one host request with its reply, answered now or held; the held one again.
    void Serve(const std::string& command, DeviceReply reply);
    void ServeHeld();

    struct State;
    std::unique_ptr<DeviceProfile> m_profile;
    std::unique_ptr<State> m_state;
};

// The frames as hex text, one per line with the time since the first ("+0.153 02 00 04 A0 30 37 03 A0");
// a junk entry ends with " junk", a frame with a wrong check byte or an impossible length with " bad-lrc".
std::string FormatHostFrames(const std::vector<HostFrame>& frames);

} // namespace qx::sim
