/*
 * Checks the qx CP949 literal and printf-format checker. Compile-time static_asserts pass a format
 * string and argument types to FormatVerdict and compare the FormatError it yields, so a wrong
 * verdict stops the build. Runtime tests check three things: the _cp literal yields CP949 bytes
 * and offers size(), view() and Utf8(); concurrent use of one literal gives one shared pointer;
 * and FormatOf, FormatBytes and PassArg together give snprintf a working CP949 format.
 */
#include "platform/CpLiteral.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

using qx::fmt::ArgKind;
using qx::fmt::FormatError;

namespace {

// Reads only the error member of the kResult computed for format F and argument types A..., so
// each assertion compares a single FormatError.
template <qx::FixedString F, class... A> constexpr FormatError Verdict()
{
    return qx::fmt::FormatVerdict<F, A...>::kResult.error;
}

// Color, with the default underlying type, is accepted for %o, and Wide, whose underlying type is
// long long, is accepted for %lld.
enum class Color { kRed };
enum class Wide : long long { kBig };

// Formats the checker must accept, as the logging and field code writes them.
static_assert(Verdict<"plain text">() == FormatError::kNone);
// "%%" prints a percent sign and consumes no argument, so a call with no arguments is correct.
static_assert(Verdict<"100%% done">() == FormatError::kNone);
// Flags, width and precision digits take no arguments; only the two conversions do.
static_assert(Verdict<"[%-48.48s %05d];", const char*, int>() == FormatError::kNone);
// A char array, an unsigned char pointer and the type of a _cp literal (next lines) all count as
// strings for %s.
static_assert(Verdict<"%s", char[8]>() == FormatError::kNone);
static_assert(Verdict<"%s", const unsigned char*>() == FormatError::kNone);
static_assert(Verdict<"%s", decltype("x"_cp)>() == FormatError::kNone);
static_assert(Verdict<"%c%d%i%u%x%X%o", char, short, bool, unsigned, int, unsigned char, Color>() ==
              FormatError::kNone);
// %zu takes std::size_t, while %jd and %td are accepted here with long.
static_assert(Verdict<"%ld %lu %lld %zu %jd %td", long, unsigned long, long long, std::size_t, long, long>() ==
              FormatError::kNone);
static_assert(Verdict<"%hhd %hd", char, short>() == FormatError::kNone);
// Each '*' consumes an int before the converted value, so "%-*.*s" takes two ints and then the
// string: five arguments in all.
static_assert(Verdict<"%*d %-*.*s", int, int, int, int, const char*>() == FormatError::kNone);
static_assert(Verdict<"%f %.2e %g %lf %Lf", double, float, double, double, long double>() == FormatError::kNone);
// std::nullptr_t is accepted for %p alongside object pointers.
static_assert(Verdict<"%p %p %p", void*, const int*, std::nullptr_t>() == FormatError::kNone);
static_assert(Verdict<"%+ #0x", int>() == FormatError::kNone);
static_assert(Verdict<"%lld", Wide>() == FormatError::kNone);

// And the faults it must name.
static_assert(Verdict<"%d", const char*>() == FormatError::kArgumentKind);
static_assert(Verdict<"%s", int>() == FormatError::kArgumentKind);
// std::string is not a string argument for %s.
static_assert(Verdict<"%s", std::string>() == FormatError::kArgumentKind);
// The length modifier must match exactly: long for %d and int for %ld both fail.
static_assert(Verdict<"%d", long>() == FormatError::kArgumentKind);
static_assert(Verdict<"%ld", int>() == FormatError::kArgumentKind);
static_assert(Verdict<"%d", double>() == FormatError::kArgumentKind);
static_assert(Verdict<"%f", int>() == FormatError::kArgumentKind);
static_assert(Verdict<"%Lf", double>() == FormatError::kArgumentKind);
static_assert(Verdict<"%c", const char*>() == FormatError::kArgumentKind);
static_assert(Verdict<"%p", int>() == FormatError::kArgumentKind);
// A '*' width must be int, so a long there is an argument-kind error.
static_assert(Verdict<"%*d", long, int>() == FormatError::kArgumentKind);
static_assert(Verdict<"%d %d", int>() == FormatError::kTooFewArguments);
// The star's int slot receives the string, so the reported error is the kind mismatch, not the
// missing argument.
static_assert(Verdict<"%.*s", const char*>() == FormatError::kArgumentKind);
static_assert(Verdict<"%d", int, int>() == FormatError::kTooManyArguments);
// Text with no conversions plus an argument counts as too many arguments.
static_assert(Verdict<"text", int>() == FormatError::kTooManyArguments);
static_assert(Verdict<"%ls", const char*>() == FormatError::kBadLength);
static_assert(Verdict<"%Ld", long long>() == FormatError::kBadLength);
static_assert(Verdict<"%hf", double>() == FormatError::kBadLength);
// %n and positional %1$d are rejected as unknown conversions, as is an unknown letter.
static_assert(Verdict<"%n", int*>() == FormatError::kUnknownConversion);
static_assert(Verdict<"%1$d", int>() == FormatError::kUnknownConversion);
static_assert(Verdict<"%y", int>() == FormatError::kUnknownConversion);
// A lone '%' at the end, or a spec cut off after its flags and width, is a trailing percent.
static_assert(Verdict<"50%">() == FormatError::kTrailingPercent);
static_assert(Verdict<"%-5">() == FormatError::kTrailingPercent);

} // namespace

