// The `_cp` literal and a compile-time printf format check.
// `"완료"_cp` stands for the CP949 bytes of a UTF-8 source literal (what a narrow literal was in
// the code page 949 build): converted once through iconv on first use and kept for the life of the
// process. It converts to `const char*` and `std::string_view` and has a size.
// GCC cannot check a format that is not a literal, so checked writers (the log and field macros)
// take the format as written, check it against the argument types here at compile time, and pass
// its CP949 form at run time.
#pragma once

#include "platform/Cp949.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace qx {

// A string literal usable as a template argument.
template <std::size_t N> struct FixedString
{
    char m_text[N]{};

    constexpr FixedString(const char (&text)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
            m_text[i] = text[i];
    }
    static constexpr std::size_t kLength = N - 1;
    constexpr std::string_view View() const { return std::string_view(m_text, N - 1); }
    constexpr bool IsAscii() const
    {
        for (std::size_t i = 0; i + 1 < N; ++i) {
            if (static_cast<unsigned char>(m_text[i]) >= 0x80)
                return false;
        }
        return true;
    }
};

// The CP949 form of the UTF-8 literal S. An empty object: every use reads the one cached copy.
template <FixedString S> class CpLit
{
public:
    // Thread-safe: a function-local static is initialised once.
    static const std::string& Bytes()
    {
        static const std::string bytes = Utf8ToCp949(S.View());
        return bytes;
    }
    static constexpr std::string_view Utf8() { return S.View(); }

    operator const char*() const { return Bytes().c_str(); }
    operator std::string_view() const { return Bytes(); }
    const char* c_str() const { return Bytes().c_str(); }
    const char* data() const { return Bytes().data(); }
    std::size_t size() const { return Bytes().size(); }
    int Length() const { return static_cast<int>(Bytes().size()); }
    std::string str() const { return Bytes(); }
    std::string_view view() const { return Bytes(); }

    friend std::string operator+(const std::string& a, CpLit) { return a + Bytes(); }
    friend std::string operator+(CpLit, const std::string& b) { return Bytes() + b; }
    friend std::string operator+(const char* a, CpLit) { return a + Bytes(); }
    friend std::string operator+(CpLit, const char* b) { return Bytes() + b; }
    friend bool operator==(std::string_view a, CpLit) { return a == std::string_view(Bytes()); }
};

template <class T> inline constexpr bool kIsCpLit = false;
template <FixedString S> inline constexpr bool kIsCpLit<CpLit<S>> = true;

} // namespace qx

template <qx::FixedString S> constexpr qx::CpLit<S> operator""_cp()
{
    return {};
}

namespace qx::fmt {

// What a printf conversion can receive, by the argument's type.
enum class ArgKind {
    kInt,        // integral or enum of at most 4 bytes (promoted to int)
    kInt64,      // integral or enum of 8 bytes (long, long long, size_t)
    kDouble,     // float or double
    kLongDouble, // long double
    kCharPtr,    // pointer to (or array of) char, signed char, unsigned char; a _cp literal
    kPtr,        // any other object pointer, nullptr
    kOther,      // anything printf cannot take (std::string, QString, ...)
};

template <class T> consteval bool IsCharType()
{
    using U = std::remove_cv_t<T>;
    return std::is_same_v<U, char> || std::is_same_v<U, signed char> || std::is_same_v<U, unsigned char>;
}

template <class T> consteval ArgKind KindOf()
{
    using U = std::remove_cvref_t<T>;
    if constexpr (kIsCpLit<U>) {
        return ArgKind::kCharPtr;
    } else if constexpr (std::is_array_v<U>) {
        return IsCharType<std::remove_extent_t<U>>() ? ArgKind::kCharPtr : ArgKind::kPtr;
    } else if constexpr (std::is_enum_v<U> || std::is_integral_v<U>) {
        if constexpr (sizeof(U) <= 4)
            return ArgKind::kInt;
        else if constexpr (sizeof(U) == 8)
            return ArgKind::kInt64;
        else
            return ArgKind::kOther;
    } else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>) {
        return ArgKind::kDouble;
    } else if constexpr (std::is_same_v<U, long double>) {
        return ArgKind::kLongDouble;
    } else if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_pointer_t<U>;
        if constexpr (IsCharType<P>())
            return ArgKind::kCharPtr;
        else if constexpr (std::is_function_v<P>)
            return ArgKind::kOther;
        else
            return ArgKind::kPtr;
    } else if constexpr (std::is_null_pointer_v<U>) {
        return ArgKind::kPtr;
    } else {
        return ArgKind::kOther;
    }
}

enum class FormatError {
    kNone,
    kTrailingPercent,   // the format ends inside a conversion
    kUnknownConversion, // not one of d i u x X o c s p f F e E g G a A % (n and positions refused)
    kBadLength,         // a length modifier the conversion does not take
    kArgumentKind,      // an argument of the wrong kind or size for its conversion
    kTooFewArguments,
    kTooManyArguments,
};

struct FormatCheck
{
    FormatError error = FormatError::kNone;
    int argument = 0; // 1-based argument at fault
    int offset = 0;   // offset of the conversion in the format
};

