/*
 * Implements the settings password dialog: the operator types six digits, and 확인 compares them
 * with the password derived for today. GetSettingsPassword reads the key from the settings store,
 * runs the local date through HMAC-SHA256 under it and truncates the result to six decimal digits.
 * OnBnClickedOk calls it on every attempt, so the password follows the date. Each buffer of key,
 * MAC and digits is registered with a CWiper, and the intermediate string copies are cleansed with
 * OPENSSL_cleanse.
 */
#include "relay/operator/PasswordInputDlg.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "platform/Hex.h"
#include "relay/core/Log.h"
#include "relay/operator/OperatorLook.h"
#include "shared/common/CryptoFn.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/StdMessageBox.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Resource 119 in dialog units of the 9-point shell font.
constexpr int kDialogWidth = 200;
constexpr int kDialogHeight = 65;

constexpr int kKeyHexLen = 32;
constexpr int kKeyLen = kKeyHexLen / 2;

// The key setting decoded into key; false when it is missing or not 32 hex digits.
bool ReadPasswordKey(unsigned char (&key)[kKeyLen])
{
    std::string text = GFGetRegString(kRegKeySecure, kRegConfigPwKey);
    bool ok = text.size() == static_cast<std::size_t>(kKeyHexLen);
    for (int i = 0; ok && i < kKeyLen; ++i) {
        const int high = qx::HexDigitValue(text[static_cast<std::size_t>(2 * i)]);
        const int low = qx::HexDigitValue(text[static_cast<std::size_t>(2 * i + 1)]);
        ok = high >= 0 && low >= 0;
        // Each pair of digits makes one byte, high digit first: "4f" gives 0x4f; the loop stops at
        // the first pair that is not hex.
        key[i] = ok ? static_cast<unsigned char>(high << 4 | low) : 0;
    }
    // The hex text is wiped whether or not it decoded.
    OPENSSL_cleanse(text.data(), text.size());
    if (!ok) {
        // No half-decoded key is returned: on failure every byte is zeroed, including those
        // decoded before the bad pair.
        OPENSSL_cleanse(key, sizeof key);
        // the name only: the value never reaches the log
        QXLOG('E', "CPasswordInputDlg::GetSettingsPassword", "settings password key missing or malformed [%s]",
              kRegConfigPwKey);
    }
    return ok;
}

} // namespace

CPasswordInputDlg::CPasswordInputDlg(QWidget* parent) : CDialog(parent)
{
    SetOperatorDialogLook(*this);
    SetDialogFont(ShellDlgFont(9));
    setFixedSize(DluSize(kDialogWidth, kDialogHeight));

    m_prompt = new QLabel(QStringLiteral("Static"), this);
    m_prompt->setObjectName(QString::number(1008));
    m_prompt->setTextFormat(Qt::PlainText);
    m_prompt->setAlignment(Qt::AlignCenter);
    m_prompt->setGeometry(DluRect(7, 5, kDialogWidth - 14, 12));

    m_entry = new QLineEdit(this);
    m_entry->setObjectName(QString::number(1094));
    m_entry->setAlignment(Qt::AlignCenter);
    m_entry->setEchoMode(QLineEdit::Password);
    // no copy out of the entry and no suggestions from earlier input
    m_entry->setContextMenuPolicy(Qt::NoContextMenu);
    // Digits only, any count; the length limit is set in OnInitDialog.
    m_entry->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_entry));
    m_entry->setGeometry(DluRect(45, 20, 110, 13));

    m_ok = new CMFCButtonEx(QStringLiteral("확인"), this);
    m_ok->setObjectName(QString::number(1053));
    m_ok->setGeometry(DluRect(45, 40, 52, 18));
    m_cancel = new CMFCButtonEx(QStringLiteral("취소"), this);
    m_cancel->setObjectName(QString::number(1030));
    m_cancel->setGeometry(DluRect(103, 40, 52, 18));
    // Each button is the connection's context, so the lambda stops firing once that button is
    // destroyed.
    QObject::connect(m_ok, &QPushButton::clicked, m_ok, [this] { OnBnClickedOk(); });
    QObject::connect(m_cancel, &QPushButton::clicked, m_cancel, [this] { OnCancel(); });
}

CPasswordInputDlg::~CPasswordInputDlg() = default;

