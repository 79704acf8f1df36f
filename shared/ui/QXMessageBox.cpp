#include "shared/ui/QXMessageBox.h"

#include <QKeyEvent>

#include <deque>

// Minimal stand-in until the drawn message box is complete: the seam and the results.
namespace {

int g_screenInfo = 0;
std::deque<int> g_nextAnswers;
std::vector<CQXMessageBox::Shown> g_shown;

constexpr CQXMessageBox::Layout kLayouts[] = {
    {300, 208, 196, 194, 195, 192, 193, 139, 140, 14, 265, 264, 263, 30},
    {500, 316, 292, 299, 300, 297, 298, 308, 309, 24, 296, 294, 293, 50},
    {600, 416, 221, 224, 225, 222, 223, 217, 218, 28, 268, 267, 266, 60},
    {800, 554, 445, 448, 449, 446, 447, 435, 436, 32, 544, 451, 450, 80},
};

} // namespace

CQXMessageBox::CQXMessageBox(const std::string& message, int timeLimit, int kind, int iconKind, QWidget* parent)
    : CQXDialog(parent), m_message(message), m_timeLimit(timeLimit), m_kind(kind), m_iconKind(iconKind)
{
}

CQXMessageBox::~CQXMessageBox() = default;

int CQXMessageBox::DoModal()
{
    g_shown.push_back({m_message, m_timeLimit, m_kind, m_iconKind});
    if (!g_nextAnswers.empty()) {
        const int answer = g_nextAnswers.front();
        g_nextAnswers.pop_front();
        return answer;
    }
    return CDialog::DoModal();
}

void CQXMessageBox::SetScreenInfo(int screenInfo)
{
    g_screenInfo = screenInfo >= 0 && screenInfo <= 3 ? screenInfo : 0;
}

int CQXMessageBox::ScreenInfo()
{
    return g_screenInfo;
}

void CQXMessageBox::SetNextAnswerForTest(int result)
{
    g_nextAnswers.push_back(result);
}

std::vector<CQXMessageBox::Shown> CQXMessageBox::ShownForTest()
{
    return g_shown;
}

void CQXMessageBox::ClearForTest()
{
    g_nextAnswers.clear();
    g_shown.clear();
}

const CQXMessageBox::Layout& CQXMessageBox::LayoutOf(int screenInfo)
{
    return kLayouts[screenInfo >= 0 && screenInfo <= 3 ? screenInfo : 0];
}

int CQXMessageBox::ProgressValue() const
{
    return 0;
}

bool CQXMessageBox::ProgressVisible() const
{
    return m_timeLimit > 0;
}

bool CQXMessageBox::CancelVisible() const
{
    return m_kind != 0;
}

BOOL CQXMessageBox::OnInitDialog()
{
    return CQXDialog::OnInitDialog();
}

bool CQXMessageBox::PreTranslateKey(const QKeyEvent& key)
{
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Escape)
        return true;
    return CQXDialog::PreTranslateKey(key);
}

void CQXMessageBox::OnTimer(UINT id)
{
    CQXDialog::OnTimer(id);
}

void CQXMessageBox::OnOkButton()
{
    EndDialog(IDOK);
}

void CQXMessageBox::OnCancelButton()
{
    EndDialog(IDCANCEL);
}
