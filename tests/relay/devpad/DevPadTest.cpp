/*
 * Tests the pad device class as a black box: DES with fixed keys, key setup, PIN blocks,
 * run-length packing, signature image compression and writing the signature as a bitmap. Key tests
 * first store the key settings through the fixture, then build a fresh pad, so each pad reads the
 * settings current at that moment. Expected values come from fixed vectors, the openssl command
 * line, worked format-zero PIN blocks and a separate decoder. Every refused call is checked
 * against a sentinel-filled output, which shows that failure writes nothing.
 */
#include "relay/devices/DevPad.h"

#include "platform/Clock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/Log.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/devpad/SignDecode.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

Bytes FromHex(const std::string& hex)
{
    // The buffer holds half the character count, rounded down, so 5 characters give 2 bytes; the
    // check expects the converter to report exactly that many bytes filled.
    Bytes out(hex.size() / 2);
    EXPECT_EQ(GFHexToBin(out.data(), out.size(), hex.data(), static_cast<int>(hex.size())),
              static_cast<int>(out.size()));
    return out;
}

std::string ToHex(const BYTE* data, int count)
{
    // Two characters per byte with no terminator, so the string length is exactly 2 × count and
    // compares directly against literal hex text.
    std::string hex(2 * static_cast<std::size_t>(count), '\0');
    EXPECT_EQ(GFBinToHex(hex.data(), hex.size(), data, count), 2 * count);
    return hex;
}

// The invented key material of the test fixture.
const char* const kTestKek = qx::test::kPadKek;
// The fixture provisions the encrypted working key, while the clear working key below is what
// decrypting a produced PIN block needs.
const char* const kTestEncWorkKey = qx::test::kPadEncWorkKey;
const char* const kTestWorkKey = qx::test::kPadWorkKey;

void ProvisionKeys(const std::optional<std::string>& workKey, const std::optional<std::string>& kek)
{
    ASSERT_TRUE(qx::test::ProvisionPadKeys(workKey, kek));
}

// ---- DES ----

