/*
 * Turns the words after "reader" into a configured reader simulator and serves it. --pad is taken
 * out first, since it alone has no value, and it also widens the fault request names with the
 * pad's. The lambda take checks each reader option into local variables, and after parsing a
 * series of checks refuses card-specific options given with another --card. Only then are the stop
 * signals blocked, the DeviceSim built with either the combined reader-and-pad profile or the
 * plain reader, and the parsed values written into the ReaderProfile before ServeUntilSignal runs
 * it.
 */
#include "tools/sim/ReaderCommand.h"

#include "tools/sim/DeviceCommand.h"

#include <cstdio>
#include <memory>

namespace qx::sim {

// Shown with every usage error; its card and event words match kCardWords and kEventWords, plus
// the word none, which take handles itself.
const char* const kReaderUsage = R"(usage: qxsim reader --com N [--devices DIR] [--integrity Y|N] [--keyreq Y|N]
                    [--capability LETTERS] [--card KIND] [--card-after MS] [--event EVENT]
                    [--cvm 1|2|3] [--read chip|stripe]
                    [--entry K|Q|B] [--code TEXT] [--code-length N] [--card-length N]
                    [--accounts N] [--labels L1,L2...] [--pad] [--fault NAME:FAULT]... [--record FILE]

IC card reader simulator on a pseudo-terminal (raw), linked as DIR/COM<N>. Prints
"READY COM<N> <terminal path>" when serving and answers the host's device frames until SIGTERM or
SIGINT; then writes every frame the host sent to the record file, or to stdout without one.
Card starts are answered only while a card of their kind is in; otherwise the reader stays
silent (it never ACKs a request).

  --com N             the COM number of the link, 1 to 256
  --devices DIR       the devices folder, created when missing (default $QX_DEVICES)
  --integrity Y|N     the result character of the integrity answer (default Y)
  --keyreq Y|N        the key-exchange request flag of the information record (default N)
  --capability LETTERS
                      the capability letters of the information record from its byte 39, up to 64
                      (default IN0000CE00: IC, NFC, certified, card events; a QR reader has Q third)
  --card KIND         the card (default chip, in from the start); KIND is one of
                        chip       chip record (E0 04 04, EMV data)
                        stripe     stripe record (E0 04 04, no EMV data)
                        choice-a   application list "A" (E0 04 02); E0 04 03 gives the chip record
                        choice-s   application list "S"
                        fallback   fallback "F" (E0 04 02); E0 04 03 gives the stripe record
                        unionpay   UnionPay record (E0 04 04, "P" at data byte 17, the verification
                                   choice at 18), read as chip or stripe (--cvm, --read)
                        code       presented code (E0 04 04, entry letter K, Q or B, the code in
                                   part 3 after its 4-digit length; --entry, --code, ...)
                        cash-one   cash-IC start answered E0 12 06 (one account)
                        cash-many  cash-IC start answered E0 12 02 (several accounts)
                        none       no card: card starts stay unanswered
  --card-after MS     the card comes in MS milliseconds after the first card start, then stays
  --event EVENT       an event frame once, just before the first card-start answer: icstart
                      (E0 10 10 "IC CARD START"), ic (E0 10 10), ms (E0 11 11)
  --cvm 1|2|3         unionpay: the card's verification choice, 1 signature, 2 PIN (default), 3 both
  --read chip|stripe  unionpay: read as a chip with EMV data (default) or as a stripe
  --entry K|Q|B       code: the entry letter (default K)
  --code TEXT         code: the code text (default a 21-character app-card code)
  --code-length N     code: the 4-digit length stated before it, 0 to 9999 (default its own length)
  --card-length N     code: the 2-digit card-data length of part 1, 0 to 96, with that many bytes
  --accounts N        cash-many: the card holds N accounts, 1 to 99 (default 3); the account list
                      E0 12 04 carries them all
  --labels L1,L2...   choice-a, choice-s: the application labels of the list, 1 to 9, each up to
                      16 characters (default QX CREDIT,QX CHECK)
  --pad               the reader is also the main sign pad on the same port: the pad's requests
                      (A1 to AA) are answered as by qxsim pad with its defaults, everything else
                      as the reader; --fault then also takes the pad's request names (pin, text,
                      display, score, print, select, currency, sign, transfer)
  --fault NAME:FAULT  misbehave on every request NAME (init, info, integrity, keysign, keyipek,
                      cardstart, cardadd, cashstart, cardenc, msgenc, emvafter, cashaccounts,
                      cashpick, cashcomplete, eot, other); FAULT is one of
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
  --record FILE       one line per received frame: "+SECONDS HEX..." (seconds since the first),
                      " junk" after bytes that came before an STX, " bad-lrc" after a bad frame
)";