consteval bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Walks the format like printf and matches each conversion with the next argument kind.
consteval FormatCheck CheckFormat(std::string_view f, const ArgKind* kinds, int count)
{
    enum class Len { kNone, kHH, kH, kL, kLL, kZ, kJ, kT, kBigL };
    int arg = 0;
    const std::size_t n = f.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (f[i] != '%')
            continue;
        const int at = static_cast<int>(i);
        auto take = [&](ArgKind a, ArgKind b) -> FormatCheck {
            if (arg >= count)
                return FormatCheck{FormatError::kTooFewArguments, arg + 1, at};
            ArgKind k = kinds[arg++];
            if (k != a && k != b)
                return FormatCheck{FormatError::kArgumentKind, arg, at};
            return FormatCheck{};
        };
        if (++i >= n)
            return FormatCheck{FormatError::kTrailingPercent, arg, at};
        if (f[i] == '%')
            continue;
        while (i < n && (f[i] == '-' || f[i] == '+' || f[i] == ' ' || f[i] == '#' || f[i] == '0'))
            ++i;
        if (i < n && f[i] == '*') {
            if (FormatCheck c = take(ArgKind::kInt, ArgKind::kInt); c.error != FormatError::kNone)
                return c;
            ++i;
        } else {
            while (i < n && IsDigit(f[i]))
                ++i;
        }
        if (i < n && f[i] == '.') {
            ++i;
            if (i < n && f[i] == '*') {
                if (FormatCheck c = take(ArgKind::kInt, ArgKind::kInt); c.error != FormatError::kNone)
                    return c;
                ++i;
            } else {
                while (i < n && IsDigit(f[i]))
                    ++i;
            }
        }
        Len len = Len::kNone;
        if (i < n) {
            switch (f[i]) {
            case 'h':
                len = (i + 1 < n && f[i + 1] == 'h') ? Len::kHH : Len::kH;
                break;
            case 'l':
                len = (i + 1 < n && f[i + 1] == 'l') ? Len::kLL : Len::kL;
                break;
            case 'z':
                len = Len::kZ;
                break;
            case 'j':
                len = Len::kJ;
                break;
            case 't':
                len = Len::kT;
                break;
            case 'L':
                len = Len::kBigL;
                break;
            default:
                break;
            }
            if (len == Len::kHH || len == Len::kLL)
                i += 2;
            else if (len != Len::kNone)
                i += 1;
        }
        if (i >= n)
            return FormatCheck{FormatError::kTrailingPercent, arg, at};
        FormatCheck c{};
        switch (f[i]) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (len == Len::kNone || len == Len::kHH || len == Len::kH)
                c = take(ArgKind::kInt, ArgKind::kInt);
            else if (len == Len::kBigL)
                return FormatCheck{FormatError::kBadLength, arg + 1, at};
            else
                c = take(ArgKind::kInt64, ArgKind::kInt64);
            break;
        case 'c':
            if (len != Len::kNone)
                return FormatCheck{FormatError::kBadLength, arg + 1, at};
            c = take(ArgKind::kInt, ArgKind::kInt);
            break;
        case 's':
            if (len != Len::kNone)
                return FormatCheck{FormatError::kBadLength, arg + 1, at};
            c = take(ArgKind::kCharPtr, ArgKind::kCharPtr);
            break;
        case 'p':
            if (len != Len::kNone)
                return FormatCheck{FormatError::kBadLength, arg + 1, at};
            c = take(ArgKind::kPtr, ArgKind::kCharPtr);
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (len == Len::kNone || len == Len::kL)
                c = take(ArgKind::kDouble, ArgKind::kDouble);
            else if (len == Len::kBigL)
                c = take(ArgKind::kLongDouble, ArgKind::kLongDouble);
            else
                return FormatCheck{FormatError::kBadLength, arg + 1, at};
            break;
        default:
            return FormatCheck{FormatError::kUnknownConversion, arg + 1, at};
        }
        if (c.error != FormatError::kNone)
            return c;
    }
    if (arg < count)
        return FormatCheck{FormatError::kTooManyArguments, arg + 1, 0};
    return FormatCheck{};
}

// The check's result for one format and argument list, computed once per instantiation.
template <FixedString F, class... A> struct FormatVerdict
{
    static constexpr ArgKind kKinds[sizeof...(A) + 1] = {KindOf<A>()..., ArgKind::kOther};
    static constexpr FormatCheck kResult = CheckFormat(F.View(), kKinds, static_cast<int>(sizeof...(A)));
};

// Fails the build, naming the fault, when the format F does not fit the argument types A.
template <FixedString F, class... A> constexpr void AssertFormat()
{
    constexpr FormatError e = FormatVerdict<F, A...>::kResult.error;
    static_assert(e != FormatError::kTrailingPercent, "format: the format ends inside a conversion");
    static_assert(e != FormatError::kUnknownConversion, "format: unknown or refused conversion");
    static_assert(e != FormatError::kBadLength, "format: length modifier not allowed with this conversion");
    static_assert(e != FormatError::kArgumentKind, "format: an argument does not match its conversion");
    static_assert(e != FormatError::kTooFewArguments, "format: too few arguments");
    static_assert(e != FormatError::kTooManyArguments, "format: too many arguments");
}

// The format as written, from a plain literal or a _cp literal.
template <std::size_t N> consteval FixedString<N> FormatOf(const char (&text)[N])
{
    return FixedString<N>(text);
}
template <FixedString S> consteval auto FormatOf(CpLit<S>)
{
    return S;
}

// The bytes printf gets: the literal itself when ASCII, else its cached CP949 form.
template <FixedString F> const char* FormatBytes()
{
    if constexpr (F.IsAscii())
        return F.m_text;
    else
        return CpLit<F>::Bytes().c_str();
}

// What goes through the `...`: a _cp literal as its `const char*`, anything else unchanged.
template <class T> decltype(auto) PassArg(const T& v)
{
    if constexpr (kIsCpLit<T>)
        return static_cast<const char*>(v);
    else
        return (v);
}

} // namespace qx::fmt
