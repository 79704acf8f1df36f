// Conversion between the JSON bodies of the local HTTP interface and the fixed-width telegrams:
// a request body becomes the telegram the POS-side module would write, and an answer (status
// character plus answer telegram or error record) becomes the JSON answer. Driven by one field table
// per telegram layout; widths count CP949 bytes.
#pragma once

#include <string>
#include <string_view>

namespace Json {
class Value;
}

inline constexpr const char* kHttpPathAuth = "/VelaBroker/Auth";
inline constexpr const char* kHttpPathAbil = "/VelaBroker/Abil";

// Kinds of a field-table entry.
inline constexpr int kJsonRequired = 0; // request: the member must be present
inline constexpr int kJsonBlank = 1;    // request: absent -> blanks
inline constexpr int kJsonZero = 2;     // request: absent -> "0" characters
inline constexpr int kJsonAnswer = 5;   // every field of an answer table

// One entry of a field table; a table ends with an entry of empty name and width -1.
struct JsonField
{
    char name[28];
    int width;
    int kind;
};

// Converts one request or one answer; made on the stack per conversion.
class CJsonText
{
public:
    CJsonText();
    virtual ~CJsonText();
    CJsonText(const CJsonText&) = delete;
    CJsonText& operator=(const CJsonText&) = delete;

    // body: the request body as received (UTF-8 JSON). Member values are taken as CP949 (converted
    // from UTF-8, what CP949 cannot hold becomes '?') and their widths count CP949 bytes.
    // parse 1 parses the body into params (cleared first); 0 reuses params as parsed before.
    // out nullptr: the width of the selected table (the telegram's size), 0 on failure.
    // out given: the telegram (CP949) replaces *out; returns its length, 0 on failure.
    // After a failure m_nErrCode is 8202 with m_strErrMsg when a card-data check refused, else 0.
    int JsonToText(std::string_view body, std::string* out, std::string_view path, Json::Value& params, int parse);

    // answer: status character ("S" answer telegram, anything else error record) followed by the
    // answer bytes, CP949. request: the request telegram (selects the layout on the Abil path).
    // out nullptr: an upper bound of the JSON text's size; out given: the JSON text (CP949, every value
    // escaped, RFC 8259) replaces *out and its length is returned. 0 when no layout fits.
    int TextToJson(std::string_view answer, std::string* out, std::string_view path, std::string_view request);

    // The member `name` of value when it exists and is a string, converted to CP949.
    static bool GetJsonString(const Json::Value& value, const char* name, std::string& out);

    // Sum of a table's widths.
    static int TableWidth(const JsonField* table);

    int m_nErrCode = 0;
    std::string m_strErrMsg; // CP949

private:
    int ConvertMsgText(const Json::Value& value, const JsonField* table, std::string& out);
    static int JsonWidth(const JsonField* table);
    static int MakeJson(const JsonField* table, std::string_view text, std::string& out);
    int CheckCardA(const Json::Value& value);
    int CheckCardB(const Json::Value& value);
};

// The request and answer tables, for tests and for the front end's checks.
// nullptr when no layout exists for that code / function code.
const JsonField* JsonAuthRequestTable(int code);
const JsonField* JsonAuthAnswerTable(int code);
const JsonField* JsonAbilRequestTable(std::string_view jobKind);
const JsonField* JsonAbilAnswerTable(std::string_view jobKind);
const JsonField* JsonErrorAnswerTable();
