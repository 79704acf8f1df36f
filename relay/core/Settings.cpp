/*
 * Keeps the program's settings in the settings store. CreateRegistryDefaults writes every default
 * in one batch. GetEvnRegConfig reads the info key into the shared EnvRegConfig record and passes
 * the POS number prefix and counter to GFSetTransUniqueState. SetEnvRegConfig and SetShopRegConfig
 * write the record's fields back. Text is read blank-padded to its field's width, and numbers are
 * stored as DWORDs. SettingsBatch runs a group of writes as one store batch and runs them again
 * one by one when the batch fails.
 */
#include "relay/core/Settings.h"

#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/PosInfoTable.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The approval server's address belongs to the installation; this stands until one is provisioned.
constexpr char kDefaultServerIp[] = "127.0.0.1";
constexpr int kDefaultCardWaitTime = 30;
constexpr int kDefaultPosUniqueNoLen = 16;

// The subkey under the product key that holds the integrity index and the ten integrity values.
const std::string kKeyIntegrity = std::string(kRegKeyProduct) + "\\INTEGRITY";

// One default: a text (REG_SZ, its own length) or a number.
struct Default
{
    const char* name;
    const char* text; // nullptr: a number
    DWORD number;
};

// A text's length is its strlen, so kBlank30 stores 30 blanks and "" stores length 0. Every
// default write passes 0 as the last argument, where the Set functions below pass 1.
void WriteDefault(const std::string& key, const Default& d)
{
    if (d.text)
        GFSetRegString(REG_SZ, key, d.name, d.text, static_cast<int>(std::strlen(d.text)), 0);
    else
        GFSetRegDword(REG_DWORD, key, d.name, d.number, 0);
}

// The table is taken by reference, so N is its entry count and entries are written in table order.
template <std::size_t N> void WriteDefaults(const std::string& key, const Default (&defaults)[N])
{
    for (const Default& d : defaults)
        WriteDefault(key, d);
}

const char kBlank30[] = "                              ";
const char kBlank10[] = "          ";
// Fixes the default widths: SHOPNAME starts as 30 blanks and SHOPTID as 10.
static_assert(sizeof kBlank30 == 31 && sizeof kBlank10 == 11);

// The first info defaults. WriteAllDefaults writes them before FIXPOSUNIQUENO and kInfoMiddle.
constexpr Default kInfoHead[] = {
    {"SERVER_IP", kDefaultServerIp, 0},
    {"SERVER_PORT", nullptr, 11721},
    {"SCREENINFO", nullptr, 0},
    {"SHANDLE", nullptr, 0},
    {"CHANDLE", nullptr, 0},
    {"KEY_EVNET", nullptr, 1},
    {"EMV_CHECK", nullptr, 1},
    {"LABEL_CHECK", nullptr, 0},
    {"LOG_SAVE", nullptr, 7},
    {"LOG_LEVEL", "INFOM", 0},
    {"LOG_TID", "0000000000", 0},
    {"LOG_MACADR", "000000000000", 0},
    {"ANTICANKIND", nullptr, 1},
    {"CARDWAITTIME", nullptr, kDefaultCardWaitTime},
};

constexpr Default kInfoMiddle[] = {
    {"TRANSUNIQUENO", nullptr, 1}, {"EASYICADDCHK", nullptr, 1}, {"SOLOPAYMENT", nullptr, 0}, {"SHOPNAME", kBlank30, 0},
    {"SHOPTID", kBlank10, 0},      {"SIGNPATH", nullptr, 0},     {"PDLLFOCUS", nullptr, 1},   {"DMFOCUS", nullptr, 1},
    {"PMULTYCHK", nullptr, 0},     {"PDMAEXEC", nullptr, 1},     {"CHKDATE", "19000101", 0},  {"CHKUPD", nullptr, 0},
    {"AUTOUPD", nullptr, 0},       {"DISPTIME", nullptr, 15},
};

// Written once per device slot, under DEVICEINFO1 up to DEVICEINFO and kDeviceSlotCount.
constexpr Default kDevice[] = {
    {"PORT", nullptr, 0},
    {"BAUDRATE", nullptr, 38400},
    {"MAINPAD", nullptr, 0},
    {"IC", "0", 0},
    {"NFC", "0", 0},
    {"QR", "0", 0},
    {"SIGN", "0", 0},
    {"CERTIFIED", "0", 0},
    {"CARDEVENT", "0", 0},
    {"KIOSK", "0", 0},
    {"CERTNO_HW", "################", 0},
    {"SERIALNO", "0000000000", 0},
    {"SWVERSION", "0000000000", 0},
    {"PKVERSION", "00", 0},
};