TEST(CpLiteral, YieldsTheCp949BytesOfTheSourceText)
{
    // CP949 of the two syllables: BF CF B7 E1.
    const char* p = "완료"_cp;
    EXPECT_STREQ(p, "\xBF\xCF\xB7\xE1");
    // size() counts CP949 bytes without the terminator: two syllables of two bytes each make 4.
    EXPECT_EQ("완료"_cp.size(), 4u);
    EXPECT_EQ("완료"_cp.view(), "\xBF\xCF\xB7\xE1");
    // Two two-byte syllables plus ':' give strlen 5.
    EXPECT_EQ(std::strlen("금액:"_cp), 5u);
    EXPECT_EQ(std::string("[") + "완료"_cp + "]", "[\xBF\xCF\xB7\xE1]");
    EXPECT_TRUE(std::string("\xBF\xCF\xB7\xE1") == "완료"_cp);
    // Utf8() gives back the source text's UTF-8 bytes, three per syllable here.
    EXPECT_EQ("완료"_cp.Utf8(), std::string_view("\xEC\x99\x84\xEB\xA3\x8C"));
    EXPECT_STREQ("ascii"_cp, "ascii");
}

TEST(CpLiteral, ConvertsOnceAndSharesOneCopyAcrossThreads)
{
    // Eight threads evaluate the same literal at once, each into its own slot.
    std::vector<const char*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = "동시 변환"_cp; });
    for (std::thread& t : threads)
        t.join();
    // A set of size one means every thread got the same pointer, which must also equal a later
    // evaluation.
    std::set<const char*> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(*distinct.begin(), static_cast<const char*>("동시 변환"_cp));
}

TEST(CpLiteral, CheckedFormatPassesCp949AndConvertsArguments)
{
    char out[64];
    // FormatOf takes the _cp literal as a template argument and FormatBytes yields its bytes for
    // snprintf. PassArg passes the _cp argument, so the output is the two-byte syllable followed
    // by "=7".
    const char* format = qx::fmt::FormatBytes<qx::fmt::FormatOf("%s=%d"_cp)>();
    std::snprintf(out, sizeof out, format, qx::fmt::PassArg("값"_cp), 7);
    EXPECT_STREQ(out, "\xB0\xAA=7");
    // A plain ASCII format is passed as it is written.
    EXPECT_STREQ(qx::fmt::FormatBytes<qx::fmt::FormatOf("%d")>(), "%d");
}
