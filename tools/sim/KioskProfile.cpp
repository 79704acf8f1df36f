/*
 * Simulates a kiosk card slot in front of the IC reader. Kiosk commands (E1 "PD" plus a letter)
 * are answered from the slot state, the two card-data requests are answered from the slot and the
 * card kind, and every other request goes to the embedded reader. The slot moves between Empty,
 * Inserted, Powered, Ejected, Swiped and the two pulled states. Timed customer actions are stored
 * as due times and applied only when a status request runs ApplyDueActions. SetCard clears slot,
 * flags and due times for a new card.
 */
#include "tools/sim/KioskProfile.h"

#include <string_view>

namespace qx::sim {

namespace {

// Kiosk commands: the command byte E1, "PD", the function letter.
constexpr std::string_view kKioskCommand{"\xE1PD", 3};
// A kiosk command is the 3 prefix bytes plus one function letter, exactly 4 bytes.
constexpr size_t kKioskCommandSize = 4;
constexpr char kStatusLetter = 'S';
constexpr char kPowerOnLetter = 'R';
constexpr char kReleaseLetter = 'E';
constexpr char kReadOnLetter = 'M';
constexpr char kPositive = 'P';
constexpr char kNegative = 'N';

// Frame bytes 7-20 of a kiosk answer, as offsets into the 14 status bytes.
constexpr size_t kStatusSize = 14;
constexpr size_t kStatusFirstByte = 7;
// Frame byte 7 is index 0 of the status bytes, so kSensorInner is 0, kStripeReadOn is 4, and
// kCardPresent (frame byte 20) is 13.
constexpr size_t kSensorInner = 7 - kStatusFirstByte;
constexpr size_t kSensorMiddle = 8 - kStatusFirstByte;
constexpr size_t kChipPowered = 9 - kStatusFirstByte;
constexpr size_t kStripeData = 10 - kStatusFirstByte;
constexpr size_t kStripeReadOn = 11 - kStatusFirstByte;
constexpr size_t kCardPresent = 20 - kStatusFirstByte;

// The reader's requests the slot answers itself: the card-data request and its fallback form.
constexpr std::string_view kCardStartRequest{"\xE0\x04\x01", 3};
// Both card-data forms share this 3-byte command length, so the bytes after it carry over
// unchanged into the card-start request.
constexpr size_t kReaderCommandSize = 3;
constexpr std::string_view kDeviceErrorCommand{"\xE0\xFE\xFE", 3};
// Device error frame data: 2-character code, 64-byte message.
constexpr std::string_view kNoCardDataCode = "01";
constexpr std::string_view kNoCardDataMessage = "NO CARD DATA";
// The message is padded with spaces to this width.
constexpr size_t kDeviceErrorMessageWidth = 64;

// Information record: a kiosk model's certification number and its capability letters from
// byte 39: IC, no NFC or QR, reserved, no sign pad, certified, no card events, kiosk, reserved.
constexpr size_t kInfoCertNoWidth = 16;
constexpr std::string_view kKioskCertNo = "TDR-R210QXK00001";
constexpr std::string_view kKioskCapability = "I00000C0K0";

bool IsKioskCommand(const std::string& command)
{
    // A command longer than 4 bytes with the same prefix is not a kiosk command and goes to the
    // reader.
    return command.size() == kKioskCommandSize && command.compare(0, kKioskCommand.size(), kKioskCommand) == 0;
}

bool CardInside(KioskSlot slot)
{
    // An ejected card is not counted as inside; it shows only through the card-present bit.
    return slot == KioskSlot::Inserted || slot == KioskSlot::Powered;
}

bool HasUsableChip(KioskCard card)
{
    // Only these kinds can be powered; ChipRefused, Swipe, Pull, PullNoStripe and None are refused
    // at power-on.
    return card == KioskCard::Chip || card == KioskCard::Fallback;
}

} // namespace

KioskProfile::KioskProfile()
{
    // The first 16 bytes of the reader's information record become the kiosk certification number.
    reader.infoRecord.replace(0, kInfoCertNoWidth, kKioskCertNo);
    reader.SetCapability(std::string(kKioskCapability));
    reader.RemoveCard(); // the slot decides what is read, not the reader's card starts
    // Starts with the chip card, the command's default.
    SetCard(KioskCard::Chip);
}

void KioskProfile::SetCard(KioskCard card)
{
    m_card = card;
    stripeReadable = card != KioskCard::PullNoStripe;
    m_slot = KioskSlot::Empty;
    m_readOn = false;
    m_fellBack = false;
    // The insertion waits for the first status request that finds the slot empty, unless nobody
    // comes.
    m_insertPending = card != KioskCard::None;
    m_insertAt.reset();
    m_pullAt.reset();
    m_takeAt.reset();
}

void KioskProfile::SetSlot(KioskSlot slot)
{
    m_slot = slot;
    // Putting a card in the slot directly cancels the pending insertion, so no later status
    // request schedules one.
    if (slot != KioskSlot::Empty)
        m_insertPending = false;
}

void KioskProfile::Insert()
{
    // Insert, Pull and Take mark an action as due now. It takes effect at the next status request,
    // and only if the slot is then in the state the action needs.
    m_insertAt = Clock::now();
}

void KioskProfile::Pull()
{
    m_pullAt = Clock::now();
}

void KioskProfile::Take()
{
    m_takeAt = Clock::now();
}

void KioskProfile::AskToPull()
{
    // A pull already scheduled keeps its time, so a second request (read-on, then power-on) does
    // not postpone it.
    if (pullAfterMs >= 0 && !m_pullAt)
        m_pullAt = Clock::now() + std::chrono::milliseconds(pullAfterMs);
}

void KioskProfile::ApplyDueActions()
{
    const Clock::time_point now = Clock::now();
    // the customer was waiting to be asked for the card: the delay counts from this request
    if (m_insertPending && m_slot == KioskSlot::Empty && !m_insertAt && insertAfterMs >= 0)
        m_insertAt = now + std::chrono::milliseconds(insertAfterMs);
    // With insertAfterMs 2000, the first status at t=0 schedules t=2000. A status at t=1500 still
    // shows an empty slot, and one at t=2000 or later finds the card inserted.
    if (m_insertAt && *m_insertAt <= now) {
        m_insertAt.reset();
        m_insertPending = false;
        // The due time is already consumed, so if the slot is no longer empty the insertion is
        // dropped, not retried.
        if (m_slot == KioskSlot::Empty && m_card != KioskCard::None) {
            // A swipe card never enters the slot: it goes straight to Swiped, or leaves the slot
            // empty when its stripe is unreadable.
            if (m_card != KioskCard::Swipe)
                m_slot = KioskSlot::Inserted;
            else if (stripeReadable)
                m_slot = KioskSlot::Swiped;
        }
    }
    if (m_pullAt && *m_pullAt <= now) {
        m_pullAt.reset();
        // Only a card still inside can be pulled; the resulting state depends on whether its
        // stripe is readable.
        if (CardInside(m_slot))
            m_slot = stripeReadable ? KioskSlot::PulledStripe : KioskSlot::PulledNoStripe;
    }
    if (m_takeAt && *m_takeAt <= now) {
        m_takeAt.reset();
        // Taking applies only to an ejected card and empties the slot.
        if (m_slot == KioskSlot::Ejected)
            m_slot = KioskSlot::Empty;
    }
}

std::string KioskProfile::StatusBytes() const
{
    // 14 bytes, each 0 or 1. A powered card sets indices 0, 1, 2 and 13; an ejected one sets only
    // 13; a swiped card or a pulled card with stripe data sets 3.
    std::string status(kStatusSize, '\0');
    if (CardInside(m_slot)) {
        status[kSensorInner] = 1;
        status[kSensorMiddle] = 1;
        status[kCardPresent] = 1;
    }
    if (m_slot == KioskSlot::Powered)
        status[kChipPowered] = 1;
    if (m_slot == KioskSlot::Ejected)
        status[kCardPresent] = 1;
    if (m_slot == KioskSlot::PulledStripe || m_slot == KioskSlot::Swiped)
        status[kStripeData] = 1;
    if (m_readOn)
        status[kStripeReadOn] = 1;
    return status;
}

std::string KioskProfile::KioskAnswer(char result) const
{
    // The data is the 3 prefix bytes, the result letter and the 14 status bytes, 18 bytes before
    // MakeDeviceFrame frames them.
    return MakeDeviceFrame(std::string(kKioskCommand) + result + StatusBytes());
}

std::string KioskProfile::RequestName(const std::string& command) const
{
    if (!IsKioskCommand(command))
        return reader.RequestName(command);
    // The byte after the prefix is the function letter; an unknown letter becomes "other", which
    // Answer refuses with N.
    switch (command[kKioskCommand.size()]) {
    case kStatusLetter:
        return "status";
    case kPowerOnLetter:
        return "poweron";
    case kReleaseLetter:
        return "release";
    case kReadOnLetter:
        return "readon";
    default:
        return "other";
    }
}

std::string KioskProfile::CardData(const std::string& command)
{
    // the reader's own records, started as a card start whatever form the request had
    const std::string start = std::string(kCardStartRequest) + command.substr(kReaderCommandSize);
    // A fallback card is read as a chip only once. After it has fallen back, the slot answers the
    // no-card-data error until the card is pulled.
    if (m_slot == KioskSlot::Powered && HasUsableChip(m_card) && !m_fellBack) {
        // A fallback card asks the customer to pull it out and makes the reader give its fallback
        // answer. A chip card stays powered and is read again on every request.
        if (m_card == KioskCard::Fallback) {
            m_fellBack = true;
            AskToPull();
            reader.card.kind = CardKind::Fallback;
        } else {
            reader.card.kind = CardKind::Chip;
        }
        return reader.Answer(start);
    }
    // Stripe data come from a pulled card with a readable stripe or from a swipe; clearing the
    // fallback flag lets the next card start afresh.
    if (m_slot == KioskSlot::PulledStripe || m_slot == KioskSlot::Swiped) {
        m_slot = KioskSlot::Empty; // the stripe data are handed over once
        m_fellBack = false;
        reader.card.kind = CardKind::Stripe;
        return reader.Answer(start);
    }
    // No card is readable, so the answer is device error "01" with the padded message.
    std::string message(kNoCardDataMessage);
    message.resize(kDeviceErrorMessageWidth, ' ');
    return MakeDeviceFrame(std::string(kDeviceErrorCommand) + std::string(kNoCardDataCode) + message);
}

std::string KioskProfile::Answer(const std::string& command)
{
    const std::string name = RequestName(command);
    // Only a status request advances the customer's timed actions, and it is always answered P.
    if (name == "status") {
        ApplyDueActions();
        return KioskAnswer(kPositive);
    }
    if (name == "poweron") {
        // Powering a card that has no usable chip asks the customer to pull it; this is how
        // chip-refused and pull cards reach the stripe path.
        if (!CardInside(m_slot))
            return KioskAnswer(kNegative);
        if (!HasUsableChip(m_card)) {
            AskToPull();
            return KioskAnswer(kNegative);
        }
        m_slot = KioskSlot::Powered;
        return KioskAnswer(kPositive);
    }
    if (name == "release") {
        // Releasing cancels a pending pull and schedules the take; releasing an empty slot is
        // still answered P.
        if (CardInside(m_slot)) {
            m_slot = KioskSlot::Ejected;
            m_pullAt.reset();
            if (takeAfterMs >= 0)
                m_takeAt = Clock::now() + std::chrono::milliseconds(takeAfterMs);
        }
        return KioskAnswer(kPositive);
    }
    if (name == "readon") {
        // Read-on is set even with no card inside; a pull is requested only for a card in the
        // slot.
        m_readOn = true;
        if (CardInside(m_slot))
            AskToPull();
        return KioskAnswer(kPositive);
    }
    // Any other kiosk letter arrives here named "other" and is refused.
    if (IsKioskCommand(command))
        return KioskAnswer(kNegative);
    if (name == "cardstart" || name == "cardadd")
        return CardData(command);
    // Initialisation drops chip power, discards unread stripe data and clears the flags, then
    // still goes to the reader for its answer.
    if (name == "init") {
        if (m_slot == KioskSlot::Powered)
            m_slot = KioskSlot::Inserted;
        if (m_slot == KioskSlot::PulledStripe || m_slot == KioskSlot::PulledNoStripe || m_slot == KioskSlot::Swiped)
            m_slot = KioskSlot::Empty;
        m_readOn = false;
        m_fellBack = false;
    }
    return reader.Answer(command);
}

std::string KioskProfile::OwnAnswer(const std::string& command, const std::string& own)
{
    // Only the kiosk negative fault on a kiosk command yields an answer here, an N with the
    // current status bytes; any other command or fault word gets an empty result.
    if (own == kKioskNegative && IsKioskCommand(command))
        return KioskAnswer(kNegative);
    return {};
}

const std::vector<FaultWord>& KioskFaultWords()
{
    // Built once on the first call: the common fault words plus the kiosk negative reply.
    static const std::vector<FaultWord> words = [] {
        std::vector<FaultWord> all = CommonFaultWords();
        all.push_back({kKioskNegative, KioskNegativeReply()});
        return all;
    }();
    return words;
}

} // namespace qx::sim
