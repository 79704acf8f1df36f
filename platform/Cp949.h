// CP949 text: every byte string of the program holds CP949 (the Korean code page, with the UHC
// extension). Conversion happens only at the edges: UTF-8 (source literals, HTTP bodies, terminals)
// and QString (display). Stands in for MultiByteToWideChar/WideCharToMultiByte with code page 949.
#pragma once

#include <string>
#include <string_view>

class QString;

namespace qx {

// UTF-8 to CP949. Invalid UTF-8 and characters CP949 cannot hold become '?'.
std::string Utf8ToCp949(std::string_view utf8);

// CP949 to UTF-8. Invalid or cut sequences (a lead byte at the end) become U+FFFD.
std::string Cp949ToUtf8(std::string_view cp949);

// CP949 to QString for display, through Qt's "windows-949" decoder; a cut trailing lead byte or an
// invalid sequence is substituted, never dropped silently.
QString Cp949ToQString(std::string_view cp949);

// QString to CP949; what CP949 cannot hold becomes '?'.
std::string QStringToCp949(const QString& text);

} // namespace qx
