// Protected update files: SEED and SHA-1 against published vectors and the openssl command line,
// the decryption's padding rule, the check of queued files, and the update secrets.
#include "support/update/UpdateDesc.h"
#include "support/update/UpdateFile.h"
#include "support/update/UpdateSecrets.h"
#include "tests/fixtures/TestEnv.h"

#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "shared/common/RegistryFn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

// Invented update-file key of the tests (also the IV).
constexpr char kKeyHex[] = "6D2F1A9C3E874B05D1C6A8E2F7093B4C";

// Turns each two hex digits into one byte; an odd trailing digit is ignored because of i + 1 <
// size. std::stoi throws on a pair that is not hex, so callers pass only hex.
std::vector<unsigned char> FromHex(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Same behaviour as the other test files: a failed write is reported, but the caller goes on.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// nullopt when the file cannot be opened, so a missing file is told apart from an empty one.
std::optional<std::string> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// true for a folder as well as a file.
bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// One folder per row under the test root, so rows never see each other's files.
std::string RowDir(const std::string& table, size_t row)
{
    const std::string dir = qx::test::Root() + "/" + table + "/" + std::to_string(row) + "/";
    EXPECT_TRUE(qx::MakeDirs(dir));
    return dir;
}

// Bytes that differ from position to position, so a misplaced block shows.
std::string Pattern(size_t size)
{
    // Deterministic, so a given size always yields the same bytes. Unsigned arithmetic wraps
    // modulo 2^32, and each byte is the top 8 bits of the running state.
    std::string bytes(size, '\0');
    unsigned x = 0x2545F491u;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// The served form of a file, made by the openssl command line (SEED lives in its legacy provider).
void OpensslEncrypt(const std::string& plain, const std::string& served, bool noPadding = false)
{
    // The key doubles as the IV. Without -nopad openssl pads, so a 16-byte file is served as 32
    // bytes. With -nopad the plain size must be a multiple of 16, which every NoPad row keeps (16
    // or 32). Paths are single-quoted for the shell.
    const std::string command = "openssl enc -seed-cbc -provider legacy -provider default -K "s + kKeyHex +
                                " -iv " + kKeyHex + (noPadding ? " -nopad" : "") + " -in '" + plain + "' -out '" +
                                served + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// SHA-1 of a file by the openssl command line, upper-cased as the description carries it.
std::string OpensslSha1(const std::string& path)
{
    // With -r the line starts with the 40 hex digits of the digest, which is why exactly 40
    // characters are taken.
    const std::string command = "openssl dgst -sha1 -r '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[128] = {};
    const bool read = pipe && std::fgets(line, sizeof line, pipe);
    if (pipe)
        ::pclose(pipe);
    // If the command could not be read, the result is empty and will match no digest.
    std::string hex = read ? std::string(line, 40) : std::string();
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// nullopt deletes the stored value, so the next read finds it missing. Any text, malformed or not,
// is stored as given.
void ProvisionKey(const std::optional<std::string>& text)
{
    if (!text) {
        qx::SettingsStore::Process().DeleteValue(kRegKeySecure, kRegUpdateFileKey);
        return;
    }
    ASSERT_EQ(GFSetRegString(REG_SZ, kRegKeySecure, kRegUpdateFileKey, text->c_str(), static_cast<int>(text->size()), 1),
              1);
}

} // namespace

TEST(Seed, BlockVectorsOfTheStandard)
{
    struct Row
    {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    // RFC 4269, Appendix B
    const Row rows[] = {
        {"00000000000000000000000000000000", "000102030405060708090A0B0C0D0E0F", "5EBAC6E0054E166819AFF1CC6D346CDB"},
        {"000102030405060708090A0B0C0D0E0F", "00000000000000000000000000000000", "C11F22F20140505084483597E4370F43"},
        {"4706480851E61BE85D74BFB3FD956185", "83A2F8A288641FB9A4E9A5CC2F131C7D", "EE54D13EBCAE706D226BC3142CD40D4A"},
        {"28DBC3BC49FFD87DCFA509B11D422BE7", "B41E6BE2EBA84A148E2EED84593C5EC7", "9B9B7BFCD1813CB95D0B3618F40F5122"},
    };
    // Each row checks one 16-byte block in both directions with the same key.
    for (const Row& row : rows) {
        const auto key = FromHex(row.key);
        const auto plain = FromHex(row.plain);
        const auto cipher = FromHex(row.cipher);
        // The same buffer is reused for the decryption.
        std::vector<unsigned char> out(kSeedBlockSize);
        ASSERT_TRUE(SeedEncryptBlock(key.data(), plain.data(), out.data())) << row.key;
        EXPECT_EQ(out, cipher) << row.key;
        ASSERT_TRUE(SeedDecryptBlock(key.data(), cipher.data(), out.data())) << row.key;
        EXPECT_EQ(out, plain) << row.key;
    }
}

TEST(Sha1, DigestTextOfFiles)
{
    const std::string abc = qx::test::Root() + "/abc";
    WriteFile(abc, "abc");
    // The buffer of kSha1HexSize holds the 40 upper-case hex digits and their terminator.
    char digest[kSha1HexSize] = {};
    ASSERT_EQ(GetFileSha1Hex(abc, digest), 1);
    EXPECT_STREQ(digest, "A9993E364706816ABA3E25717850C26C9CD0D89D");

    // When the file is missing the result is 0 and the buffer is not written.
    char untouched[kSha1HexSize] = "unchanged";
    EXPECT_EQ(GetFileSha1Hex(qx::test::Root() + "/absent", untouched), 0);
    EXPECT_STREQ(untouched, "unchanged");
}

// The returned count equals the plain size, so the padding is stripped. The SHA-1 of the served
// file also agrees with openssl's.
TEST(Seed, OpensslMadeFilesDecryptToTheirPlainFiles)
{
    const auto key = FromHex(kKeyHex);
    // sizes around a block and around the streaming buffer
    const size_t sizes[] = {1, 15, 16, 17, 8191, 8192, 8193, 100003};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const std::string dir = RowDir("openssl", i);
        const std::string plain = Pattern(sizes[i]);
        WriteFile(dir + "plain", plain);
        OpensslEncrypt(dir + "plain", dir + "served");
        const long long written = DecryptFileSeedCbc(key.data(), key.data(), dir + "served", dir + "out");
        EXPECT_EQ(written, static_cast<long long>(sizes[i])) << sizes[i];
        EXPECT_EQ(ReadFile(dir + "out"), plain) << sizes[i];
        char digest[kSha1HexSize] = {};
        ASSERT_EQ(GetFileSha1Hex(dir + "served", digest), 1);
        EXPECT_EQ(digest, OpensslSha1(dir + "served")) << sizes[i];
    }
}

// Decryption judges only the last byte n, which must be 1..16, and cuts n bytes without checking
// them. Input that is empty or not a multiple of 16 fails before the output is created. A bad last
// byte fails after the output is created.
TEST(Seed, DecryptionJudgesOnlyTheLastByte)
{
    const auto key = FromHex(kKeyHex);
    struct Row
    {
        const char* name;
        std::string bytes;         // plaintext for openssl, or the served bytes themselves
        enum { Raw, Padded, NoPad } form;
        std::optional<std::string> expected; // nullopt: 0 bytes, failure
        bool targetCreated;
    };
    const std::string eleven = "0123456789a";
    // "last byte 5": 16 bytes minus 5 leaves the eleven characters, although "ABCD" are not
    // padding bytes. A padded empty file is one block that leaves 0 bytes, which counts as failure
    // although the output exists.
    const Row rows[] = {
        {"size not a multiple of 16", Pattern(17), Row::Raw, std::nullopt, false},
        {"empty file", "", Row::Raw, std::nullopt, false},
        {"last byte 0", Pattern(15) + '\0', Row::NoPad, std::nullopt, true},
        {"last byte 17", Pattern(31) + '\x11', Row::NoPad, std::nullopt, true},
        {"last byte 5 cuts 5 bytes whatever precedes it", eleven + "ABCD\x05", Row::NoPad, eleven, true},
        {"last byte 16 over two blocks", Pattern(16) + std::string(15, 'x') + '\x10', Row::NoPad, Pattern(16), true},
        {"one full padding block leaves nothing", "", Row::Padded, std::nullopt, true},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const std::string dir = RowDir("padding", i);
        // Raw rows write the served bytes directly, without openssl.
        if (row.form == Row::Raw) {
            WriteFile(dir + "served", row.bytes);
        } else {
            WriteFile(dir + "plain", row.bytes);
            OpensslEncrypt(dir + "plain", dir + "served", row.form == Row::NoPad);
        }
        const long long written = DecryptFileSeedCbc(key.data(), key.data(), dir + "served", dir + "out");
        EXPECT_EQ(written, row.expected ? static_cast<long long>(row.expected->size()) : 0) << row.name;
        if (row.expected) {
            EXPECT_EQ(ReadFile(dir + "out"), *row.expected) << row.name;
        }
        EXPECT_EQ(Exists(dir + "out"), row.targetCreated) << row.name;
    }
}

namespace {

struct ServedFile
{
    std::string name;
    std::string plain;
    // Lower-cases the served file's HASH1.
    bool lowerHash1 = false;
    // Replaces HASH2 with forty zeros.
    bool wrongHash2 = false;
};

// A work folder as the download leaves it: version.ini and the served files under their download
// names, queued in order.
void Serve(UpdateContext& context, const std::vector<ServedFile>& files)
{
    // For each file: the plain text goes to installDir as plain.N, the encrypted copy goes to its
    // download path, HASH1 is the served file's SHA-1 and HASH2 the plain file's SHA-1. The file
    // is queued under FILEN, where N counts from 1.
    const std::string work = context.WorkDir();
    ASSERT_TRUE(qx::MakeDirs(work));
    std::string ini = "[COUNT]\nFILE_COUNT=" + std::to_string(files.size()) + "\n";
    // The queue is cleared first, so it holds exactly these files in this order.
    context.queue.Clear();
    for (size_t i = 0; i < files.size(); ++i) {
        const ServedFile& file = files[i];
        const std::string plainPath = context.installDir + "plain." + std::to_string(i);
        WriteFile(plainPath, file.plain);
        OpensslEncrypt(plainPath, context.DownloadPath(file.name));
        std::string hash1 = OpensslSha1(context.DownloadPath(file.name));
        if (file.lowerHash1) {
            for (char& c : hash1)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const std::string hash2 = file.wrongHash2 ? std::string(40, '0') : OpensslSha1(plainPath);
        const std::string section = "FILE" + std::to_string(i + 1);
        ini += "[" + section + "]\nNAME=" + file.name + "\nVERSION=1\nHASH1=" + hash1 + "\nHASH2=" + hash2 + "\n";
        context.queue.Add(file.name, section);
    }
    // The description is written once, after the loop, so it lists every section.
    WriteFile(context.VersionIniPath(), ini);
}

} // namespace

TEST(CheckFileIntegrity, StepsInQueueOrder)
{
    ProvisionKey(kKeyHex);
    // ELF magic followed by varied bytes, so the file counts as a program.
    const std::string program = "\x7F" "ELF" + Pattern(40);
    // Decrypted: the plain bytes are under the file's own name and the download is gone.
    // ServedAndPart: the download is kept and name + "_" exists. Served: the download is untouched
    // and nothing else exists.
    enum State { Decrypted, ServedAndPart, Served };
    struct Row
    {
        const char* name;
        std::vector<ServedFile> files;
        int expected;
        std::vector<State> states;
    };
    // Files are checked in queue order and the check stops at the first failure. A lower-case
    // HASH1 fails the first file, so HASH1 is compared with case. In the third row the first file
    // stays decrypted, the second fails HASH2 with only its "_" output left, and the third is
    // never touched.
    const Row rows[] = {
        {"all pass", {{"QXVelaBroker", program}, {"data.dat", "data"}, {"BrokerUpdate", program}}, 1,
         {Decrypted, Decrypted, Decrypted}},
        {"lower-case HASH1 never matches", {{"QXVelaBroker", program, true}, {"data.dat", "data"}}, 0,
         {Served, Served}},
        {"second of three failing HASH2",
         {{"QXVelaBroker", program}, {"data.dat", "data", false, true}, {"BrokerUpdate", program}}, 0,
         {Decrypted, ServedAndPart, Served}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        UpdateContext context;
        context.installDir = RowDir("check", i);
        Serve(context, row.files);
        std::vector<std::string> served;
        for (const ServedFile& file : row.files)
            served.push_back(*ReadFile(context.DownloadPath(file.name)));

        EXPECT_EQ(CheckFileIntegrity(context), row.expected) << row.name;
        for (size_t f = 0; f < row.files.size(); ++f) {
            SCOPED_TRACE(std::string(row.name) + " " + row.files[f].name);
            // A file has its own name only once it passed; until then it waits as downloaded.
            const std::string path = context.WorkDir() + row.files[f].name;
            const std::string download = context.DownloadPath(row.files[f].name);
            if (row.states[f] == Decrypted) {
                EXPECT_EQ(ReadFile(path), row.files[f].plain);
                EXPECT_FALSE(Exists(download));
            } else {
                EXPECT_FALSE(Exists(path));
                EXPECT_EQ(ReadFile(download), served[f]);
            }
            // name + "_" exists only for a file that failed after being decrypted.
            EXPECT_EQ(Exists(path + "_"), row.states[f] == ServedAndPart);
            // Only the new updater carries the proof of its check: its SHA-1, as openssl reads it.
            const bool proven = row.states[f] == Decrypted && row.files[f].name == "BrokerUpdate";
            const auto proof = ReadFile(path + ".checked");
            EXPECT_EQ(proof.has_value(), proven);
            if (proven) {
                // The proof is the decrypted updater's SHA-1 followed by a newline.
                EXPECT_EQ(*proof, OpensslSha1(path) + "\n");
            }
        }
    }
}

TEST(CheckFileIntegrity, DecryptedFilesTakeTheInstalledMode)
{
    ProvisionKey(kKeyHex);
    UpdateContext context;
    context.installDir = qx::InstallDir();
    const std::string program = "\x7F" "ELF" + Pattern(40);
    WriteFile(context.installDir + "QXVelaBroker", "old program");
    // The installed QXVelaBroker has mode 0700, which its decrypted replacement must take.
    ASSERT_EQ(::chmod((context.installDir + "QXVelaBroker").c_str(), 0700), 0);
    // The new QXVelaBroker is not ELF, yet it gets 0700 from the installed file. QX_NewTool is not
    // installed and is ELF, so it gets 0755. notes.txt is neither and gets 0644.
    Serve(context, {{"QXVelaBroker", "data, installed as 0700"}, {"QX_NewTool", program}, {"notes.txt", "text"}});
    ASSERT_EQ(CheckFileIntegrity(context), 1);
    struct Row
    {
        const char* name;
        mode_t mode;
    };
    for (const Row& row : {Row{"QXVelaBroker", 0700}, Row{"QX_NewTool", 0755}, Row{"notes.txt", 0644}}) {
        struct stat st {};
        ASSERT_EQ(::stat((context.WorkDir() + row.name).c_str(), &st), 0) << row.name;
        EXPECT_EQ(st.st_mode & 07777, row.mode) << row.name;
    }
}

TEST(CheckFileIntegrity, MissingOrMalformedKeyFailsBeforeAnyStep)
{
    struct Row
    {
        const char* name;
        std::optional<std::string> key;
    };
    // "31 digits" drops the first digit. "not hex" keeps 32 characters but makes the first one Z.
    const Row rows[] = {
        {"missing", std::nullopt},
        {"31 digits", std::string(kKeyHex).substr(1)},
        {"not hex", "Z" + std::string(kKeyHex).substr(1)},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        ProvisionKey(kKeyHex);
        UpdateContext context;
        context.installDir = RowDir("nokey", i);
        Serve(context, {{"data.dat", "data"}});
        const auto served = ReadFile(context.DownloadPath("data.dat"));
        // The row's key replaces the valid one only after Serve, so the served file is built
        // normally.
        ProvisionKey(rows[i].key);

        testing::internal::CaptureStderr();
        // The check fails before any step, so the served file stays as it was and neither a
        // decrypted file nor a "_" file appears.
        EXPECT_EQ(CheckFileIntegrity(context), 0) << rows[i].name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("UPDATEFILEKEY"), std::string::npos) << rows[i].name << ": " << err;
        if (rows[i].key) {
            // A 20-character piece from inside the stored text must not appear, so the message
            // names the value without echoing it.
            EXPECT_EQ(err.find(rows[i].key->substr(2, 20)), std::string::npos) << rows[i].name;
        }
        EXPECT_EQ(ReadFile(context.DownloadPath("data.dat")), served) << rows[i].name;
        EXPECT_FALSE(Exists(context.WorkDir() + "data.dat")) << rows[i].name;
        EXPECT_FALSE(Exists(context.WorkDir() + "data.dat_")) << rows[i].name;
    }
}

TEST(UpdateSecrets, ReadOnlyWellFormedValuesAndNameTheRest)
{
    struct Row
    {
        const char* name;
        const char* key;
        const char* value; // null: not provisioned
        bool ok;
    };
    // A key needs exactly 32 hex digits, in either case. A password of 9 characters fails where 10
    // passes, and so does one with a line end. A server that is empty, or contains "/" and "@",
    // fails.
    const Row rows[] = {
        {"key", kRegUpdateFileKey, kKeyHex, true},
        {"key in lower case", kRegUpdateFileKey, "6d2f1a9c3e874b05d1c6a8e2f7093b4c", true},
        {"key 33 digits", kRegUpdateFileKey, "6D2F1A9C3E874B05D1C6A8E2F7093B4C0", false},
        {"password", kRegFtpPassword, "Zq7mK2pX9w", true},
        {"password missing", kRegFtpPassword, nullptr, false},
        {"password 9 characters", kRegFtpPassword, "Zq7mK2pX9", false},
        {"password with a line end", kRegFtpPassword, "Zq7mK2p\r\nw", false},
        {"server", kRegUpdateServer, "update.example.test", true},
        {"server address", kRegUpdateServer, "127.0.0.1", true},
        {"server empty", kRegUpdateServer, "", false},
        {"server with a path", kRegUpdateServer, "host/evil@x", false},
    };
    for (const Row& row : rows) {
        // The server lives under kRegKeyInfo; the key and the password live under kRegKeySecure.
        const char* keyPath = std::string(row.key) == kRegUpdateServer ? kRegKeyInfo : kRegKeySecure;
        // Deleted before each row, so a row without a value reads nothing left by an earlier row.
        qx::SettingsStore::Process().DeleteValue(keyPath, row.key);
        if (row.value) {
            ASSERT_EQ(GFSetRegString(REG_SZ, keyPath, row.key, row.value, static_cast<int>(std::strlen(row.value)), 1),
                      1);
        }
        testing::internal::CaptureStderr();
        bool ok = false;
        std::string text;
        if (std::string(row.key) == kRegUpdateFileKey) {
            CUpdateFileKey key;
            ok = key.Read();
            if (ok) {
                // Bytes() gives the 16 decoded bytes. The lower-case text decodes to the same
                // bytes.
                EXPECT_EQ(std::vector<unsigned char>(key.Bytes(), key.Bytes() + 16), FromHex(kKeyHex)) << row.name;
            }
        } else if (std::string(row.key) == kRegFtpPassword) {
            CFtpPassword password;
            ok = password.Read();
            text = password.Text();
        } else {
            ok = ReadUpdateServer(text);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, row.ok) << row.name;
        if (row.ok) {
            EXPECT_EQ(err, "") << row.name;
            if (std::string(row.key) != kRegUpdateFileKey) {
                EXPECT_EQ(text, row.value) << row.name;
            }
        } else {
            // A rejected password or server leaves the text empty.
            EXPECT_EQ(text, "") << row.name;
            EXPECT_NE(err.find(row.key), std::string::npos) << row.name;
            // A failure writes exactly one line to stderr. It names the value's name and does not
            // contain the rejected text.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << row.name;
            if (row.value && *row.value) {
                EXPECT_EQ(err.find(row.value), std::string::npos) << row.name;
            }
        }
    }
}