BOOL CPasswordInputDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    setWindowTitle(QStringLiteral("비밀번호 입력"));
    m_prompt->setText(QStringLiteral("비밀번호를 입력하세요"));
    for (CMFCButtonEx* button : {m_ok, m_cancel}) {
        button->setFocusPolicy(Qt::NoFocus);
        SetOperatorButtonLook(*button);
    }
    // the character the entry shows for each digit typed
    m_entry->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    m_entry->setMaxLength(kPasswordLen);
    // Cleared on each run so an earlier attempt's digits are not shown again.
    m_entry->clear();
    m_entry->setFocus();
    return TRUE;
}

bool CPasswordInputDlg::PreTranslateKey(const QKeyEvent& key)
{
    // Enter and Escape are swallowed here; any other key goes on to the base class's filter.
    return IsOperatorSwallowedKey(key, false) || CDialog::PreTranslateKey(key);
}

void CPasswordInputDlg::OnOK()
{
    // only "확인" checks the entry
}

void CPasswordInputDlg::OnRunEnd()
{
    // what was typed does not outlive the run
    m_entry->clear();
    CDialog::OnRunEnd();
}

bool CPasswordInputDlg::GetSettingsPassword(char (&digits)[kPasswordLen + 1])
{
    std::memset(digits, 0, sizeof digits);
    unsigned char key[kKeyLen];
    CWiper wipeKey(key, sizeof key);
    if (!ReadPasswordKey(key))
        return false;

    const qx::LocalTime now = qx::NowLocal();
    char date[16];
    // Eight characters in the form YYYYMMDD; the HMAC below takes exactly those eight bytes, not
    // the terminator.
    std::snprintf(date, sizeof date, "%04d%02d%02d", now.year, now.month, now.day);

    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    CWiper wipeMac(mac, sizeof mac);
    // The offset below can reach 15 and the code reads three bytes past it, so at least 19 bytes
    // must exist; the check for 20 covers that, and SHA-256 gives 32.
    if (!HMAC(EVP_sha256(), key, kKeyLen, reinterpret_cast<const unsigned char*>(date), 8, mac, &macLen) ||
        macLen < 20) {
        QXLOG('E', "CPasswordInputDlg::GetSettingsPassword", "HMAC-SHA256 not available");
        return false;
    }
    // dynamic truncation: the low nibble of the last byte picks four bytes, the top bit dropped
    const unsigned offset = mac[macLen - 1] & 0x0f;
    // Example: a last byte of 0x5a gives offset 10, and bytes 10 to 13 make a 31-bit number; a
    // code of 1234567890 gives the digits "567890", and 42 gives "000042".
    unsigned long code = (static_cast<unsigned long>(mac[offset] & 0x7f) << 24) |
                         (static_cast<unsigned long>(mac[offset + 1]) << 16) |
                         (static_cast<unsigned long>(mac[offset + 2]) << 8) | mac[offset + 3];
    std::snprintf(digits, sizeof digits, "%06lu", code % 1000000UL);
    OPENSSL_cleanse(&code, sizeof code);
    return true;
}

void CPasswordInputDlg::OnBnClickedOk()
{
    char typed[kPasswordLen + 1] = {};
    CWiper wipeTyped(typed, sizeof typed);
    {
        QString text = m_entry->text();
        const QByteArray latin = text.toLatin1();
        // At most six bytes are copied; typed was zero-filled and is one byte longer, so it stays
        // terminated.
        std::memcpy(typed, latin.constData(), std::min<qsizetype>(latin.size(), kPasswordLen));
        OPENSSL_cleanse(const_cast<char*>(latin.constData()), static_cast<std::size_t>(latin.size()));
        text.fill(QLatin1Char('0'));
    }
    // The validator allows only digits, so fewer than six bytes means the entry was too short.
    if (std::strlen(typed) < static_cast<std::size_t>(kPasswordLen)) {
        CStdMessageBox::Show("비밀번호를 확인하여 주시기 바랍니다."_cp, MB_OK, this);
        m_entry->setFocus();
        return;
    }
    char expected[kPasswordLen + 1];
    CWiper wipeExpected(expected, sizeof expected);
    if (!GetSettingsPassword(expected)) {
        CStdMessageBox::Show("설정 비밀번호가 등록되지 않았습니다."_cp, MB_OK, this);
        m_entry->setFocus();
        return;
    }
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    if (CRYPTO_memcmp(typed, expected, kPasswordLen) == 0) {
        EndDialog(IDOK);
        return;
    }
    CStdMessageBox::Show("잘못된 비밀번호 입니다."_cp, MB_OK, this);
    m_entry->setFocus();
}