TEST(DevPadDes, KnownAnswersBothWays)
{
    struct Row
    {
        const char* name;
        const char* key;
        const char* plain;
        const char* cipher;
    };
    // published single-DES test vectors
    const Row rows[] = {
        {"classicWorkedExample", "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"nowIsT", "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
        {"variablePlaintextBit1", "0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
        {"variableKeyBit1", "8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
        {"parityBitsIgnored", "0000000000000000", "8000000000000000", "95F8A5E5DD31D900"},
    };
    CDevPad pad;
    // Each row is run forward and back on the same pad, so encryption and decryption are both
    // pinned to the same vector.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes key = FromHex(row.key);
        Bytes plain = FromHex(row.plain);
        BYTE out[8] = {};
        ASSERT_EQ(pad.DesCipher(CDevPad::kDesEncrypt, plain.data(), key.data(), out), 1);
        EXPECT_EQ(ToHex(out, 8), row.cipher);
        Bytes cipher = FromHex(row.cipher);
        ASSERT_EQ(pad.DesCipher(CDevPad::kDesDecrypt, cipher.data(), key.data(), out), 1);
        EXPECT_EQ(ToHex(out, 8), row.plain);
    }
    // A sentinel-filled output shows that an unaccepted mode value returns 0 before anything is
    // written.
    BYTE untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const BYTE block[8] = {};
    EXPECT_EQ(pad.DesCipher(3, block, block, untouched), 0);
    EXPECT_EQ(untouched[0], 1);
}

TEST(DevPadDes, AgreesWithOpensslCommandLine)
{
    const QString openssl = QStandardPaths::findExecutable("openssl");
    ASSERT_FALSE(openssl.isEmpty()) << "the openssl command line is needed";
    const std::string dir = qx::test::Root();
    const QString in = QString::fromStdString(dir + "/plain.bin");
    const QString out = QString::fromStdString(dir + "/cipher.bin");
    const Bytes plain = FromHex("00112233445566778899AABBCCDDEEFF");
    {
        QFile f(in);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(plain.data()), static_cast<qint64>(plain.size()));
    }
    // DES is loaded through the legacy provider next to the default one. -K takes the key as hex
    // text, so the fixture string is passed unchanged, and -nopad keeps the output at exactly two
    // 8-byte ECB blocks.
    QProcess proc;
    proc.start(openssl, {"enc", "-des-ecb", "-provider", "legacy", "-provider", "default", "-nopad", "-K",
                         QString::fromLatin1(kTestKek), "-in", in, "-out", out});
    ASSERT_TRUE(proc.waitForFinished(60000));
    ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray expected = f.readAll();
    ASSERT_EQ(expected.size(), 16);

    CDevPad pad;
    const Bytes key = FromHex(kTestKek);
    // ECB encrypts each 8-byte block on its own, so the pad's single-block cipher is compared
    // against each half of the openssl output separately.
    for (int block = 0; block < 2; ++block) {
        BYTE cipher[8] = {};
        ASSERT_EQ(pad.DesCipher(CDevPad::kDesEncrypt, plain.data() + 8 * block, key.data(), cipher), 1);
        EXPECT_EQ(std::memcmp(cipher, expected.constData() + 8 * block, 8), 0) << "block " << block;
    }
}

// ---- key material ----

TEST(DevPadKeys, EncryptSignDataEncryptsWholeBlocksOnly)
{
    ProvisionKeys(kTestEncWorkKey, kTestKek);
    // Byte i holds i, so the 4 bytes left after two whole blocks must still read 10 11 12 13.
    Bytes buffer(20);
    for (int i = 0; i < 20; ++i)
        buffer[static_cast<std::size_t>(i)] = static_cast<BYTE>(i);
    CDevPad pad;
    ASSERT_EQ(pad.EncryptSignData(buffer.data(), 20), 1);
    // the first 16 bytes under the working key, by the openssl command line
    EXPECT_EQ(ToHex(buffer.data(), 16), "71140AF7A5766A2486784A78762253B1");
    // 20 bytes make 2 whole blocks and 4 left over. The remainder is expected to stay in clear
    // text, not be padded or encrypted.
    EXPECT_EQ(ToHex(buffer.data() + 16, 4), "10111213");
}

TEST(DevPadKeys, PinBlockDecryptsToFormatZeroBlock)
{
    ProvisionKeys(kTestEncWorkKey, kTestKek);
    struct Row
    {
        const char* name;
        const char* pin;
        int pinLength;
        const char* cardNo;
        const char* clearBlock;
    };
    // Decrypting the output gives the XOR of the PIN field and the card field. For the first row,
    // 041234FFFFFFFFFF XOR 0000987654321098 gives 0412AC89ABCDEF67, where 987654321098 is the 12
    // digits before the last card digit.
    const Row rows[] = {
        {"isoWorkedExample", "1234", 4, "43219876543210987", "0412AC89ABCDEF67"},
        {"sixteenDigitsGiveDigits4To15", "1234", 4, "1234567890123456", "0412719876FEDCBA"},
        {"thirteenDigits", "7", 1, "1234567890123", "017FEDCBA9876FED"},
        {"twelveDigitsTakenWhole", "1234", 4, "123456789012", "041226CBA9876FED"},
        {"shortCardZeroFilled", "1234", 4, "12345", "041226CBAFFFFFFF"},
        {"fourteenDigitPinNoFill", "12345678901234", 14, "43219876543210987", "1412AC202CA202AC"},
        {"longerPinTextCutToLength", "123499", 4, "43219876543210987", "0412AC89ABCDEF67"},
    };
    // The working key in clear decrypts what the pad produced from the encrypted setting, so each
    // row also checks the key setup.
    const Bytes workKey = FromHex(kTestWorkKey);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new pad for each row keeps state from one row out of the next.
        CDevPad pad;
        char out[17] = {};
        ASSERT_EQ(pad.MakePinBlock(out, row.pin, row.cardNo, row.pinLength), 1);
        // The 16 hex characters are followed by a terminator, so the output buffer needs 17 bytes.
        EXPECT_EQ(out[16], '\0');
        const std::string text(out, 16);
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
        Bytes encrypted = FromHex(text);
        BYTE clear[8] = {};
        ASSERT_EQ(pad.DesCipher(CDevPad::kDesDecrypt, encrypted.data(), workKey.data(), clear), 1);
        // Rows worked back from the expected blocks: 16 digits use digits 4 to 15. Twelve digits
        // are taken whole. "12345" fills the field as 0000123450000000, zeros on the right. Only
        // the first pinLength characters of a longer PIN text count.
        EXPECT_EQ(ToHex(clear, 8), row.clearBlock);
    }
}

