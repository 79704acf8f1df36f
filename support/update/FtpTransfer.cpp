#include "support/update/FtpTransfer.h"

#include "platform/Clock.h"
#include "shared/common/FileFd.h"
#include "support/update/UpdateDesc.h"
#include "support/update/UpdateReporter.h"
#include "support/update/UpdateSecrets.h"
#include "support/update/UpdateStep.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kMsgLoginFailed = "Login failed";
constexpr const char* kMsgDownloadFailed = "FileDownload failed";
constexpr mode_t kWorkFolderMode = 0755;
constexpr mode_t kDownloadMode = 0600;

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A host that can stand in a URL as it is: a name, an IPv4 or an IPv6 address, nothing that could
// carry a user, a path or a second authority.
bool PlainHost(const std::string& host)
{
    if (host.empty())
        return false;
    for (unsigned char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

// The state one transfer's callbacks share.
struct Transfer
{
    CURL* curl = nullptr;
    IUpdateReporter* reporter = nullptr;
    int fd = -1;
    bool announced = false;
    bool localFailed = false;
    long long sendSize = 0;

    bool Stopping() const { return reporter && reporter->StopRequested(); }
};

long long ServedSize(CURL* curl)
{
    curl_off_t size = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK || size < 0)
        return 0;
    return static_cast<long long>(size);
}

size_t OnReceive(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t->Stopping())
        return 0;
    if (!t->announced) {
        t->announced = true;
        if (t->reporter)
            t->reporter->OnBeforeTransfer(ServedSize(t->curl));
    }
    if (!GFWriteAll(t->fd, data, bytes)) {
        t->localFailed = true;
        return 0;
    }
    if (t->reporter)
        t->reporter->OnTransferBytes(static_cast<long long>(bytes));
    return bytes;
}

size_t OnSend(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->Stopping())
        return CURL_READFUNC_ABORT;
    if (!t->announced) {
        t->announced = true;
        if (t->reporter)
            t->reporter->OnBeforeTransfer(t->sendSize);
    }
    for (;;) {
        const ssize_t n = read(t->fd, data, size * count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            t->localFailed = true;
            return CURL_READFUNC_ABORT;
        }
        if (n > 0 && t->reporter)
            t->reporter->OnTransferBytes(static_cast<long long>(n));
        return static_cast<size_t>(n);
    }
}

// Called while waiting for answers as well as during the data transfer, so a stop also ends a
// session that hangs in its logon.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->Stopping() ? 1 : 0;
}

void ApplySettings(CURL* curl, const FtpLogon& logon, Transfer& t)
{
    const int timeoutMs = qx::ScaledMs(CFtpTransfer::kResponseTimeoutMs);
    const long timeoutS = (timeoutMs + 999) / 1000;
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Credentials only here: never part of the URL.
    curl_easy_setopt(curl, CURLOPT_USERNAME, logon.account.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, logon.password ? logon.password : "");
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, CFtpTransfer::kBufferSize);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeoutS);
    curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(timeoutMs));
    // A data connection that stops delivering counts as a dead server, like an unanswered command.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeoutS);
    // Passive: no PORT/EPRT; active: the control connection's own address, any free port.
    curl_easy_setopt(curl, CURLOPT_FTPPORT, logon.passive ? nullptr : "-");
}

// Sorts a session's end into the engine's results. A refused or unreachable logon has codes of its
// own; a session that died without an answer counts as a failed logon while the last answer it got
// belongs to the logon itself (none, the greeting, the USER or the PASS answer).
CFtpTransfer::Result Classify(CURL* curl, CURLcode code, const Transfer& t)
{
    if (code == CURLE_OK)
        return CFtpTransfer::Result::Ok;
    if (t.Stopping())
        return CFtpTransfer::Result::Stopped;
    if (t.localFailed)
        return CFtpTransfer::Result::LocalFailed;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_LOGIN_DENIED:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_WEIRD_SERVER_REPLY:
        return CFtpTransfer::Result::LogonFailed;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: {
        long last = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &last);
        if (last == 0 || last == 220 || last == 331 || last == 230)
            return CFtpTransfer::Result::LogonFailed;
        return CFtpTransfer::Result::TransferFailed;
    }
    default:
        return CFtpTransfer::Result::TransferFailed;
    }
}

