// Reader of a customer's EMV consumer-presented QR code (Base64 text of BER-TLV data objects).
#pragma once

#include <cstddef>
#include <cstdint>

// One application template (tag 61) as read from the QR payload: 127 bytes, each value field
// followed by its length byte. Zero-filled when allocated.
struct AppTemplateRecord
{
    uint8_t TemplateLength; // tag 61 length byte as found
    uint8_t Aid[16];        // tag 4F
    uint8_t AidLength;
    uint8_t Track2[19]; // tag 57
    uint8_t Track2Length;
    uint8_t PanSeqNo[1]; // tag 5F34
    uint8_t PanSeqNoLength;
    uint8_t Tag9F60[30]; // tag 9F60
    uint8_t Tag9F60Length;
    uint8_t TransparentLength; // tag 63 length byte as found
    uint8_t Cryptogram[8];     // tag 9F26
    uint8_t CryptogramLength;
    uint8_t CryptogramInfo[1]; // tag 9F27
    uint8_t CryptogramInfoLength;
    uint8_t IssuerAppData[32]; // tag 9F10
    uint8_t IssuerAppDataLength;
    uint8_t Atc[2]; // tag 9F36
    uint8_t AtcLength;
    uint8_t Aip[2]; // tag 82
    uint8_t AipLength;
    uint8_t UnpredictableNo[4]; // tag 9F37
    uint8_t UnpredictableNoLength;
};
static_assert(sizeof(AppTemplateRecord) == 127, "AppTemplateRecord is a 127-byte record");

// Turns the QR text into the track-2 text and a rebuilt, Base64-encoded block of the card-application
// data objects the approval needs, and names the application ("UPI" UnionPay, "BCC" BC card).
// One reader serves one Parse; it keeps nothing of the payload between uses.
class CEmvQrReader
{
public:
    // Parse results.
    static constexpr int kParseOk = 1;
    static constexpr int kParseEncodeFailed = 2;  // the rebuilt data gave no Base64 text
    static constexpr int kParseDecodeFailed = 3;  // the QR text is no Base64, or too long for the payload
    static constexpr int kParseNoFormatTag = 4;   // the payload does not begin with tag 85
    static constexpr int kParseBadFormat = 5;     // the payload format is not "CPV01"
    static constexpr int kParseNoTemplate = 6;    // no application template (tag 61)
    static constexpr int kParseNoApplication = 7; // no accepted application, or an unreadable data object
    static constexpr int kParseNoTrack2 = 8;      // the chosen template holds no track-2 equivalent data

    static constexpr int kPayloadSize = 1024;
    static constexpr int kOutputSize = 256;
    static constexpr int kTrack2TextSize = 39;
    // Caller's buffers: application kind 4 bytes ("UPI"/"BCC" and a zero); card-application text
    // at least kCardAppTextMax + 1 bytes; track-2 text at least kTrack2TextMax + 1 bytes. Both texts
    // get a terminating zero, but the track-2 text may itself hold zero bytes: use its length.
    static constexpr int kAppKindSize = 4;
    static constexpr int kCardAppTextMax = 204;
    static constexpr int kTrack2TextMax = 38;

    CEmvQrReader();
    ~CEmvQrReader();
    CEmvQrReader(const CEmvQrReader&) = delete;
    CEmvQrReader& operator=(const CEmvQrReader&) = delete;

    // The outputs are written only on kParseOk (the lengths are set to 0 otherwise).
    int Parse(const char* qrText, int textLength, char* appKind, char* cardAppText, int* cardAppLength,
              char* track2Text, int* track2Length);
    // Wipes the payload, the output and the track-2 text, and frees the template records.
    void Clear();

private:
    int ReadAppTemplates(const uint8_t* templates, int listLength, int count, uint8_t* out);
    int SelectApplication(const AppTemplateRecord* records, int count);
    int MakeAppTemplate(const AppTemplateRecord& record, uint8_t* out);
    int Track2ToText(const uint8_t* value, int count, char* out);

    int ReadDataObjects(const uint8_t* data, int begin, int end, int level, AppTemplateRecord& record);

    uint8_t m_payload[kPayloadSize];
    struct
    {
        uint8_t Output[kOutputSize];
        char Track2Text[kTrack2TextSize];
    } m_area; // one area: Clear wipes it whole
    char m_appKind[kAppKindSize];
    AppTemplateRecord* m_templates = nullptr;
    int m_templateCount = 0;
    int m_track2TextLength = 0;
};
