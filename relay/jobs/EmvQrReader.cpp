/*
 * Decodes a Base64 QR text into a payload and checks that it begins with the 85 05 "CPV01" format
 * object. The top-level application templates are collected, each template's data objects are read
 * into a zeroed AppTemplateRecord through the kFields table, and one application is picked. The
 * chosen record is rewritten after the format object in a fixed object order, its track-2 value
 * also turned into text, and the block is Base64-encoded for the caller. MakeAppTemplate sets the
 * track-2 text length that Parse checks afterwards. Every return goes through one wipe of the
 * payload, work buffers and records.
 */
#include "relay/jobs/EmvQrReader.h"

#include "relay/core/CommonFn.h"

#include <cstring>
#include <string.h> // explicit_bzero

namespace {

// The payload-format object every accepted payload begins with: 85 05 "CPV01".
constexpr uint8_t kFormatTag = 0x85;
constexpr char kFormatValue[] = "CPV01";
constexpr int kFormatValueLength = 5;
// Tag, length byte and 5 value bytes: the format object is 7 bytes, and the rebuilt template
// follows it at offset 7.
constexpr int kFormatObjectLength = 2 + kFormatValueLength;

constexpr uint8_t kAppTemplateTag = 0x61;
constexpr uint8_t kCommonDataTag = 0x62;
constexpr unsigned kAidTag = 0x4F;
constexpr unsigned kTrack2Tag = 0x57;
constexpr unsigned kTransparentTag = 0x63;

// Data objects kept from a template: level 0 directly in tag 61, level 1 inside tag 63. The order is
// the order of the rebuilt template.
struct FieldSpec
{
    unsigned Tag;
    int Level;
    // Value and Length are byte offsets into AppTemplateRecord of the value and of its length
    // byte; Width is the value's capacity.
    std::size_t Value;
    int Width;
    std::size_t Length;
};

#define QX_EMV_FIELD(tag, level, member)                                                                               \
    FieldSpec                                                                                                          \
    {                                                                                                                  \
        tag, level, offsetof(AppTemplateRecord, member), int(sizeof(AppTemplateRecord::member)),                       \
            offsetof(AppTemplateRecord, member##Length)                                                                \
    }

// Every level-0 entry must come before the level-1 ones, because MakeAppTemplate opens tag 63 at
// the first level-1 entry and writes everything after it inside that tag.
constexpr FieldSpec kFields[] = {
    QX_EMV_FIELD(kAidTag, 0, Aid),
    QX_EMV_FIELD(kTrack2Tag, 0, Track2),
    QX_EMV_FIELD(0x5F34, 0, PanSeqNo),
    QX_EMV_FIELD(0x9F60, 0, Tag9F60),
    QX_EMV_FIELD(0x9F26, 1, Cryptogram),
    QX_EMV_FIELD(0x9F27, 1, CryptogramInfo),
    QX_EMV_FIELD(0x9F10, 1, IssuerAppData),
    QX_EMV_FIELD(0x9F36, 1, Atc),
    QX_EMV_FIELD(0x82, 1, Aip),
    QX_EMV_FIELD(0x9F37, 1, UnpredictableNo),
};

#undef QX_EMV_FIELD

const FieldSpec* FindField(unsigned tag, int level)
{
    for (const FieldSpec& field : kFields) {
        if (field.Tag == tag && field.Level == level)
            return &field;
    }
    return nullptr;
}

struct AcceptedAid
{
    uint8_t Id[8];
    const char* Kind;
};

constexpr AcceptedAid kAcceptedAids[] = {
    {{0xA0, 0x00, 0x00, 0x03, 0x33, 0x01, 0x01, 0x01}, "UPI"},
    {{0xA0, 0x00, 0x00, 0x03, 0x33, 0x01, 0x01, 0x02}, "UPI"},
    {{0xA0, 0x00, 0x00, 0x03, 0x33, 0x01, 0x01, 0x03}, "UPI"},
    {{0xD4, 0x10, 0x00, 0x00, 0x01, 0x40, 0x10, 0x00}, "BCC"},
};

// An identifier matches when all 8 bytes of an accepted one begin it (a shorter one never does).
const AcceptedAid* FindAccepted(const uint8_t* aid, int length)
{
    if (length < int(sizeof(AcceptedAid::Id)))
        return nullptr;
    for (const AcceptedAid& accepted : kAcceptedAids) {
        if (std::memcmp(aid, accepted.Id, sizeof accepted.Id) == 0)
            return &accepted;
    }
    return nullptr;
}

// Results of ReadDataObjects; only kReadFailed makes the whole template list fail.
constexpr int kReadOk = 1;
constexpr int kReadFailed = 0;
constexpr int kReadSkipped = -1; // the template's application is not accepted

// Reads a tag (one byte, or two when the first names a multi-byte tag) and its one length byte at
// pos; false when they or the value do not fit before end.
bool ReadTagLength(const uint8_t* data, int& pos, int end, unsigned& tag, int& length)
{
    if (pos >= end)
        return false;
    tag = data[pos++];
    // Low five bits all set means one more tag byte, so 9F then 26 gives 0x9F26; the length is
    // always a single byte.
    if ((tag & 0x1F) == 0x1F) {
        if (pos >= end)
            return false;
        tag = (tag << 8) | data[pos++];
    }
    if (pos >= end)
        return false;
    length = data[pos++];
    // The value must fit: with end 20 and pos 12 after the length byte, a length of 8 passes and 9
    // fails.
    return length <= end - pos;
}

int WriteTag(uint8_t* out, unsigned tag)
{
    if (tag > 0xFF) {
        out[0] = uint8_t(tag >> 8);
        out[1] = uint8_t(tag);
        return 2;
    }
    out[0] = uint8_t(tag);
    return 1;
}

} // namespace

CEmvQrReader::CEmvQrReader()
{
    std::memset(m_payload, 0, sizeof m_payload);
    std::memset(&m_area, 0, sizeof m_area);
    std::memset(m_appKind, 0, sizeof m_appKind);
}

CEmvQrReader::~CEmvQrReader()
{
    Clear();
}

void CEmvQrReader::Clear()
{
    // explicit_bzero is used because a plain memset on memory that is not read afterwards may be
    // dropped by optimisation.
    explicit_bzero(m_payload, sizeof m_payload);
    explicit_bzero(&m_area, sizeof m_area);
    std::memset(m_appKind, 0, sizeof m_appKind);
    m_track2TextLength = 0;
    if (m_templates) {
        explicit_bzero(m_templates, sizeof(AppTemplateRecord) * std::size_t(m_templateCount));
        delete[] m_templates;
        m_templates = nullptr;
    }
    m_templateCount = 0;
}

int CEmvQrReader::Parse(const char* qrText, int textLength, char* appKind, char* cardAppText, int* cardAppLength,
                        char* track2Text, int* track2Length)
{
    // Starts from a wiped state and zero lengths, so a failing call leaves no output length from
    // an earlier one.
    Clear();
    if (cardAppLength)
        *cardAppLength = 0;
    if (track2Length)
        *track2Length = 0;

    // The template list and the encoded text hold card data too: wiped on every return.
    uint8_t templates[kPayloadSize];
    char encoded[kPayloadSize];
    std::memset(templates, 0, sizeof templates);
    std::memset(encoded, 0, sizeof encoded);
    // Every return, success included, goes through finish; the outputs are copied to the caller's
    // buffers before finish(kParseOk) wipes the members.
    auto finish = [&](int result) {
        explicit_bzero(templates, sizeof templates);
        explicit_bzero(encoded, sizeof encoded);
        Clear();
        return result;
    };

    // a text that would decode past the payload buffer gives no bytes at all
    const int payloadLength =
        (qrText && textLength > 0) ? GFBase64Decode(qrText, textLength, m_payload, kPayloadSize) : 0;
    if (payloadLength < 1)
        return finish(kParseDecodeFailed);

    if (m_payload[0] != kFormatTag)
        return finish(kParseNoFormatTag);
    if (payloadLength < kFormatObjectLength || m_payload[1] != kFormatValueLength ||
        std::memcmp(m_payload + 2, kFormatValue, kFormatValueLength) != 0)
        return finish(kParseBadFormat);
    std::memcpy(m_area.Output, m_payload, kFormatObjectLength);

    // Top level after the format object: application templates are collected, common data
    // templates skipped, anything else ends the scan.
    int listLength = 0;
    int count = 0;
    bool broken = false;
    // A template is taken only if its length byte exists and its value fits: at pos 90 of a
    // 100-byte payload, a length of 8 fits exactly. Whole TLVs are appended, so the list never
    // outgrows the payload. Tag 62 is stepped over by its length, and any other tag stops the
    // scan, so later templates are ignored.
    for (int pos = kFormatObjectLength; pos < payloadLength;) {
        const uint8_t tag = m_payload[pos];
        if (tag == kAppTemplateTag) {
            if (pos + 1 >= payloadLength || m_payload[pos + 1] > payloadLength - pos - 2) {
                broken = true; // a template cut short by the end of the payload
                break;
            }
            const int whole = 2 + m_payload[pos + 1];
            std::memcpy(templates + listLength, m_payload + pos, std::size_t(whole));
            listLength += whole;
            ++count;
            pos += whole;
        } else if (tag == kCommonDataTag) {
            if (pos + 1 >= payloadLength)
                break;
            pos += 2 + m_payload[pos + 1];
        } else {
            break;
        }
    }
    if (broken)
        return finish(kParseNoApplication);
    if (count == 0)
        return finish(kParseNoTemplate);

    const int rebuilt = ReadAppTemplates(templates, listLength, count, m_area.Output + kFormatObjectLength);
    if (rebuilt == 0)
        return finish(kParseNoApplication);
    // Zero when the chosen template had no tag 57 or Track2ToText refused its length.
    if (m_track2TextLength == 0)
        return finish(kParseNoTrack2);

    const int encodedLength = GFBase64Encode(m_area.Output, kFormatObjectLength + rebuilt, encoded, sizeof encoded);
    // The rebuilt block is at most 153 bytes, whose standard Base64 is 51 × 4 = 204 characters, so
    // a caller buffer of 205 bytes holds the text and its zero.
    if (encodedLength < 1 || encodedLength > kCardAppTextMax)
        return finish(kParseEncodeFailed);

    if (appKind)
        std::memcpy(appKind, m_appKind, kAppKindSize);
    if (cardAppText) {
        std::memcpy(cardAppText, encoded, std::size_t(encodedLength));
        cardAppText[encodedLength] = '\0';
    }
    if (cardAppLength)
        *cardAppLength = encodedLength;
    if (track2Text) {
        std::memcpy(track2Text, m_area.Track2Text, std::size_t(m_track2TextLength));
        track2Text[m_track2TextLength] = '\0';
    }
    if (track2Length)
        *track2Length = m_track2TextLength;
    return finish(kParseOk);
}

int CEmvQrReader::ReadAppTemplates(const uint8_t* templates, int listLength, int count, uint8_t* out)
{
    if (m_templates) {
        explicit_bzero(m_templates, sizeof(AppTemplateRecord) * std::size_t(m_templateCount));
        delete[] m_templates;
    }
    // Value-initialised, so every length starts at 0 and an object absent from the QR stays empty.
    m_templates = new AppTemplateRecord[std::size_t(count)]();
    m_templateCount = count;

    int pos = 0;
    for (int i = 0; i < count; ++i) {
        if (pos + 2 > listLength)
            return 0;
        AppTemplateRecord& record = m_templates[i];
        const int length = templates[pos + 1];
        const int begin = pos + 2;
        const int end = begin + length;
        if (end > listLength)
            return 0;
        pos = end;
        record.TemplateLength = uint8_t(length);
        // A template of 2 bytes or less keeps no objects; with AidLength 0 it is never selected.
        if (length <= 2)
            continue;
        // kReadSkipped leaves the record zeroed and moves on to the next template; only
        // kReadFailed abandons them all.
        if (ReadDataObjects(templates, begin, end, 0, record) == kReadFailed)
            return 0;
    }

    const int chosen = SelectApplication(m_templates, m_templateCount);
    if (chosen < 0)
        return 0;
    return MakeAppTemplate(m_templates[chosen], out);
}

// Reads the data objects between begin and end into the record; every read stays inside the
// enclosing template, and a value must fit its record field.
int CEmvQrReader::ReadDataObjects(const uint8_t* data, int begin, int end, int level, AppTemplateRecord& record)
{
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    int pos = begin;
    while (pos < end) {
        unsigned tag = 0;
        int length = 0;
        if (!ReadTagLength(data, pos, end, tag, length))
            return kReadFailed;
        const uint8_t* value = data + pos;
        pos += length;

        if (level == 0 && tag == kAidTag) {
            // An unaccepted or ill-sized identifier zeroes the whole record, including objects
            // read before it; FindAccepted also rejects anything under 8 bytes.
            if (length < 5 || length > int(sizeof record.Aid) || !FindAccepted(value, length)) {
                std::memset(&record, 0, sizeof record);
                return kReadSkipped;
            }
        } else if (level == 0 && tag == kTransparentTag) {
            // pos already points past the value, so the nested read covers exactly [pos - length,
            // pos) at level 1. The continue skips the table lookup, since tag 63 has no entry
            // there.
            record.TransparentLength = uint8_t(length);
            if (ReadDataObjects(data, pos - length, pos, 1, record) != kReadOk)
                return kReadFailed;
            continue;
        }
        const FieldSpec* field = FindField(tag, level);
        // An unknown tag or a value wider than its field fails the read, for example a 9-byte 9F26
        // against an 8-byte field. A repeated tag overwrites the earlier value and length.
        if (!field || length > field->Width)
            return kReadFailed;
        std::memcpy(bytes + field->Value, value, std::size_t(length));
        bytes[field->Length] = uint8_t(length);
    }
    return kReadOk;
}

int CEmvQrReader::SelectApplication(const AppTemplateRecord* records, int count)
{
    int bcCard = -1;
    for (int i = 0; i < count; ++i) {
        // Records without an identifier (skipped or empty templates) are passed over. The first
        // UPI wins at once; otherwise the first other accepted one is used and named BCC.
        if (records[i].AidLength == 0)
            continue;
        const AcceptedAid* accepted = FindAccepted(records[i].Aid, records[i].AidLength);
        if (!accepted)
            continue;
        if (std::strcmp(accepted->Kind, "UPI") == 0) {
            std::memcpy(m_appKind, accepted->Kind, kAppKindSize);
            return i;
        }
        if (bcCard < 0)
            bcCard = i;
    }
    if (bcCard >= 0)
        std::memcpy(m_appKind, "BCC", kAppKindSize);
    return bcCard;
}

// Writes 61 [4F 57 5F34 9F60 63 [9F26 9F27 9F10 9F36 82 9F37]]; an object the QR lacked is written
// with length 0, and both template lengths are those of what was written.
int CEmvQrReader::MakeAppTemplate(const AppTemplateRecord& record, uint8_t* out)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    int o = 0;
    out[o++] = kAppTemplateTag;
    const int appLengthAt = o++;
    int transparentLengthAt = -1;
    for (const FieldSpec& field : kFields) {
        // The 63 tag and a length placeholder are written once, before the first level-1 field.
        if (field.Level == 1 && transparentLengthAt < 0) {
            out[o++] = kTransparentTag;
            transparentLengthAt = o++;
        }
        const int length = bytes[field.Length];
        o += WriteTag(out + o, field.Tag);
        out[o++] = uint8_t(length);
        std::memcpy(out + o, bytes + field.Value, std::size_t(length));
        if (field.Tag == kTrack2Tag)
            m_track2TextLength = Track2ToText(out + o, length, m_area.Track2Text);
        o += length;
    }
    // Each length byte counts the bytes after itself. With no objects at all, the level-0 part is
    // 10 bytes and the level-1 part 17, so 63 gets 17, 61 gets 10 + 2 + 17 = 29, and 31 bytes are
    // returned. Full fields give 146, within the 256-byte output after the 7-byte format object.
    out[transparentLengthAt] = uint8_t(o - transparentLengthAt - 1);
    out[appLengthAt] = uint8_t(o - appLengthAt - 1);
    return o;
}

// Track-2 bytes as hex digits: the separator D becomes "=", the pad nibble F a zero byte.
int CEmvQrReader::Track2ToText(const uint8_t* value, int count, char* out)
{
    // At most 19 bytes, the Track2 field's width, since 38 hex digits plus a zero must fit 39
    // characters. Hex text 1234D5 becomes 1234=5; an F becomes a zero byte but still counts in the
    // length.
    if (count < 1 || 2 * count > kTrack2TextSize - 1)
        return 0;
    const int length = GFBinToHex(out, kTrack2TextSize - 1, value, count);
    for (int i = 0; i < length; ++i) {
        if (out[i] == 'D')
            out[i] = '=';
        else if (out[i] == 'F')
            out[i] = '\0';
    }
    out[length] = '\0';
    return length;
}