constexpr Default kInfoHttp[] = {
    {"HTTP_FUNCTION_USE", nullptr, 0},
    {"HTTPS_OR_HTTP_USE", nullptr, 0},
    {"HTTP_SECURE_PORT", nullptr, 6443},
    {"HTTP_PORT", nullptr, 6444},
};

// Reads only from the info key; the stored DWORD is cast to int.
int ReadNumber(const char* name)
{
    return static_cast<int>(GFGetRegDword(kRegKeyInfo, name));
}

// The text left-justified, blank-padded and cut to the field's width, then the terminator.
template <std::size_t N> void ReadText(char (&field)[N], const char* name)
{
    const std::string text = GFGetRegString(kRegKeyInfo, name);
    constexpr int width = static_cast<int>(N) - 1;
    // The precision cuts and the width pads. For a 6-byte field (width 5), "INFOMATION" becomes
    // "INFOM" and "AB" becomes "AB" with three trailing blanks.
    std::snprintf(field, N, "%-*.*s", width, width, text.c_str());
}

void WriteAllDefaults()
{
    WriteDefaults(kRegKeyInfo, kInfoHead);

    // The time of day of the first start: installations get different prefixes.
    const qx::LocalTime t = qx::NowLocal();
    char now[80];
    // The 14 digits are YYYYMMDDhhmmss.
    std::snprintf(now, sizeof now, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    // now + 8 skips the date and leaves hhmmss: a first start at 09:05:07 stores "090507".
    WriteDefault(kRegKeyInfo, {"FIXPOSUNIQUENO", now + 8, 0});

    WriteDefaults(kRegKeyInfo, kInfoMiddle);

    WriteDefault(kKeyIntegrity, {"INTEGRITY_INDEX", nullptr, 0});
    // Ten empty values, INTEGRITY0 to INTEGRITY9, with the index starting at 0.
    for (int n = 0; n <= 9; ++n)
        WriteDefault(kKeyIntegrity, {("INTEGRITY" + std::to_string(n)).c_str(), "", 0});

    for (int n = 1; n <= kDeviceSlotCount; ++n)
        WriteDefaults(std::string(kRegKeyProduct) + "\\DEVICEINFO" + std::to_string(n), kDevice);

    for (int n = 1; n <= kPosInfoCount; ++n)
        WriteDefault(kRegKeyPosInfo, {("POSINFO" + std::to_string(n)).c_str(), "", 0});

    WriteDefaults(kRegKeyInfo, kInfoHttp);
}

} // namespace

void SettingsBatch(const std::function<void()>& fn)
{
    // One BEGIN IMMEDIATE transaction; each write inside stays "a default only where empty", and
    // one that fails leaves the others. A batch that could not be committed (store locked past
    // its busy time-out, disk full) is written again one value at a time, so nothing is lost
    // that the single writes would have stored.
    if (qx::SettingsStore::Process().Batch([&] {
            fn();
            // The lambda always returns true, so only the store's commit status decides whether fn
            // runs a second time.
            return true;
        }) != qx::StoreStatus::Ok)
        fn();
}

void CreateRegistryDefaults()
{
    SettingsBatch(WriteAllDefaults);
}

