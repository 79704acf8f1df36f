/*
 * Builds the daily-check notice: on init it fills the notes label from version.ini in the work
 * folder and, when a countdown is set, starts a one-second timer. The update button, cancel, the
 * countdown's end and notes that cannot be shown all post WM_NOTICE_CHOICE, and OnNoticeChoice
 * stops the timer and ends the dialog with 6 or 7. OnOK does nothing, and Return, Enter, Escape
 * and Space are swallowed, so only a click or the timer closes it.
 */
#include "support/updater/NoticeDlg.h"

#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/Resources.h"
#include "support/update/UpdateDesc.h"

#include <QKeyEvent>
#include <QLabel>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace {

const QColor kBrand(9, 122, 192);
const QColor kHotText(193, 191, 191);

// The highest number n of a "[CONTENTSn]" section header in the file (0 when none).
int LastContentsSection(const std::string& file)
{
    // The file is scanned raw, apart from CIniFile, to learn which CONTENTS sections really exist.
    std::ifstream in(file, std::ios::binary);
    std::string line;
    long long last = 0;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] != '[')
            continue;
        i = line.find_first_not_of(" \t", i + 1);
        // At least 8 characters must follow the '['; only the file's side is upper-cased, so
        // "[contents12]" matches as well as "[CONTENTS12]".
        if (i == std::string::npos || line.size() - i < 8 || !std::equal(line.begin() + i, line.begin() + i + 8,
                                                                       "CONTENTS", [](char a, char b) {
                                                                           return std::toupper(static_cast<unsigned char>(a)) == b;
                                                                       }))
            continue;
        long long n = 0;
        size_t d = i + 8;
        while (d < line.size() && std::isdigit(static_cast<unsigned char>(line[d])) && n <= 0x7FFFFFFF)
            n = n * 10 + (line[d++] - '0');
        if (d > i + 8 && n <= 0x7FFFFFFF)
            last = std::max(last, n);
    }
    // Only values up to 0x7FFFFFFF reach last, so this cast keeps the value.
    return static_cast<int>(last);
}

} // namespace

CNoticeDlg::CNoticeDlg(QWidget* parent) : CDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("프로그램 업데이트 안내"));
    setWindowIcon(qx::ui::ProgramIcon());
    setFixedSize(DluSize(200, 225));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(245, 245, 245));
    pal.setColor(QPalette::WindowText, QColor(0, 0, 0));
    setPalette(pal);

    const QFont font = qx::ui::DialogFont(12, false);
    m_notes = new QLabel(this);
    m_notes->setObjectName(QStringLiteral("notes"));
    m_notes->setTextFormat(Qt::PlainText); // the server's text is shown, never interpreted
    m_notes->setWordWrap(true);
    m_notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_notes->setFont(font);
    m_notes->setText(QStringLiteral("NOTICE"));
    m_notes->setGeometry(DluRect(7, 7, 186, 169));
    m_countdown = new QLabel(this);
    m_countdown->setObjectName(QStringLiteral("timer"));
    m_countdown->setAlignment(Qt::AlignCenter);
    m_countdown->setFont(font);
    m_countdown->setGeometry(DluRect(7, 180, 186, 10));

    m_update = new CMFCButtonEx(QStringLiteral("업데이트"), this);
    m_update->setObjectName(QStringLiteral("update"));
    m_cancel = new CMFCButtonEx(QStringLiteral("취소"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // The two buttons sit at x 40 and 105 DLU: 55 wide with a 10 DLU gap.
    int x = 40;
    for (CMFCButtonEx* button : {m_update, m_cancel}) {
        button->SetFaceColors(kBrand, kBrand, kBrand);
        button->SetTextColors(QColor(255, 255, 255), kHotText);
        button->setFont(font);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setGeometry(DluRect(x, 199, 55, 18));
        x += 65;
    }
    MapMessage(WM_NOTICE_CHOICE, &CNoticeDlg::OnNoticeChoice);
    // Clicks post the choice instead of ending the dialog, so every way out meets in
    // OnNoticeChoice.
    connect(m_update, &QPushButton::clicked, this, [this] { PostMessage(WM_NOTICE_CHOICE, ChoiceUpdate); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

CNoticeDlg::~CNoticeDlg() = default;

BOOL CNoticeDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_countdown->setText(QString());
    LoadChangeNotes();
    // m_nRemaining is reset from m_nCountdown on every run, so a reused notice starts its count
    // afresh.
    if (m_nCountdown > 0) {
        m_nRemaining = m_nCountdown;
        SetTimer(kCountdownTimer, 1000);
    }
    m_update->setFocus();
    return TRUE;
}

void CNoticeDlg::LoadChangeNotes()
{
    const std::string file = m_workFolder + "/" + kVersionIniName;
    CIniFile ini;
    ini.Load(file);
    const int count = ini.GetInt("COUNT", "CONTENTS_COUNT");
    // Fewer than one note closes the notice at once through the cancel path, result 7.
    if (count < 1) {
        PostMessage(WM_NOTICE_CHOICE, ChoiceCancel);
        return;
    }
    std::string text = "* VelaBroker("_cp.str() + m_newVersion + ") 변경 사항"_cp.str() + "\r\n\r\n";
    // the count is the server's: the walk ends at the last section the file holds
    const int last = std::min(count, LastContentsSection(file));
    for (int i = 1; i <= last; ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "CONTENTS%d", i);
        const std::string value = ini.GetString(section, "VALUE");
        if (!value.empty())
            text += value + "\r\n";
    }
    // The heading and notes are CP949 bytes; they are converted once, and CRLF becomes LF for the
    // label.
    QString shown = qx::Cp949ToQString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_notes->setText(shown);
}

void CNoticeDlg::OnTimer(UINT id)
{
    if (id != kCountdownTimer) {
        CDialog::OnTimer(id);
        return;
    }
    // With a countdown of 3, the ticks at 1, 2 and 3 seconds show 3, 2 and 1, and the fourth tick
    // finds 0 and posts time-up.
    if (m_nRemaining <= 0) {
        PostMessage(WM_NOTICE_CHOICE, ChoiceTimeUp);
        return;
    }
    char text[96];
    std::snprintf(text, sizeof text,
                  m_bAutoUpdate ? "%d초 후에 업데이트가 진행됩니다."_cp.c_str() : "%d초 후에 화면이 닫힙니다."_cp.c_str(),
                  m_nRemaining);
    m_countdown->setText(qx::Cp949ToQString(text));
    --m_nRemaining;
}

LRESULT CNoticeDlg::OnNoticeChoice(WPARAM choice, LPARAM)
{
    KillTimer(kCountdownTimer);
    m_countdown->setText(QString());
    // Time-up follows the auto-update setting: 6 when it is set, else 7. Cancel gives 7.
    if (choice == ChoiceUpdate)
        EndDialog(kResultUpdate);
    else if (choice == ChoiceTimeUp)
        EndDialog(m_bAutoUpdate ? kResultUpdate : kResultNoUpdate);
    else
        EndDialog(kResultNoUpdate);
    return 0;
}

void CNoticeDlg::OnCancel()
{
    PostMessage(WM_NOTICE_CHOICE, ChoiceCancel);
}

bool CNoticeDlg::PreTranslateKey(const QKeyEvent& key)
{
    // These keys never reach the dialog's ordinary handling, so no key can press a button or
    // cancel.
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Space:
        return true;
    default:
        return CDialog::PreTranslateKey(key);
    }
}
