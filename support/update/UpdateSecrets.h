// The update engine's secrets and server address, provisioned at installation with qxreg:
//   SECURE UPDATEFILEKEY  32 hex digits, the 16 bytes of the update-file key (also the IV)
//   SECURE FTPPASSWORD    the FTP password of both accounts, 10 characters
//   INFO   UPDATE_SERVER  host name or IP address of the update FTP server
// A missing or malformed value gives one stderr line naming it, never its content. The holders
// wipe what they read when they go.
#pragma once

#include <string>

inline constexpr const char* kRegUpdateFileKey = "UPDATEFILEKEY";
inline constexpr const char* kRegFtpPassword = "FTPPASSWORD";
inline constexpr const char* kRegUpdateServer = "UPDATE_SERVER";
inline constexpr int kFtpPasswordLength = 10;

// The update-file key, held for one step.
class CUpdateFileKey
{
public:
    CUpdateFileKey() = default;
    ~CUpdateFileKey();
    CUpdateFileKey(const CUpdateFileKey&) = delete;
    CUpdateFileKey& operator=(const CUpdateFileKey&) = delete;

    // Reads SECURE UPDATEFILEKEY; false when it is missing or not 32 hex digits.
    bool Read();
    const unsigned char* Bytes() const { return m_key; }

private:
    unsigned char m_key[16] = {};
};

// The FTP password, held for one session.
class CFtpPassword
{
public:
    CFtpPassword() = default;
    ~CFtpPassword();
    CFtpPassword(const CFtpPassword&) = delete;
    CFtpPassword& operator=(const CFtpPassword&) = delete;

    // Reads SECURE FTPPASSWORD; false when it is missing, not 10 characters or holds a control byte.
    bool Read();
    // Zero-ended; empty until Read succeeded.
    const char* Text() const { return m_text; }

private:
    char m_text[kFtpPasswordLength + 1] = {};
};

// Reads INFO UPDATE_SERVER into host; false when it is empty or not a host name or IP address
// (letters, digits, ".", "-", "_", ":" only).
bool ReadUpdateServer(std::string& host);
