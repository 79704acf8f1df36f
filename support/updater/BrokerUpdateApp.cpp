/*
 * Parses the updater's semicolon-separated command text and runs the program. A named mutex allows
 * one instance; a refused command line or a failed curl setup shows a box and ends. Otherwise the
 * modal updater window runs between curl's global setup and cleanup. InitInstance returns 0 on
 * every path, and ExitInstance releases the mutex.
 */
#include "support/updater/BrokerUpdateApp.h"

#include "platform/CpLiteral.h"
#include "shared/ui/StdMessageBox.h"
#include "support/update/UpdateDesc.h"
#include "support/updater/BrokerUpdateDlg.h"

#include <curl/curl.h>

#include <vector>

namespace {

std::vector<std::string> SplitTokens(const std::string& text)
{
    std::vector<std::string> tokens;
    size_t pos = 0;
    // Empty tokens and the text after the last ';' are kept: "PXNUPD;1.0;" gives "PXNUPD", "1.0"
    // and "".
    while (pos <= text.size()) {
        const size_t end = text.find(';', pos);
        tokens.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return tokens;
}

} // namespace

bool CBrokerUpdateApp::ParseCommandLine(const std::string& commandText, Arguments& out)
{
    if (commandText.empty())
        return false;
    std::vector<std::string> tokens = SplitTokens(commandText);
    // Pads to three tokens, so "PXNCHK;1.0" gets an empty prefix and takes kDefaultPrefix; tokens
    // past the third are dropped.
    tokens.resize(3);
    if (tokens[0] == "PXNUPD")
        out.mode = 1;
    else if (tokens[0] == "PXNCHK")
        out.mode = 0;
    else
        return false;
    if (tokens[1].empty())
        return false;
    out.releaseBuild = IsReleaseFileVersion(tokens[1]);
    out.prefix = tokens[2].empty() ? kDefaultPrefix : tokens[2];
    return true;
}

int CBrokerUpdateApp::InitInstance(const std::string& commandText)
{
    // A second start while one runs ends silently.
    if (m_instance.Acquire(kInstanceMutex) != qx::NamedMutex::Result::Acquired)
        return 0;
    // Refused before any settings access.
    if (!ParseCommandLine(commandText, m_args)) {
        CStdMessageBox::Show("비 정상적인 실행입니다. 프로그램을 종료합니다."_cp.str());
        return 0;
    }
    // curl is set up only after the command line is accepted, so a refused start never touches it.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        CStdMessageBox::Show("Windows 소켓을 초기화하지 못했습니다."_cp.str());
        return 0;
    }
    {
        CBrokerUpdateDlg dlg(m_args.mode, m_args.releaseBuild, m_args.prefix);
        dlg.DoModal();
        // closed without the end of run: a worker still running stops and is joined
        dlg.Shutdown();
    }
    curl_global_cleanup();
    return 0;
}

void CBrokerUpdateApp::ExitInstance()
{
    m_instance.Release();
}
