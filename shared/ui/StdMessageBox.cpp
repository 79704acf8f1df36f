/*
 * Shows a standard-styled modal box for a CP949 message. It has an ok button, a cancel button only
 * for MB_OKCANCEL, and an icon chosen from the type's icon bits. DoModal first records the box in
 * a process-wide seam guarded by a mutex. It returns a queued answer if there is one, then an
 * answer from the environment, and only then runs the dialog. The layout fixes the dialog's size,
 * and OnInitDialog fills in the icon and text.
 */
#include "shared/ui/StdMessageBox.h"

#include "platform/Cp949.h"
#include "shared/ui/Resources.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

// The seam is read by tests on their own thread while a program's UI thread fills it.
struct Seam
{
    // Guards both containers for every reader and writer.
    std::mutex lock;
    std::deque<int> nextAnswers;
    std::vector<CStdMessageBox::Shown> shown;
};

Seam& TheSeam()
{
    // A function-local static is created on first use, with thread-safe initialisation.
    static Seam seam;
    return seam;
}

constexpr UINT kIconMask = 0x000000F0;
constexpr UINT kButtonMask = 0x0000000F;

QStyle::StandardPixmap IconOf(UINT type)
{
    switch (type & kIconMask) {
    case MB_ICONERROR:
        return QStyle::SP_MessageBoxCritical;
    case MB_ICONQUESTION:
        return QStyle::SP_MessageBoxQuestion;
    case MB_ICONINFORMATION:
        return QStyle::SP_MessageBoxInformation;
    case MB_ICONWARNING:
        return QStyle::SP_MessageBoxWarning;
    default:
        // With no icon bits, an OK/Cancel box gets the question icon and any other type gets the
        // warning icon.
        return (type & kButtonMask) == MB_OKCANCEL ? QStyle::SP_MessageBoxQuestion : QStyle::SP_MessageBoxWarning;
    }
}

// The answer a program under test gets from its environment (0: none), with the box's text logged.
int EnvironmentAnswer(const std::string& message)
{
    const char* answer = std::getenv("QX_TEST_BOX_ANSWER");
    // Only exactly "1" or "2" counts; "3", "" or an unset variable give 0.
    if (!answer || (std::strcmp(answer, "1") != 0 && std::strcmp(answer, "2") != 0))
        return 0;
    // Logging needs a non-empty path and appends one line per box, with line breaks turned into
    // spaces.
    if (const char* log = std::getenv("QX_TEST_BOX_LOG"); log && *log) {
        std::string line = qx::Cp949ToUtf8(message);
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::replace(line.begin(), line.end(), '\r', ' ');
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
    // "1" gives IDOK and "2" gives IDCANCEL.
    return answer[0] == '1' ? IDOK : IDCANCEL;
}

constexpr int kIconSize = 32;

} // namespace

CStdMessageBox::CStdMessageBox(std::string_view message, UINT type, std::string_view caption, QWidget* parent)
    : CDialog(parent), m_message(message), m_type(type)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setWindowIcon(qx::ui::ProgramIcon());
    // An empty caption falls back to the application name.
    setWindowTitle(caption.empty() ? QApplication::applicationName() : qx::Cp949ToQString(caption));
    // the message font of the desktop, at its usual size; the box opens centred on the screen
    SetDialogFont(ShellDlgFont(9));
    SetPlacement(Placement::CentreOnScreen);

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("icon"));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("message"));
    m_text->setTextFormat(Qt::PlainText); // outside text is shown, never interpreted
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setWordWrap(false);
    m_ok = new QPushButton(QStringLiteral("확인"), this);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("취소"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // Cancel is shown only when the button bits equal MB_OKCANCEL.
    m_cancel->setHidden((m_type & kButtonMask) != MB_OKCANCEL);
    // buttons of the message box's own size, whatever the style would make of them
    for (QPushButton* button : {m_ok, m_cancel})
        button->setFixedSize(DluSize(50, 14));

    auto* body = new QHBoxLayout;
    body->setSpacing(14);
    body->addWidget(m_icon, 0, Qt::AlignTop);
    body->addWidget(m_text, 1, Qt::AlignVCenter);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(20, 20, 14, 12);
    all->setSpacing(18);
    all->addLayout(body);
    all->addLayout(buttons);
    // The dialog takes the layout's size hint and cannot be resized.
    all->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

CStdMessageBox::~CStdMessageBox() = default;

int CStdMessageBox::DoModal()
{
    {
        Seam& seam = TheSeam();
        // The lock is released at the end of this block, before any dialog runs, so tests can read
        // the seam while a box is open.
        std::lock_guard guard(seam.lock);
        seam.shown.push_back({m_message, m_type});
        if (!seam.nextAnswers.empty()) {
            const int answer = seam.nextAnswers.front();
            seam.nextAnswers.pop_front();
            return answer;
        }
    }
    // The environment is consulted only when no answer was queued.
    if (const int answer = EnvironmentAnswer(m_message); answer != 0)
        return answer;
    return CDialog::DoModal();
}

int CStdMessageBox::Show(std::string_view message, UINT type, QWidget* parent)
{
    // An empty caption makes the title the application name.
    CStdMessageBox box(message, type, {}, parent);
    return box.DoModal();
}

BOOL CStdMessageBox::OnInitDialog()
{
    CDialog::OnInitDialog();
    // the system icon size, whatever the style's own
    const int size = kIconSize;
    m_icon->setFixedSize(size, size);
    m_icon->setPixmap(style()->standardIcon(IconOf(m_type), nullptr, this).pixmap(size, size));
    // "\r\n" of the Windows texts is one line break
    QString text = qx::Cp949ToQString(m_message);
    // Only the CR LF pair is converted; a lone CR reaches the label unchanged.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_text->setText(text);
    m_ok->setFocus();
    return TRUE;
}

void CStdMessageBox::SetNextAnswerForTest(int result)
{
    Seam& seam = TheSeam();
    std::lock_guard guard(seam.lock);
    seam.nextAnswers.push_back(result);
}

std::vector<CStdMessageBox::Shown> CStdMessageBox::ShownForTest()
{
    Seam& seam = TheSeam();
    std::lock_guard guard(seam.lock);
    // Returns a copy taken under the lock.
    return seam.shown;
}

void CStdMessageBox::ClearForTest()
{
    Seam& seam = TheSeam();
    std::lock_guard guard(seam.lock);
    seam.nextAnswers.clear();
    seam.shown.clear();
}