class Easy
{
public:
    Easy() : m_curl((GlobalInit(), curl_easy_init())) {}
    ~Easy()
    {
        if (m_curl)
            curl_easy_cleanup(m_curl);
    }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    CURL* Get() const { return m_curl; }

private:
    CURL* m_curl;
};

} // namespace

std::string CFtpTransfer::BuildUrl(const std::string& host, int port, const std::string& remotePath)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "ftp://";
    url += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    url += ":" + std::to_string(port);
    // A leading "/" names the server's root rather than the account's home: curl takes "%2F" as it.
    const bool absolute = !remotePath.empty() && remotePath[0] == '/';
    if (absolute)
        url += "/%2F";
    bool first = true;
    size_t pos = 0;
    while (pos <= remotePath.size()) {
        size_t end = remotePath.find('/', pos);
        if (end == std::string::npos)
            end = remotePath.size();
        if (end > pos) {
            if (!(first && absolute))
                url += '/';
            first = false;
            for (size_t i = pos; i < end; ++i) {
                const unsigned char c = static_cast<unsigned char>(remotePath[i]);
                const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                   c == '-' || c == '.' || c == '_' || c == '~';
                if (plain) {
                    url += static_cast<char>(c);
                } else {
                    url += '%';
                    url += kHex[c >> 4];
                    url += kHex[c & 15];
                }
            }
        }
        pos = end + 1;
    }
    return url;
}

CFtpTransfer::Result CFtpTransfer::Download(const FtpLogon& logon, const std::string& remotePath,
                                            const std::string& localPath, IUpdateReporter* reporter)
{
    if (!PlainHost(logon.host) || logon.port <= 0)
        return Result::LogonFailed;
    Easy easy;
    if (!easy.Get())
        return Result::LogonFailed;
    // No resume: the target starts empty, so a longer stale file never keeps its tail.
    Transfer t;
    t.curl = easy.Get();
    t.reporter = reporter;
    CFileFd file(open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kDownloadMode));
    t.fd = file.Get();
    if (t.fd < 0)
        return Result::LocalFailed;

    const std::string url = BuildUrl(logon.host, logon.port, remotePath);
    ApplySettings(easy.Get(), logon, t);
    curl_easy_setopt(easy.Get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.Get(), CURLOPT_WRITEFUNCTION, OnReceive);
    curl_easy_setopt(easy.Get(), CURLOPT_WRITEDATA, &t);
    const CURLcode code = curl_easy_perform(easy.Get());
    if (!file.Close() && code == CURLE_OK)
        return Result::LocalFailed;
    const Result result = Classify(easy.Get(), code, t);
    if (result != Result::Ok)
        return result;
    if (reporter) {
        if (!t.announced)
            reporter->OnBeforeTransfer(ServedSize(easy.Get()));
        reporter->OnAfterTransfer();
    }
    return Result::Ok;
}

CFtpTransfer::Result CFtpTransfer::Upload(const FtpLogon& logon, const std::string& localPath,
                                          const std::string& remotePath, IUpdateReporter* reporter)
{
    return UploadAttempts(logon, localPath, remotePath, 1, 0, reporter);
}

