// The kiosk reader: a card reader with a slot and sensors. It reports nothing by itself: the host
// polls its state and drives it with kiosk commands (E1 "PD" and a letter), and asks it for the
// card data with the reader's card-data request. Its IC reader frames (initialisation,
// information, integrity, card-number encryption, EMV after-processing, EOT) are the IC reader's.
//
// Kiosk commands and their answers (every command gets exactly one answer, never an ACK first):
//   "S" status   "status"   -> "P" with the slot's state
//   "R" power-on "poweron"  -> "P" when the card in the slot has a chip the reader can use, else "N"
//   "E" release  "release"  -> "P"; a card in the slot is pushed out for the customer to take
//   "M" read-on  "readon"   -> "P"; the stripe is read while the card leaves the slot
//   any other letter "other" -> "N"
// Answer: E1 "PD", then at frame byte 6 "P" or "N", then frame bytes 7-20, one byte each holding
// the number 0 or 1 (not a character): 7 and 8 the card's sensors inside the slot, 9 the chip
// powered, 10 stripe data read, 11 stripe reading on, 12-19 zero, 20 a card in the slot or its
// mouth. A card in: 7, 8, 20 all 1; slot empty: all 0; a card pushed out and not yet taken: only
// 20 is 1.
//
// The card-data request E0 04 01 "cardstart" (E0 04 03 "cardadd" after a fallback) is answered at
// once, never ACKed: a powered chip gives the IC reader's chip record (E0 04 04, frame byte 22
// "I", byte 26 "Y", EMV data in the last part); a fallback card's chip gives E0 04 02 "F" (the
// customer is then asked to pull it); stripe data give the stripe record (byte 26 "N", no EMV
// data) and are used up. With nothing to read the reader answers its error frame E0 FE FE.
// The initialisation (ACK) switches the chip off and the stripe reading off and forgets stripe
// data; a card stays where it is.
//
// The customer's actions take effect at the next status request once their delay has passed:
// insert (insertAfterMs after the first status request that found the slot empty), pull
// (pullAfterMs after being asked: the read-on answered "P", the power-on refused, or the fallback
// answered), take (takeAfterMs after the release). A delay below 0: the customer does it only
// through Insert, Pull or Take.
//
// A fault (DeviceSim::SetReply) replaces only the answer: the slot changes as the request says,
// except with the "negative" answer, which leaves it as it was.
//
// In-process use (by default a customer with a chip card, in at the first status request):
// DeviceSim sim(std::make_unique<KioskProfile>()); change it while it serves
// through sim.EditProfile<KioskProfile>([](KioskProfile& k) { k.SetCard(KioskCard::Swipe); }).
#pragma once

#include "tools/sim/DeviceCommand.h"
#include "tools/sim/DeviceSim.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qx::sim {

// The card the customer brings.
enum class KioskCard {
    None,         // no customer: the slot stays empty
    Chip,         // inserted; powered after "R"; chip record; stays in until released
    ChipRefused,  // inserted; "R" answered "N"; pulled when asked, the stripe read on the way out
    Fallback,     // inserted; powered; its card-data request answered E0 04 02 "F"; pulled when
                  // asked, the stripe read; E0 04 03 gives the stripe record
    Swipe,        // swiped through the slot: stripe data, never inside
    Pull,         // a stripe card: inserted ("R" answered "N"), pulled when asked, stripe read
    PullNoStripe, // as Pull, but its stripe cannot be read: out without stripe data
};

// Where the card is now.
enum class KioskSlot {
    Empty,          // nothing in the slot, no stripe data
    Inserted,       // a card in, its chip not powered
    Powered,        // a card in, its chip powered after "R"
    Ejected,        // pushed out by "E", in the slot's mouth until taken
    PulledStripe,   // pulled out, stripe data read
    PulledNoStripe, // pulled out, no stripe data
    Swiped,         // swiped through: stripe data, never inside
};

// The Own misanswer that answers any kiosk command "N" (`qxsim kiosk --fault NAME:negative`).
inline constexpr const char* kKioskNegative = "negative";
inline DeviceReply KioskNegativeReply()
{
    return {.fault = DeviceFault::Own, .own = kKioskNegative};
}

class KioskProfile : public DeviceProfile
{
public:
    KioskProfile();
    std::string Answer(const std::string& command) override;
    std::string RequestName(const std::string& command) const override;
    std::string OwnAnswer(const std::string& command, const std::string& own) override;

    // The IC reader behind the slot: its information record carries the IC, certified and kiosk
    // letters ("I00000C0K0" from byte 39) under a kiosk model's certification number; its card
    // fields (reader.card: encrypted card, track-2 information, EMV data, entry letters, flags)
    // fill the card records.
    ReaderProfile reader;

    // A new customer with `card`: the slot empty, stripe reading off, no pending action; the card
    // goes in (or is swiped) insertAfterMs after the next status request that finds the slot empty.
    void SetCard(KioskCard card);
    KioskCard Card() const { return m_card; }
    // Whether the card's stripe can be read (SetCard sets it: false for PullNoStripe only).
    bool stripeReadable = true;

    // Puts the slot into `slot` now; the pending pull and take stay, a card put anywhere but an
    // empty slot is no longer to come.
    void SetSlot(KioskSlot slot);
    KioskSlot Slot() const { return m_slot; }

    // Delays of the customer's actions (real milliseconds; < 0: only through the calls below).
    int insertAfterMs = 0;
    int pullAfterMs = 0;
    int takeAfterMs = 0;
    // The customer acts now: seen at the next status request.
    void Insert();
    void Pull();
    void Take();

    // Frame bytes 7-20 of an answer in the slot's present state (14 bytes of 0 or 1).
    std::string StatusBytes() const;

private:
    using Clock = std::chrono::steady_clock;
    std::string KioskAnswer(char result) const;
    std::string CardData(const std::string& command);
    void ApplyDueActions();
    void AskToPull();

    KioskCard m_card = KioskCard::Chip;
    KioskSlot m_slot = KioskSlot::Empty;
    bool m_readOn = false;
    bool m_fellBack = false;      // the chip answered E0 04 02: the next read is the stripe's
    bool m_insertPending = false; // the card is still to come
    std::optional<Clock::time_point> m_insertAt, m_pullAt, m_takeAt;
};

// The fault words of `qxsim kiosk --fault`: the common ones and "negative".
const std::vector<FaultWord>& KioskFaultWords();

} // namespace qx::sim
