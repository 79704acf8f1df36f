// FTP transfer of the update engine on libcurl: one session (logon, transfer, logoff) per file,
// binary, no resume, FTP only, with the three transfer notices and a stop flag that cuts a running
// transfer short. The download of the updater and of the firmware starter, the work folder, and the
// upload the log upload needs.
#pragma once

#include <string>

class IUpdateReporter;
struct UpdateContext;

// Where a session logs on. The password is not owned: the caller keeps it for the session and
// wipes it afterwards.
struct FtpLogon
{
    std::string host;               // host name or IP address
    int port = 0;                   // control port
    std::string account;            // "pexonpm" or "pexonlog"
    const char* password = nullptr; // never in a URL, an error text or a message
    bool passive = true;            // data connection: passive (updater) or active (the others)
};

// The one FTP client of the engine. Each call is one session: logon, transfer, logoff. The
// reporter (may be null) gets the transfer notices (before with the size, after each block, after
// the file) and is asked for a stop at every callback of the transfer.
class CFtpTransfer
{
public:
    enum class Result { Ok, LogonFailed, TransferFailed, LocalFailed, Stopped };

    static constexpr int kResponseTimeoutMs = 10000;
    static constexpr long kBufferSize = 8192;

    // Fetches `remotePath` (relative to the account's home, "/" between segments) into
    // `localPath`, which is created anew (never resumed or appended to).
    static Result Download(const FtpLogon& logon, const std::string& remotePath, const std::string& localPath,
                           IUpdateReporter* reporter);
    // Stores `localPath` as `remotePath`.
    static Result Upload(const FtpLogon& logon, const std::string& localPath, const std::string& remotePath,
                         IUpdateReporter* reporter);
    // As Upload, but a refused store is tried again on the same session (no new logon) after a
    // pause of pauseMs (scaled), up to `attempts` stores in all. A failed logon or a dead session
    // ends at once.
    static Result UploadAttempts(const FtpLogon& logon, const std::string& localPath, const std::string& remotePath,
                                 int attempts, int pauseMs, IUpdateReporter* reporter);

    // The URL of a remote path with every segment percent-encoded; no credentials in it.
    static std::string BuildUrl(const std::string& host, int port, const std::string& remotePath);
};

// Downloads the context's server folder + "/" + name into its work folder, one session with the
// download account (passive in the updater, active in the firmware starter). The updater shows
// "Login failed" (also when the address or the password is not provisioned: no logon is tried) or
// "FileDownload failed"; the firmware starter reports nothing itself. 1 downloaded, 0 failed.
int FileDownload(UpdateContext& context, const std::string& name);

// 1 when the folder exists afterwards. An empty path, or a missing one with create 0, gives 0; a
// folder that cannot be created (a file in the way included) shows "CreateDirectory failed[%ld]"
// with the system error number.
int CreateWorkFolder(const std::string& path, int create, IUpdateReporter* reporter);

// The log upload's one transfer: `localPath` stored as "/LOG/POS/" + its file name with the upload
// account, active. 1 stored, 0 failed (also without a provisioned address or password).
int FileUpload(const std::string& localPath, IUpdateReporter* reporter);
// FileUpload with CFtpTransfer::UploadAttempts: up to `attempts` stores on one session.
int FileUploadAttempts(const std::string& localPath, int attempts, int pauseMs, IUpdateReporter* reporter);