CFtpTransfer::Result CFtpTransfer::UploadAttempts(const FtpLogon& logon, const std::string& localPath,
                                                  const std::string& remotePath, int attempts, int pauseMs,
                                                  IUpdateReporter* reporter)
{
    if (!PlainHost(logon.host) || logon.port <= 0)
        return Result::LogonFailed;
    CFileFd file(open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (file.Get() < 0 || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Result::LocalFailed;
    Easy easy;
    if (!easy.Get())
        return Result::LogonFailed;
    const std::string url = BuildUrl(logon.host, logon.port, remotePath);
    Result result = Result::TransferFailed;
    for (int attempt = 1; attempt <= std::max(attempts, 1); ++attempt) {
        // one handle for every attempt: libcurl keeps the session's control connection between them
        Transfer t;
        t.curl = easy.Get();
        t.reporter = reporter;
        t.fd = file.Get();
        t.sendSize = static_cast<long long>(st.st_size);
        if (lseek(t.fd, 0, SEEK_SET) != 0)
            return Result::LocalFailed;
        ApplySettings(easy.Get(), logon, t);
        curl_easy_setopt(easy.Get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.Get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy.Get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
        curl_easy_setopt(easy.Get(), CURLOPT_READFUNCTION, OnSend);
        curl_easy_setopt(easy.Get(), CURLOPT_READDATA, &t);
        const CURLcode code = curl_easy_perform(easy.Get());
        result = Classify(easy.Get(), code, t);
        if (result == Result::Ok) {
            if (reporter) {
                if (!t.announced)
                    reporter->OnBeforeTransfer(t.sendSize);
                reporter->OnAfterTransfer();
            }
            break;
        }
        // only a refused store leaves the session usable for another try
        const bool storeRefused = code == CURLE_UPLOAD_FAILED || code == CURLE_REMOTE_ACCESS_DENIED;
        if (result != Result::TransferFailed || !storeRefused)
            break;
        if (attempt < attempts)
            qx::SleepMs(pauseMs);
    }
    file.Close();
    return result;
}

namespace {

bool MakeLogon(FtpLogon& logon, const char* account, bool passive, CFtpPassword& password)
{
    // Nothing is tried without a provisioned address and password (each missing one is named
    // once on stderr by its reader).
    std::string host;
    const bool haveHost = ReadUpdateServer(host);
    const bool havePassword = password.Read();
    if (!haveHost || !havePassword)
        return false;
    logon.host = host;
    logon.port = UpdateServerPort();
    logon.account = account;
    logon.password = password.Text();
    logon.passive = passive;
    return true;
}

} // namespace

int FileDownload(UpdateContext& context, const std::string& name)
{
    const bool updater = context.rule == UpdateRule::Updater;
    CFtpPassword password;
    FtpLogon logon;
    CFtpTransfer::Result result = CFtpTransfer::Result::LogonFailed;
    // The download lands under its temporary name: a run that ends before the check leaves nothing
    // under a name that the replacement or the main program's updater swap reads.
    const std::string landing = context.DownloadPath(name);
    if (MakeLogon(logon, kUpdateDownloadUser, context.Passive(), password))
        result = CFtpTransfer::Download(logon, ServerFilePath(context.serverFolder, name), landing, context.reporter);
    UpdateFileStepDone();
    // The description has no check: it takes its name once it is complete.
    if (result == CFtpTransfer::Result::Ok && name == kVersionIniName &&
        ::rename(landing.c_str(), context.VersionIniPath().c_str()) != 0)
        result = CFtpTransfer::Result::LocalFailed;
    if (result == CFtpTransfer::Result::Ok)
        return 1;
    // A stopped run shows nothing more; the firmware starter reports through its end message.
    if (result != CFtpTransfer::Result::Stopped && updater && context.reporter)
        context.reporter->ShowMessage(result == CFtpTransfer::Result::LogonFailed ? kMsgLoginFailed
                                                                                  : kMsgDownloadFailed);
    return 0;
}

int CreateWorkFolder(const std::string& path, int create, IUpdateReporter* reporter)
{
    if (path.empty())
        return 0;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 1;
    if (!create)
        return 0;
    // A file of that name is in the way: mkdir reports it (EEXIST) like any other failure.
    if (mkdir(path.c_str(), kWorkFolderMode) == 0)
        return 1;
    const long error = errno;
    if (reporter) {
        char text[64];
        std::snprintf(text, sizeof text, "CreateDirectory failed[%ld]", error);
        reporter->ShowMessage(text);
    }
    return 0;
}

int FileUpload(const std::string& localPath, IUpdateReporter* reporter)
{
    const size_t slash = localPath.rfind('/');
    const std::string name = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
    CFtpPassword password;
    FtpLogon logon;
    if (!MakeLogon(logon, kUpdateUploadUser, false, password))
        return 0;
    return CFtpTransfer::Upload(logon, localPath, kUpdateLogFolder + name, reporter) == CFtpTransfer::Result::Ok ? 1 : 0;
}

int FileUploadAttempts(const std::string& localPath, int attempts, int pauseMs, IUpdateReporter* reporter)
{
    const size_t slash = localPath.rfind('/');
    const std::string name = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
    CFtpPassword password;
    FtpLogon logon;
    if (!MakeLogon(logon, kUpdateUploadUser, false, password))
        return 0;
    return CFtpTransfer::UploadAttempts(logon, localPath, kUpdateLogFolder + name, attempts, pauseMs, reporter) ==
                   CFtpTransfer::Result::Ok
               ? 1
               : 0;
}