namespace {

int Usage(const std::string& problem)
{
    return UsageError("reader", kReaderUsage, problem);
}

// The request names --fault accepts without --pad; the pad's names below are appended only when
// --pad is given.
const std::vector<const char*> kRequestNames = {"init",     "info",         "integrity", "keysign", "keyipek",  "cardstart",
                                         "cardadd",  "cashstart",    "cardenc",   "msgenc",  "emvafter", "cashaccounts",
                                         "cashpick", "cashcomplete", "eot",       "other"};
// the combined device's pad part
const std::vector<const char*> kPadRequestNames = {"pin",   "text", "display",  "score",   "print",
                                                   "select", "currency", "sign", "transfer"};

// The words ParseWord maps to a CardKind; "none" has no entry because take catches it before
// ParseWord and records it in noCard.
constexpr OptionWord<CardKind> kCardWords[] = {
    {"chip", CardKind::Chip},          {"stripe", CardKind::Stripe},     {"choice-a", CardKind::ChoiceA},
    {"choice-s", CardKind::ChoiceS},   {"fallback", CardKind::Fallback}, {"cash-one", CardKind::CashOne},
    {"cash-many", CardKind::CashMany}, {"unionpay", CardKind::UnionPay},   {"code", CardKind::Code},
};

// The default CardEvent::None has no word here, so --event cannot select it.
constexpr OptionWord<CardEvent> kEventWords[] = {
    {"icstart", CardEvent::IcCardStart},
    {"ic", CardEvent::Ic},
    {"ms", CardEvent::Ms},
};

// A count of milliseconds, 0 to 3600000.
bool ParseMs(const std::string& text, int& value)
{
    // At most 7 digits keeps std::stoi within int (at most 9999999) and away from its exceptions.
    // The range is tested after the conversion, so for "3600001" value already holds the number
    // when false is returned.
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return value <= 3600000;
}

// A number of at most `digits` digits, 0 to max.
bool ParseCount(const std::string& text, size_t digits, int max, int& value)
{
    // Same shape with a digit count chosen by the caller: ParseCount("0099", 4, 9999, v) gives 99,
    // while a text longer than digits fails before any conversion.
    if (text.empty() || text.size() > digits || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return value <= max;
}

bool ParseYesNo(const std::string& text, char& value)
{
    // Only the single capital letters pass; "y" or "Yes" are refused.
    if (text != "Y" && text != "N")
        return false;
    value = text[0];
    return true;
}

} // namespace

int RunReaderCommand(const std::vector<std::string>& given)
{
    // "--pad" is a flag: it takes no value, unlike every other option
    std::vector<std::string> args;
    bool withPad = false;
    // Every word equal to "--pad" is dropped wherever it stands, and given twice it is still one
    // flag; the other words keep their order for ParseDeviceOptions.
    for (const std::string& arg : given) {
        if (arg == "--pad")
            withPad = true;
        else
            args.push_back(arg);
    }
    std::vector<const char*> names = kRequestNames;
    if (withPad)
        names.insert(names.end(), kPadRequestNames.begin(), kPadRequestNames.end());
    // -1 means --accounts was not given; take accepts only 1 to 99, so accountCount > 0 below is
    // the test for given.
    int accountCount = -1;
    DeviceOptions options;
    char integrity = 'Y';
    char keyRequest = 'N';
    // With --card none, card keeps Chip or the last kind parsed; noCard is what marks the absence.
    CardKind card = CardKind::Chip;
    bool noCard = false;
    // 0 means the card is in from the start; only a positive value delays it.
    int cardAfterMs = 0;
    CardEvent event = CardEvent::None;
    ReaderCard cardFields;
    std::string capability;
    // Tells an explicit empty --capability apart from none given: an empty value still reaches
    // SetCapability.
    bool hasCapability = false;
    std::vector<std::string> unionPayOptions, codeOptions; // given, to refuse them with another card
    bool hasLabels = false;
    const auto take = [&](const std::string& opt, const std::string& value) -> std::optional<int> {
        if (opt == "--integrity") {
            if (!ParseYesNo(value, integrity))
                return Usage("expected Y or N: " + value);
        } else if (opt == "--keyreq") {
            if (!ParseYesNo(value, keyRequest))
                return Usage("expected Y or N: " + value);
        } else if (opt == "--card") {
            // Each --card sets noCard afresh, so with "--card none --card chip" the last one wins
            // and a card is present.
            noCard = value == "none";
            if (!noCard && !ParseWord(kCardWords, value, card))
                return Usage("unknown card: " + value);
        } else if (opt == "--card-after") {
            if (!ParseMs(value, cardAfterMs))
                return Usage("expected milliseconds, 0 to 3600000: " + value);
        } else if (opt == "--event") {
            if (!ParseWord(kEventWords, value, event))
                return Usage("unknown event: " + value);
        } else if (opt == "--capability") {
            // Only the length is checked; the letters are passed on as given.
            if (value.size() > 64)
                return Usage("at most 64 capability letters: " + value);
            capability = value;
            hasCapability = true;
        } else if (opt == "--cvm") {
            if (value != "1" && value != "2" && value != "3")
                return Usage("expected 1, 2 or 3: " + value);
            // Stored as the character '1', '2' or '3', not as a number.
            cardFields.unionPayCvm = value[0];
            // The option's name is recorded only so the checks after parsing can name the first
            // card option that does not fit the chosen card.
            unionPayOptions.push_back(opt);
        } else if (opt == "--read") {
            if (value != "chip" && value != "stripe")
                return Usage("expected chip or stripe: " + value);
            cardFields.unionPayChip = value == "chip";
            unionPayOptions.push_back(opt);
        } else if (opt == "--entry") {
            if (value != "K" && value != "Q" && value != "B")
                return Usage("expected K, Q or B: " + value);
            cardFields.codeEntry = value[0];
            codeOptions.push_back(opt);
        } else if (opt == "--code") {
            if (value.size() > 1019)
                return Usage("a code has at most 1019 characters");
            cardFields.codeText = value;
            codeOptions.push_back(opt);
        } else if (opt == "--code-length") {
            if (!ParseCount(value, 4, 9999, cardFields.codeStatedLength))
                return Usage("expected a length, 0 to 9999: " + value);
            codeOptions.push_back(opt);
        } else if (opt == "--accounts") {
            // ParseCount accepts "00" as 0 and the < 1 test then refuses it; "100" is refused for
            // its three digits.
            if (!ParseCount(value, 2, 99, accountCount) || accountCount < 1)
                return Usage("expected an account count, 1 to 99: " + value);
        } else if (opt == "--labels") {
            std::vector<std::string> labels;
            // Splits on every comma: "QX CREDIT,QX CHECK" gives two labels, while "A,,B" gives an
            // empty middle label and "A," an empty last one, both refused below. An empty value
            // gives one empty label, refused as well.
            size_t from = 0;
            while (true) {
                const size_t comma = value.find(',', from);
                labels.push_back(value.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
            // The count is checked before the lengths, so ten labels are refused as too many even
            // when one of them is also too long.
            if (labels.size() > 9)
                return Usage("at most 9 labels: " + value);
            for (const std::string& label : labels)
                if (label.empty() || label.size() > 16)
                    return Usage("a label has 1 to 16 characters: " + value);
            cardFields.labels = labels;
            // Marks the option as given even when its labels equal the defaults, so the card check
            // after parsing still applies.
            hasLabels = true;
        } else if (opt == "--card-length") {
            if (!ParseCount(value, 2, 96, cardFields.codeCardLength))
                return Usage("expected a length, 0 to 96: " + value);
            codeOptions.push_back(opt);
        } else {
            return Usage("unknown option: " + opt);
        }
        return std::nullopt;
    };
    if (const auto status =
            ParseDeviceOptions("reader", kReaderUsage, args, names, CommonFaultWords(), options, take))
        return *status;
    // These checks run after all options, so order does not matter; --card-after 0 with no card
    // passes, because 0 is the default.
    if (noCard && cardAfterMs > 0)
        return Usage("--card-after needs a card");
    // Options given before --card are judged against the final card: "--cvm 1 --card unionpay" is
    // accepted, while "--card unionpay --cvm 1 --card chip" is refused with "--cvm needs --card
    // unionpay".
    if (!unionPayOptions.empty() && (noCard || card != CardKind::UnionPay))
        return Usage(unionPayOptions.front() + " needs --card unionpay");
    if (!codeOptions.empty() && (noCard || card != CardKind::Code))
        return Usage(codeOptions.front() + " needs --card code");
    if (hasLabels && (noCard || (card != CardKind::ChoiceA && card != CardKind::ChoiceS)))
        return Usage("--labels needs --card choice-a or choice-s");
    if (accountCount > 0 && (noCard || card != CardKind::CashMany))
        return Usage("--accounts needs --card cash-many");

    // the simulator's threads inherit the mask, so only the wait for the stop sees the signals
    const sigset_t stopSignals = BlockStopSignals();

    // The explicit std::unique_ptr<DeviceProfile> gives both arms of the conditional one type;
    // without --pad a null pointer is passed, and the next line reads the sim's profile as a
    // ReaderProfile.
    DeviceSim sim(withPad ? std::unique_ptr<DeviceProfile>(std::make_unique<ReaderPadProfile>()) : nullptr);
    // profile refers into the profile the sim owns, either the combined profile's reader or the
    // plain reader, so every setting below lands in the device that serves; the reference is valid
    // only while sim lives.
    ReaderProfile& profile = withPad ? sim.Profile<ReaderPadProfile>().reader : sim.Profile<ReaderProfile>();
    profile.integrityResult = integrity;
    profile.SetKeyRequest(keyRequest);
    if (hasCapability)
        profile.SetCapability(capability);
    // The card fields are copied one by one rather than as a whole ReaderCard, so any other member
    // of profile.card keeps the profile's own value.
    profile.card.unionPayChip = cardFields.unionPayChip;
    profile.card.unionPayCvm = cardFields.unionPayCvm;
    profile.card.codeEntry = cardFields.codeEntry;
    profile.card.codeText = cardFields.codeText;
    profile.card.codeStatedLength = cardFields.codeStatedLength;
    profile.card.codeCardLength = cardFields.codeCardLength;
    profile.card.labels = cardFields.labels;
    // Without --accounts the profile keeps its own count.
    if (accountCount > 0)
        profile.card.SetAccountCount(accountCount);
    // PresentCard runs even with --card none, using the kind left in card; RemoveCard then takes
    // the card away, while a delayed card stays chosen but out, with cardAfterMs telling when it
    // comes in after the first card start.
    profile.PresentCard(card, event);
    if (noCard) {
        profile.RemoveCard();
    } else if (cardAfterMs > 0) {
        // Set after PresentCard so the card's kind and event stay prepared while the card itself
        // is not in yet.
        profile.cardIn = false;
        profile.cardAfterMs = cardAfterMs;
    }
    return ServeUntilSignal("reader", sim, options, stopSignals);
}

} // namespace qx::sim