TEST(DevPadKeys, PinBlockRefusesBadArguments)
{
    ProvisionKeys(kTestEncWorkKey, kTestKek);
    struct Row
    {
        const char* name;
        const char* pin;
        int pinLength;
        const char* cardNo;
    };
    // Accepted PIN lengths are 1 to 14. The PIN and card number must be all digits, and an empty
    // card number is refused.
    const Row rows[] = {
        {"lengthZero", "1234", 0, "43219876543210987"},
        {"lengthNegative", "1234", -1, "43219876543210987"},
        {"lengthFifteen", "123456789012345", 15, "43219876543210987"},
        {"pinWithLetter", "12a4", 4, "43219876543210987"},
        {"pinShorterThanLength", "12", 4, "43219876543210987"},
        {"pinWithBlank", "12 4", 4, "43219876543210987"},
        {"cardWithDash", "1234", 4, "4321-9876543210987"},
        {"cardWithTrackSeparator", "1234", 4, "4321987654321098=7"},
        {"cardEmpty", "1234", 4, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CDevPad pad;
        char out[16];
        // The '#' fill shows that a refused call leaves all 16 output bytes as they were.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(pad.MakePinBlock(out, row.pin, row.cardNo, row.pinLength), 0);
        EXPECT_EQ(std::string(out, 16), std::string(16, '#'));
    }
}

TEST(DevPadKeys, MissingOrMalformedKeysFail)
{
    struct Row
    {
        const char* name;
        std::optional<std::string> workKey;
        std::optional<std::string> kek;
        bool keyTextOk; // the key text needs the working-key setting only
    };
    const Row rows[] = {
        {"bothMissing", std::nullopt, std::nullopt, false},
        {"workKeyMissing", std::nullopt, kTestKek, false},
        {"kekMissing", kTestEncWorkKey, std::nullopt, true},
        {"workKeyEmpty", "", kTestKek, false},
        {"workKeyFifteen", "36776A117E6D2C0", kTestKek, false},
        {"workKeySeventeen", "36776A117E6D2C090", kTestKek, false},
        {"workKeyNotHex", "36776A117E6D2C0G", kTestKek, false},
        {"workKeyBlankInside", "36776A11 7E6D2C0", kTestKek, false},
        {"kekFifteen", kTestEncWorkKey, "3B9AC51D07E2F46", true},
        {"kekNotHex", kTestEncWorkKey, "3B9AC51D07E2F46Z", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Settings are provisioned before the pad is built, so every row starts from its own key
        // state.
        ProvisionKeys(row.workKey, row.kek);
        CDevPad pad;
        Bytes buffer(20, 0x5A);
        EXPECT_EQ(pad.EncryptSignData(buffer.data(), 20), 0);
        // Failed signing must leave the buffer exactly as given, not partly encrypted.
        EXPECT_EQ(buffer, Bytes(20, 0x5A));
        char out[16];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(pad.MakePinBlock(out, "1234", "43219876543210987", 4), 0);
        EXPECT_EQ(std::string(out, 16), std::string(16, '#'));
        char text[16];
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(CDevPad::GetPadKeyText(text), row.keyTextOk);
        // On success the text equals the stored working-key setting. On failure the 16 bytes keep
        // their '#' fill.
        EXPECT_EQ(std::string(text, 16), row.keyTextOk ? std::string(kTestEncWorkKey) : std::string(16, '#'));
    }
}

TEST(DevPadKeys, KeyTextIsUpperCase)
{
    // The setting is written in lower case, yet the text read back and the derived key match the
    // upper-case fixture values.
    ProvisionKeys("36776a117e6d2c09", kTestKek);
    char text[16] = {};
    ASSERT_TRUE(CDevPad::GetPadKeyText(text));
    EXPECT_EQ(std::string(text, 16), kTestEncWorkKey);
    // a lower-case setting derives the same working key
    CDevPad pad;
    char out[16] = {};
    ASSERT_EQ(pad.MakePinBlock(out, "1234", "43219876543210987", 4), 1);
    Bytes encrypted = FromHex(std::string(out, 16));
    const Bytes workKey = FromHex(kTestWorkKey);
    BYTE clear[8] = {};
    ASSERT_EQ(pad.DesCipher(CDevPad::kDesDecrypt, encrypted.data(), workKey.data(), clear), 1);
    // The same clear format-zero block as the first PIN row shows that letter case does not change
    // the key.
    EXPECT_EQ(ToHex(clear, 8), "0412AC89ABCDEF67");
}

TEST(DevPadKeys, KeyMaterialNeverReachesTheLog)
{
    // The fixed clock sets the date in the log file name read below, so the test finds the file
    // its own calls wrote.
    qx::SetFixedNowLocal(2025, 1, 31, 9, 5, 7);
    // A low threshold lets through as many log lines as possible, so key material written at any
    // level would be found.
    SetLogThreshold(50);
    const char* const malformedKek = "3B9AC51D07E2F46Z";
    CDevPad pad;
    Bytes buffer(16, 0x11);
    char out[16];
    char text[16];
    ProvisionKeys(kTestEncWorkKey, kTestKek);
    ASSERT_EQ(pad.EncryptSignData(buffer.data(), 16), 1);
    ASSERT_EQ(pad.MakePinBlock(out, "1234", "43219876543210987", 4), 1);
    ASSERT_TRUE(CDevPad::GetPadKeyText(text));
    const std::string pinBlock(out, 16);
    // The malformed key-encryption key makes the next PIN block fail, so the failure path is
    // logged too.
    ProvisionKeys(kTestEncWorkKey, malformedKek);
    ASSERT_EQ(pad.MakePinBlock(out, "1234", "43219876543210987", 4), 0);
    // The clock is reset before the assertions, so a failed check cannot leave the fixed time in
    // place for later tests.
    qx::ResetClock();

    QFile f(QString::fromStdString(LogFilePath("20250131")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::string log = f.readAll().toStdString();
    EXPECT_NE(log.find(kRegPadKek), std::string::npos) << "the missing setting is named";
    for (const std::string& secret : {std::string(kTestKek), std::string(kTestEncWorkKey), std::string(kTestWorkKey),
                                      std::string(malformedKek), pinBlock, std::string("041234")}) {
        // "041234" is the start of the clear PIN field for PIN 1234, so finding it would mean the
        // clear block was logged.
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// ---- packing and compression ----

Bytes Repeat(BYTE value, int count)
{
    return Bytes(static_cast<std::size_t>(count), value);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(DevPadPack, RecordsByTable)
{
    struct Row
    {
        const char* name;
        Bytes input;
        Bytes packed;
    };
    // The bytes 1 to 128 are all different, so no run can form and the packer must split the
    // literal at its 127-byte limit.
    Bytes distinct128;
    for (int i = 0; i < 128; ++i)
        distinct128.push_back(static_cast<BYTE>(i + 1));
    // A control byte from 02 to 7F repeats the next byte that many times. FF down to 81 mean 1 to
    // 127 literal bytes follow. 200 equal bytes give 7F 41 then 49 41, since 127 + 73 = 200. A
    // pair inside or at the end of a literal stays literal, while "pair" alone packs as a run.
    const Row rows[] = {
        {"oneByte", {0x41}, {0xFF, 0x41}},
        {"pair", {0x41, 0x41}, {0x02, 0x41}},
        {"ABBB", {0x41, 0x42, 0x42, 0x42}, {0xFF, 0x41, 0x03, 0x42}},
        {"ABBC", {0x41, 0x42, 0x42, 0x43}, {0xFC, 0x41, 0x42, 0x42, 0x43}},
        {"ABCCC", {0x41, 0x42, 0x43, 0x43, 0x43}, {0xFE, 0x41, 0x42, 0x03, 0x43}},
        {"pairAtTheEndStaysLiteral", {0x41, 0x42, 0x42}, {0xFD, 0x41, 0x42, 0x42}},
        {"200Equal", Repeat(0x41, 200), {0x7F, 0x41, 0x49, 0x41}},
        {"128EqualThenOther", Concat({Repeat(0x41, 128), {0x42}}), {0x7F, 0x41, 0xFE, 0x41, 0x42}},
        {"128Distinct", distinct128, Concat({{0x81}, Bytes(distinct128.begin(), distinct128.end() - 1), {0xFF, 128}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The buffer is sized by the bound, and the result is cut to the count the packer returns
        // before comparing.
        Bytes out(static_cast<std::size_t>(RunLengthPackBound(static_cast<int>(row.input.size()))));
        int n = CDevPad::RunLengthPack(out.data(), row.input.data(), static_cast<int>(row.input.size()));
        out.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(out, row.packed);
    }
}

TEST(DevPadCompress, ImagesByTable)
{
    struct Row
    {
        const char* name;
        Bytes image;
        int capacity;
        int length;    // 0: refused
        Bytes content; // the whole output; empty: only the length is checked
    };
    // kSignImageSize is the bitmap size 128 × 64 / 8, which the bitmap test below confirms as 1024
    // pixel bytes.
    Bytes lastByteSet(kSignImageSize, 0);
    lastByteSet.back() = 0x07;
    Bytes alternating(kSignImageSize, 0);
    for (int i = 1; i < kSignImageSize; i += 2)
        alternating[static_cast<std::size_t>(i)] = 0x55;
    // All-set output: two leading bytes, eight runs of 127 and a run of 8, which covers 8 × 127 +
    // 8 = 1024 bytes of AA.
    Bytes fullPacked = {0x10, 0x24};
    for (int i = 0; i < 8; ++i)
        fullPacked.insert(fullPacked.end(), {0x7F, 0xAA});
    fullPacked.insert(fullPacked.end(), {0x08, 0xAA});
    // The capacity rows show the limit is inclusive: 13 fits the 13-byte empty image and 12
    // refuses it. Alternating bytes give the largest output, which equals kSignCompressedLimit and
    // exceeds the callers' kMaxSignCompressed.
    const Row rows[] = {
        // zero-run code 00 FF x4, 00 04 (L = 10), packed as one literal of ten bytes
        {"empty",
         Bytes(kSignImageSize, 0),
         kMaxSignCompressed,
         13,
         {0x00, 0x10, 0xF6, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x04}},
        {"lastByteSet",
         lastByteSet,
         kMaxSignCompressed,
         14,
         {0x00, 0x11, 0xF5, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x03, 0x07}},
        {"allSet", Bytes(kSignImageSize, 0xAA), kMaxSignCompressed, 20, fullPacked},
        {"exactCapacity", Bytes(kSignImageSize, 0), 13, 13, {}},
        {"oneShort", Bytes(kSignImageSize, 0), 12, 0, {}},
        {"alternatingRefusedAtCallerLimit", alternating, kMaxSignCompressed, 0, {}},
        {"alternatingOneShort", alternating, kSignCompressedLimit - 1, 0, {}},
        {"alternatingIsTheLargest", alternating, kSignCompressedLimit, kSignCompressedLimit, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Eight spare sentinel bytes past the largest output catch any write beyond the returned
        // length.
        Bytes out(static_cast<std::size_t>(kSignCompressedLimit) + 8, 0xEE);
        int n = CDevPad::CompressSignImage(out.data(), row.capacity, row.image.data());
        EXPECT_EQ(n, row.length);
        if (n == 0) {
            EXPECT_EQ(out, Bytes(out.size(), 0xEE)) << "a refused image writes nothing";
            continue;
        }
        EXPECT_EQ(out[static_cast<std::size_t>(n)], 0xEE);
        if (!row.content.empty()) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + n), row.content);
        }
        std::vector<uint8_t> decoded;
        // A separate decoder must rebuild the exact image. This checks the rows whose content is
        // left empty as well.
        ASSERT_TRUE(qx::test::DecodeSignImage(out.data(), static_cast<std::size_t>(n), decoded));
        EXPECT_EQ(decoded, row.image);
    }
}

TEST(DevPadCompress, RandomImagesRoundTrip)
{
    // A fixed seed makes the 300 images the same on every run.
    std::mt19937 random(20240611);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // from sparse strokes to noise
        std::bernoulli_distribution inked(static_cast<double>(round % 30 + 1) / 30.0);
        Bytes image(kSignImageSize, 0);
        for (BYTE& b : image)
            b = inked(random) ? static_cast<BYTE>(random() % 255 + 1) : 0;
        Bytes full(kSignCompressedLimit);
        // At kSignCompressedLimit every image must compress, as the alternating row shows that is
        // the largest output.
        int n = CDevPad::CompressSignImage(full.data(), kSignCompressedLimit, image.data());
        ASSERT_GT(n, 0);
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(qx::test::DecodeSignImage(full.data(), static_cast<std::size_t>(n), decoded));
        ASSERT_EQ(decoded, image);
        Bytes limited(kMaxSignCompressed);
        int m = CDevPad::CompressSignImage(limited.data(), kMaxSignCompressed, image.data());
        // Under the callers' limit the result is all or nothing: either refused with 0, or the
        // same bytes as the unlimited run.
        if (n > kMaxSignCompressed) {
            EXPECT_EQ(m, 0);
            ++refused;
        } else {
            ASSERT_EQ(m, n);
            EXPECT_TRUE(std::equal(limited.begin(), limited.begin() + m, full.begin()));
        }
    }
    EXPECT_GT(refused, 0) << "the noisy images should exceed the callers' limit";
}

// ---- bitmap ----

QByteArray ReadFile(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    // An empty array stands for a file that could not be opened, so size checks then fail.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

TEST(DevPadBmp, TopLeftPixelComesOutBlackInLastFileRow)
{
    const std::string path = qx::test::Root() + "/PEXON_Sign.bmp";
    // an earlier, larger file is replaced
    {
        QFile old(QString::fromStdString(path));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // 4000 bytes exceed the bitmap's 1086, so the exact size checked below shows the old file
        // was truncated.
        old.write(QByteArray(4000, 'x'));
    }
    Bytes image(kSignImageSize, 0);
    // 0x80 sets the most significant bit of byte 0, which is pixel (0,0).
    image[0] = 0x80;
    ASSERT_EQ(CDevPad::WriteSignBmp(image.data(), path.c_str()), 1);

    const QByteArray file = ReadFile(path);
    ASSERT_EQ(file.size(), 1086);
    // 1086 = 62 header bytes + 1024 pixel bytes. Palette index 0 is black and index 1 is white.
    const BYTE header[62] = {
        'B',  'M',  0x3E, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // "BM", 1086, 0, 0
        0x3E, 0x00, 0x00, 0x00,                                     // pixel data at 62
        0x28, 0x00, 0x00, 0x00,                                     // information header 40
        0x80, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,             // 128 x 64
        0x01, 0x00, 0x01, 0x00,                                     // 1 plane, 1 bit
        0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,             // no compression, 1024 bytes
        0xC4, 0x0E, 0x00, 0x00, 0xC4, 0x0E, 0x00, 0x00,             // 3780 pixels per metre
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // colours used, important
        0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00,             // black, white
    };
    EXPECT_EQ(std::memcmp(file.constData(), header, sizeof header), 0);
    for (int i = 62; i < 1086; ++i) {
        // file row 63 starts at 62 + 63 x 16
        const BYTE expected = i == 62 + 63 * 16 ? 0x7F : 0xFF;
        ASSERT_EQ(static_cast<BYTE>(file[i]), expected) << "offset " << i;
    }

    QImage read;
    // Qt's own BMP reader checks the same layout in screen coordinates.
    ASSERT_TRUE(read.load(QString::fromStdString(path), "BMP"));
    ASSERT_EQ(read.width(), 128);
    ASSERT_EQ(read.height(), 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 128; ++x) {
            const QRgb want = (x == 0 && y == 0) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            ASSERT_EQ(read.pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF) << x << "," << y;
        }
    }
}

TEST(DevPadBmp, UncreatableFileFails)
{
    Bytes image(kSignImageSize, 0);
    // The folder is never created, so opening the file fails and the writer must report 0.
    const std::string path = qx::test::Root() + "/no-such-folder/PEXON_Sign.bmp";
    EXPECT_EQ(CDevPad::WriteSignBmp(image.data(), path.c_str()), 0);
}

} // namespace
