#include "platform/Cp949.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <cerrno>
#include <iconv.h>

namespace qx {
namespace {

// One iconv handle per direction and thread: a handle keeps shift state and is not thread-safe.
class IconvHandle
{
public:
    IconvHandle(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~IconvHandle()
    {
        if (Valid())
            iconv_close(m_cd);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Length of the well-formed UTF-8 sequence at p (1 to 4), or 0 when it is not well formed.
size_t Utf8SequenceLength(const unsigned char* p, size_t avail)
{
    unsigned char c = p[0];
    size_t len = 0;
    unsigned int min = 0;
    unsigned int cp = 0;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (avail < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Bytes of a broken UTF-8 sequence that stand for one substitute: the lead and the continuation
// bytes that could still have completed it (the "maximal subpart"), at least one.
size_t Utf8BrokenLength(const unsigned char* p, size_t avail)
{
    unsigned char c = p[0];
    size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 1;
    }
    size_t i = 1;
    for (; i < need && i < avail; ++i) {
        unsigned char b = p[i];
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF))
            break;
    }
    return i;
}

enum class Direction { kToCp949, kToUtf8 };

// Runs iconv over the whole input; an invalid or unencodable sequence becomes `substitute`
// and the conversion goes on after it, a cut sequence at the end becomes one `substitute`.
std::string Convert(Direction dir, std::string_view in)
{
    thread_local IconvHandle toCp949("CP949", "UTF-8");
    thread_local IconvHandle toUtf8("UTF-8", "CP949");
    IconvHandle& h = dir == Direction::kToCp949 ? toCp949 : toUtf8;
    const std::string_view substitute = dir == Direction::kToCp949 ? std::string_view("?") : "\xEF\xBF\xBD";

    std::string out;
    if (in.empty())
        return out;
    if (!h.Valid()) {
        // No converter: keep ASCII, substitute the rest, so nothing unreadable passes through.
        for (char c : in)
            out += static_cast<unsigned char>(c) < 0x80 ? std::string_view(&c, 1) : substitute;
        return out;
    }
    iconv(h.Get(), nullptr, nullptr, nullptr, nullptr);

    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[1024];
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t r = iconv(h.Get(), &src, &srcLeft, &dst, &dstLeft);
        int err = errno;
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r != static_cast<size_t>(-1))
            continue;
        if (err == E2BIG)
            continue;
        if (err == EINVAL) {
            // A sequence cut at the end of the input.
            out += substitute;
            break;
        }
        // EILSEQ (or anything else): skip what cannot be converted.
        size_t skip = 1;
        if (dir == Direction::kToCp949) {
            size_t len = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(src), srcLeft);
            // Well formed but not in CP949, or broken: one '?' for the whole character.
            skip = len > 0 ? len : Utf8BrokenLength(reinterpret_cast<const unsigned char*>(src), srcLeft);
        }
        out += substitute;
        src += skip;
        srcLeft -= skip;
        iconv(h.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state (none for these encodings, kept for correctness).
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    iconv(h.Get(), nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    return out;
}

} // namespace

std::string Utf8ToCp949(std::string_view utf8)
{
    return Convert(Direction::kToCp949, utf8);
}

std::string Cp949ToUtf8(std::string_view cp949)
{
    return Convert(Direction::kToUtf8, cp949);
}

QString Cp949ToQString(std::string_view cp949)
{
    if (cp949.empty())
        return QString();
    QStringDecoder decoder("windows-949");
    if (!decoder.isValid())
        return QString::fromStdString(Cp949ToUtf8(cp949));
    // The decoder holds back a lead byte at the end; a line feed (never a trail byte) after the
    // text makes it emit U+FFFD for that byte, and the line feed is taken off again.
    QByteArray bytes(cp949.data(), static_cast<qsizetype>(cp949.size()));
    bytes.append('\n');
    QString text = decoder.decode(bytes);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

std::string QStringToCp949(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    return Utf8ToCp949(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

} // namespace qx