void GetEvnRegConfig()
{
    // Every field below is written into the shared record by reference.
    EnvRegRecord& c = EnvRegConfig;
    constexpr const char* kFn = "CQXVelaBrokerDlg::GetEvnRegConfig";

    // Kept as stored, but never past its 15 characters.
    const std::string ip = GFGetRegString(kRegKeyInfo, "SERVER_IP");
    // Zero-filling first means a shorter address leaves no bytes of the previous value and always
    // ends in a zero byte.
    std::memset(c.SERVER_IP, 0, sizeof c.SERVER_IP);
    ip.copy(c.SERVER_IP, sizeof c.SERVER_IP - 1);

    c.SERVER_PORT = ReadNumber("SERVER_PORT");
    c.SCREENINFO = ReadNumber("SCREENINFO");
    c.KEY_EVNET = ReadNumber("KEY_EVNET");
    c.EMV_CHECK = ReadNumber("EMV_CHECK");
    c.LABEL_CHECK = ReadNumber("LABEL_CHECK");
    ReadText(c.LOG_LEVEL, "LOG_LEVEL");
    ReadText(c.LOG_TID, "LOG_TID");
    c.SOLOPAYMENT = ReadNumber("SOLOPAYMENT");
    ReadText(c.SHOPNAME, "SHOPNAME");
    ReadText(c.SHOPTID, "SHOPTID");
    c.EASYICADDCHK = ReadNumber("EASYICADDCHK");
    c.PDMAEXEC = ReadNumber("PDMAEXEC");
    c.PDLLFOCUS = ReadNumber("PDLLFOCUS");
    c.DMFOCUS = ReadNumber("DMFOCUS");
    c.PMULTYCHK = ReadNumber("PMULTYCHK");
    ReadText(c.CHKDATE, "CHKDATE");
    c.CHKUPD = ReadNumber("CHKUPD");
    c.AUTOUPD = ReadNumber("AUTOUPD");
    c.DISPTIME = ReadNumber("DISPTIME");
    c.SIGNPATH = ReadNumber("SIGNPATH");
    c.LOG_SAVE = ReadNumber("LOG_SAVE");
    c.ANTICANKIND = ReadNumber("ANTICANKIND");
    c.CARDWAITTIME = ReadNumber("CARDWAITTIME");
    // A stored 0 counts as unset and is replaced by the default 30.
    if (c.CARDWAITTIME == 0)
        c.CARDWAITTIME = kDefaultCardWaitTime;
    // Blank-padded to the field's width like the other texts; only its first six characters are
    // logged.
    ReadText(c.FIXPOSUNIQUENO, "FIXPOSUNIQUENO");
    c.TRANSUNIQUENO = ReadNumber("TRANSUNIQUENO");

    QXLOG('I', kFn, "환경설정 정보 승인 IP[%-16.16s], 포트[%ld]"_cp, c.SERVER_IP, long{c.SERVER_PORT});
    QXLOG('I', kFn, "환경설정 정보 키보드 이벤트[%ld], 후처리 유무[%ld], 카드 선택 유무[%ld], 카드 대기 시간[%ld]"_cp,
          long{c.KEY_EVNET}, long{c.EMV_CHECK}, long{c.LABEL_CHECK}, long{c.CARDWAITTIME});
    QXLOG('I', kFn, "환경설정 정보 로그레벨 정보[%-5.5s]"_cp, c.LOG_LEVEL);
    QXLOG('I', kFn, "환경설정 정보 단말기ID[%-10.10s], 맥 주소[%-12.12s]"_cp, c.LOG_TID, c.LOG_MACADR);
    QXLOG('I', kFn, "환경설정 정보 실행파일 위치[%s], 실행파일명[%s]"_cp, c.EXEPATH, c.EXENM);
    QXLOG('I', kFn, "환경설정 정보 단독결제 사용[%ld], 가맹점명[%-30.30s], TID[%-10.10s]"_cp, long{c.SOLOPAYMENT},
          c.SHOPNAME, c.SHOPTID);
    QXLOG('I', kFn, "환경설정 정보 특수기능 자동 재실행[%ld], DLL포커스[%ld], 데몬포커스[%ld], DLL중복사용[%ld]"_cp,
          long{c.PDMAEXEC}, long{c.PDLLFOCUS}, long{c.DMFOCUS}, long{c.PMULTYCHK});
    QXLOG('I', kFn, "환경설정 업데이트 알림 사용[%ld], 업데이트 체크 일자[%-8.8s]"_cp, long{c.CHKUPD}, c.CHKDATE);
    QXLOG('I', kFn, "환경설정 업데이트 자동 진행 여부[%ld], 업데이트 알림 대기시간[%ld]"_cp, long{c.AUTOUPD},
          long{c.DISPTIME});
    QXLOG('I', kFn, "POS 전문 생성 고정번호 [%-6.6s], POS 전문 생성 고유번호 [%ld]"_cp, c.FIXPOSUNIQUENO,
          long{c.TRANSUNIQUENO});

    // The HTTP values are read without defaults or checks; a missing value gives whatever
    // GFGetRegDword returns.
    c.HTTP_FUNCTION_USE = ReadNumber("HTTP_FUNCTION_USE");
    c.HTTPS_OR_HTTP_USE = ReadNumber("HTTPS_OR_HTTP_USE");
    c.HTTP_SECURE_PORT = ReadNumber("HTTP_SECURE_PORT");
    c.HTTP_PORT = ReadNumber("HTTP_PORT");
    QXLOG('I', kFn, "HTTP 연동 여부 [%d, %d], HTTPS 포트 번호 [%ld],  HTTP 포트 번호 [%ld]"_cp, c.HTTP_FUNCTION_USE,
          c.HTTPS_OR_HTTP_USE, long{c.HTTP_SECURE_PORT}, long{c.HTTP_PORT});

    // Called last, after FIXPOSUNIQUENO and TRANSUNIQUENO are in the record.
    GFSetTransUniqueState(c.FIXPOSUNIQUENO, static_cast<DWORD>(c.TRANSUNIQUENO));
}

