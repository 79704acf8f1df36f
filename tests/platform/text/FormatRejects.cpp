// Compiled with -fsyntax-only and -DQX_CASE=<n> by the CpLiteral.Rejects* tests: case 0 must
// compile, every other case must fail the build through the format check.
#include "relay/core/CommonFn.h"
#include "relay/core/Log.h"

#include <string>

void Probe()
{
    [[maybe_unused]] char field[16];
    [[maybe_unused]] std::string text = "x";
#if QX_CASE == 0
    QXLOG('I', "Probe::Good", "%s %d %ld %5.2f", "a", 1, 2L, 3.0);
    QXLOG('I', "Probe::Good", "\xEA\xB0\x92 %s"_cp, "x"_cp);
    QXLOG('N', "Probe::Good", "no arguments");
    QXFIELD(field, sizeof field, "%-4.4s%04d", "ab", 7);
    WriteLog('I', __FILE__, "Probe::Good", __LINE__, "%d", 1);
#elif QX_CASE == 1
    QXLOG('I', "Probe::IntForString", "%s", 5);
#elif QX_CASE == 2
    QXLOG('I', "Probe::StdString", "%s", text);
#elif QX_CASE == 3
    QXLOG('I', "Probe::TooFew", "%d %d", 1);
#elif QX_CASE == 4
    QXLOG('I', "Probe::TooMany", "%d", 1, 2);
#elif QX_CASE == 5
    QXLOG('I', "Probe::LongForInt", "%d", 5L);
#elif QX_CASE == 6
    QXLOG('I', "Probe::CpFormat", "\xEA\xB0\x92 %d"_cp, "x");
#elif QX_CASE == 7
    QXFIELD(field, sizeof field, "%-4.4s"_cp, 12);
#elif QX_CASE == 8
    QXLOG('I', "Probe::Unknown", "%y", 1);
#elif QX_CASE == 9
    QXFIELD(field, sizeof field, "%*d", 5L, 1);
#endif
}
