// FTP transfer of the update engine on libcurl: one session (logon, transfer, logoff) per file,
// binary, no resume, FTP only, with the three transfer notices and a stop flag that cuts a running
// transfer short. The download of the updater and of the firmware starter, the work folder, and the
// upload the log upload needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The client's observer: the receive-side notices for downloads, the send-side ones for uploads.
class CFtpNotification
{
public:
    virtual ~CFtpNotification() = default;
    // After each block of a download (the block's byte count).
    virtual void OnBytesReceived(long /*bytes*/) {}
    // Before a file is received (its size from the server's SIZE answer; 0 when it gave none).
    virtual void OnPreReceiveFile(long /*size*/) {}
    // After the file was received completely.
    virtual void OnPostReceiveFile() {}
    virtual void OnBytesSent(long /*bytes*/) {}
    virtual void OnPreSendFile(long /*size*/) {}
    virtual void OnPostSendFile() {}
};

// What a program hands the engine: its message boxes, its transfer display and its stop flag.
class CUpdateReporter : public CFtpNotification
{
public:
    // A message box of the program (CP949 text).
    virtual void ShowMessage(const std::string& /*text*/) {}
    // A status-line text of the program.
    virtual void ShowStatus(const std::string& /*text*/) {}
    // Set from any thread: the running transfer ends at its next block and the run stops.
    std::atomic<bool> m_stop{false};
};

// Where a session logs on. The password is held only for the sessions and wiped on destruction.
struct FtpLogon
{
    FtpLogon() = default;
    FtpLogon(const FtpLogon&) = delete;
    FtpLogon& operator=(const FtpLogon&) = delete;
    ~FtpLogon();
    void Wipe();

    std::string host;     // host name or IP address
    int port = 0;         // control port
    std::string account;  // "pexonpm" or "pexonlog"
    std::string password; // never in a URL, an error text or a message
    bool passive = true;  // data connection: passive (updater) or active (the others)
};

// The one FTP client of the engine. Each call is one session: logon, transfer, logoff.
class CFtpTransfer
{
public:
    enum class Result { Ok, LogonFailed, TransferFailed, LocalFailed, Stopped };

    static constexpr int kResponseTimeoutMs = 10000;
    static constexpr long kBufferSize = 8192;

    // Fetches `remotePath` (relative to the account's home, "/" between segments) into
    // `localPath`, which is created anew (never resumed or appended to).
    static Result Download(const FtpLogon& logon, const std::string& remotePath, const std::string& localPath,
                           CFtpNotification* observer, const std::atomic<bool>* stop);
    // Stores `localPath` as `remotePath`.
    static Result Upload(const FtpLogon& logon, const std::string& localPath, const std::string& remotePath,
                         CFtpNotification* observer, const std::atomic<bool>* stop);

    // The URL of a remote path with every segment percent-encoded; no credentials in it.
    static std::string BuildUrl(const std::string& host, int port, const std::string& remotePath);
};

// Which program runs the engine: the rules that differ between them.
enum class UpdateProgram { Updater, FirmwareStarter };

// One program's configuration of the engine.
struct UpdateSite
{
    UpdateProgram program = UpdateProgram::Updater;
    std::string installDir;   // installation folder, trailing "/"
    std::string workFolder;   // "backup" or "WTemp"
    std::string updateFolder; // served folder, e.g. "POS/Daemon/D.03/RELEASE"

    std::string WorkDir() const { return installDir + workFolder; }
};

// Downloads update folder + "/" + name into the work folder. The updater shows "Login failed" or
// "FileDownload failed"; the firmware starter reports nothing itself. 1 downloaded, 0 failed.
int FileDownload(const UpdateSite& site, const FtpLogon& logon, const std::string& name, CUpdateReporter& reporter);

// 1 when the folder exists afterwards. An empty path, or a missing one with create 0, gives 0; a
// folder that cannot be created shows "CreateDirectory failed[%ld]" with the system error number.
int CreateWorkFolder(const std::string& path, int create, CUpdateReporter& reporter);

// The log upload's one transfer: `localPath` stored as folder + "/" + its file name. 1 / 0.
int FileUpload(const FtpLogon& logon, const std::string& localPath, const std::string& folder,
               CFtpNotification* observer, const std::atomic<bool>* stop);