bool GetDefaultPosUniqueNo(char* out16)
{
    if (!out16)
        return false;
    const std::string no = GFGetRegString(kRegKeyInfo, "DEFAULTPOSUNIQUENO");
    // Only a text of exactly 16 characters is accepted. With 15 or 17 characters, false is
    // returned and out16 is left as it was.
    if (no.size() != kDefaultPosUniqueNoLen)
        return false;
    // Exactly 16 bytes are copied with no terminator, so the caller's buffer needs 16 bytes and
    // its own end marker if it wants one.
    std::memcpy(out16, no.data(), kDefaultPosUniqueNoLen);
    return true;
}

int SetEnvRegConfig(const EnvRegRecord& c)
{
    // Counts up to the first zero byte but never more than size - 1; a 16-byte field holding 15
    // characters gives 15.
    const auto text = [](const char* field, size_t size) {
        return static_cast<int>(strnlen(field, size - 1));
    };
    const struct
    {
        const char* name;
        const char* text; // nullptr: the number
        int length;
        int number;
    } values[] = {
        {"SERVER_IP", c.SERVER_IP, text(c.SERVER_IP, sizeof c.SERVER_IP), 0},
        {"SERVER_PORT", nullptr, 0, c.SERVER_PORT},
        {"KEY_EVNET", nullptr, 0, c.KEY_EVNET},
        {"SCREENINFO", nullptr, 0, c.SCREENINFO},
        {"LOG_LEVEL", c.LOG_LEVEL, text(c.LOG_LEVEL, sizeof c.LOG_LEVEL), 0},
        {"ANTICANKIND", nullptr, 0, c.ANTICANKIND},
        {"EASYICADDCHK", nullptr, 0, c.EASYICADDCHK},
        {"EMV_CHECK", nullptr, 0, c.EMV_CHECK},
        {"PMULTYCHK", nullptr, 0, c.PMULTYCHK},
        {"PDLLFOCUS", nullptr, 0, c.PDLLFOCUS},
        {"DMFOCUS", nullptr, 0, c.DMFOCUS},
        {"PDMAEXEC", nullptr, 0, c.PDMAEXEC},
        {"SOLOPAYMENT", nullptr, 0, c.SOLOPAYMENT},
        {"DISPTIME", nullptr, 0, c.DISPTIME},
        {"AUTOUPD", nullptr, 0, c.AUTOUPD},
        {"LABEL_CHECK", nullptr, 0, c.LABEL_CHECK},
        {"CHKUPD", nullptr, 0, c.CHKUPD},
        {"SIGNPATH", nullptr, 0, c.SIGNPATH},
        {"LOG_SAVE", nullptr, 0, c.LOG_SAVE},
        {"CARDWAITTIME", nullptr, 0, c.CARDWAITTIME},
        {"HTTP_FUNCTION_USE", nullptr, 0, c.HTTP_FUNCTION_USE},
        {"HTTPS_OR_HTTP_USE", nullptr, 0, c.HTTPS_OR_HTTP_USE},
        {"HTTP_SECURE_PORT", nullptr, 0, c.HTTP_SECURE_PORT},
        {"HTTP_PORT", nullptr, 0, c.HTTP_PORT},
    };
    // Each result is ANDed into ok. Every write is still attempted after one fails, and any write
    // returning 0 makes the result 0.
    int ok = 1;
    for (const auto& v : values) {
        if (v.text)
            ok &= GFSetRegString(REG_SZ, kRegKeyInfo, v.name, v.text, v.length, 1);
        else
            ok &= GFSetRegDword(REG_DWORD, kRegKeyInfo, v.name, static_cast<DWORD>(v.number), 1);
    }
    return ok;
}

int SetShopRegConfig(const EnvRegRecord& c, bool writeTid, bool writeName)
{
    // The widths are the field sizes without the terminator. Both fields are stored at full width,
    // padding included, unlike the strnlen lengths in SetEnvRegConfig.
    constexpr int kTidWidth = static_cast<int>(sizeof c.SHOPTID) - 1;
    constexpr int kNameWidth = static_cast<int>(sizeof c.SHOPNAME) - 1;
    const qx::StoreStatus stored = qx::SettingsStore::Process().Batch([&] {
        // A failed TID write returns false before SHOPNAME is written; with writeTid false the TID
        // is skipped.
        if (writeTid && GFSetRegString(REG_SZ, kRegKeyInfo, "SHOPTID", c.SHOPTID, kTidWidth, 1) != 1)
            return false;
        return !writeName || GFSetRegString(REG_SZ, kRegKeyInfo, "SHOPNAME", c.SHOPNAME, kNameWidth, 1) == 1;
    });
    // 1 only when the batch reports Ok. Unlike SettingsBatch, a failed batch is not retried one
    // write at a time.
    return stored == qx::StoreStatus::Ok ? 1 : 0;
}
