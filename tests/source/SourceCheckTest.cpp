// Byte strings hold CP949, but the sources are UTF-8: a narrow literal with non-ASCII text and no
// `_cp` suffix would carry UTF-8 bytes into records and telegrams. This scan finds such literals.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One reported literal: the line it starts on and at most its first 60 characters.
struct Finding
{
    int line;
    std::string literal;
};

bool IsIdentChar(char c)
{
    // Only ASCII letters, digits and the underscore count, so a byte of a multibyte character ends
    // an identifier.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool HasNonAscii(const std::string& s)
{
    // The cast is needed because plain char may be signed, which would make every byte of 0x80 or
    // above negative.
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

// The identifier characters right before `pos` (a literal's encoding prefix, if any).
std::string PrefixBefore(const std::string& src, size_t pos)
{
    // Walks back over identifier characters: for u8 followed by a quote this gives "u8", and for
    // an opening parenthesis followed by a quote it gives an empty prefix.
    size_t b = pos;
    while (b > 0 && IsIdentChar(src[b - 1]))
        --b;
    return src.substr(b, pos - b);
}

// Whether the literal at `pos` is the argument of QStringLiteral (which makes it UTF-16).
bool InsideQStringLiteral(const std::string& src, size_t pos)
{
    // Spaces and tabs are skipped on both sides of the parenthesis, but a newline is not, so a
    // macro call split across lines is not recognised.
    size_t b = pos;
    while (b > 0 && (src[b - 1] == ' ' || src[b - 1] == '\t'))
        --b;
    if (b == 0 || src[b - 1] != '(')
        return false;
    --b;
    while (b > 0 && (src[b - 1] == ' ' || src[b - 1] == '\t'))
        --b;
    static const std::string kName = "QStringLiteral";
    // The character before the name must not belong to an identifier, so a longer name ending in
    // QStringLiteral does not count; b equal to the name's length means the name starts at offset
    // zero.
    return b >= kName.size() && src.compare(b - kName.size(), kName.size(), kName) == 0 &&
           (b == kName.size() || !IsIdentChar(src[b - kName.size() - 1]));
}

// Narrow string and character literals holding non-ASCII bytes without the `_cp` suffix.
// Comments, raw strings, digit separators and encoding prefixes (u8 u U L) are understood.
std::vector<Finding> FindBareLiterals(const std::string& src)
{
    std::vector<Finding> found;
    int line = 1;
    size_t i = 0;
    const size_t n = src.size();
    // Advances the line count over newlines skipped in bulk, such as those inside block comments
    // and raw strings, and never reads past the end.
    auto countLines = [&](size_t from, size_t to) {
        for (size_t k = from; k < to && k < n; ++k)
            line += src[k] == '\n';
    };
    while (i < n) {
        char c = src[i];
        // Line comments stop at the newline without consuming it, so their line is still counted
        // here.
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            while (i < n && src[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            // An unterminated block comment swallows the rest of the source.
            size_t end = src.find("*/", i + 2);
            end = end == std::string::npos ? n : end + 2;
            countLines(i, end);
            i = end;
        } else if (c >= '0' && c <= '9' && (i == 0 || !IsIdentChar(src[i - 1]))) {
            // A number: its ' are digit separators, not character literals.
            while (i < n && (IsIdentChar(src[i]) || src[i] == '.' || src[i] == '\'' ||
                             ((src[i] == '+' || src[i] == '-') &&
                              (src[i - 1] == 'e' || src[i - 1] == 'E' || src[i - 1] == 'p' || src[i - 1] == 'P'))))
                ++i;
        } else if (IsIdentChar(c)) {
            // The whole identifier is consumed first, so an encoding prefix such as L or u8
            // reaches the quote branch below as the prefix of its literal.
            while (i < n && IsIdentChar(src[i]))
                ++i;
            // A raw string: the identifier ends in R and a quote follows.
            if (i < n && src[i] == '"' && src[i - 1] == 'R') {
                // The identifier ends in R; removing it leaves the encoding prefix, so R gives an
                // empty prefix and u8R gives "u8".
                std::string prefix = PrefixBefore(src, i);
                prefix.pop_back();
                size_t open = src.find('(', i + 1);
                // With no opening parenthesis after the quote the scan stops and returns what it
                // has found so far; this is how the identifierEndingInR row ends with no findings.
                if (open == std::string::npos)
                    return found;
                // The closing sequence repeats the delimiter, e.g. )x" for R"x(, so a )" inside
                // the body does not end the literal.
                std::string close = ")" + src.substr(i + 1, open - i - 1) + "\"";
                size_t end = src.find(close, open + 1);
                // An unterminated raw string runs to the end of the source.
                end = end == std::string::npos ? n : end + close.size();
                std::string body = src.substr(open + 1, end - open - 1);
                size_t s = end;
                while (s < n && IsIdentChar(src[s]))
                    ++s;
                const std::string suffix = src.substr(end, s - end);
                // The line is taken before counting the body's newlines, so a finding names the
                // line where the literal starts.
                const int at = line;
                countLines(i, end);
                // A raw string with any encoding prefix is skipped whatever it holds.
                if (prefix.empty() && suffix != "_cp" && HasNonAscii(body))
                    found.push_back({at, src.substr(i, std::min<size_t>(end - i, 60))});
                // Resumes after the suffix, so the suffix's letters are not scanned again as an
                // identifier.
                i = s;
            }
        } else if (c == '"' || c == '\'') {
            // This prefix was already consumed by the identifier branch; it is looked up again
            // here only to decide whether the literal is narrow.
            const std::string prefix = PrefixBefore(src, i);
            // QStringLiteral is looked for before the prefix, and only for string literals, not
            // character literals.
            const bool qstring = c == '"' && InsideQStringLiteral(src, i - prefix.size());
            size_t j = i + 1;
            // Stops at the matching quote or at a newline; a backslash skips the next character,
            // so an escaped quote does not end the literal, and escapes like \xEA stay ASCII text
            // that is not reported.
            while (j < n && src[j] != c && src[j] != '\n') {
                if (src[j] == '\\' && j + 1 < n)
                    ++j;
                ++j;
            }
            const std::string body = src.substr(i + 1, j - i - 1);
            // For an unterminated literal, end stays on the newline, so the main loop still counts
            // that line.
            size_t end = j < n ? j + 1 : j;
            size_t s = end;
            while (s < n && IsIdentChar(src[s]))
                ++s;
            const std::string suffix = src.substr(end, s - end);
            if (prefix.empty() && !qstring && suffix != "_cp" && HasNonAscii(body))
                found.push_back({line, src.substr(i, std::min<size_t>(end - i, 60))});
            // Everything up to the end of the suffix has been examined, so the scan resumes there.
            i = s;
        } else {
            ++i;
        }
    }
    return found;
}

std::string ReadFile(const fs::path& path)
{
    // Binary mode keeps the bytes exactly as stored.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(SourceCheck, LexerRules)
{
    // Non-ASCII text is written here as escapes, so this file stays ASCII itself.
    const std::string han = "\xED\x95\x9C"; // U+D55C in UTF-8
    struct Row
    {
        const char* name;
        std::string code;
        int findings;
    };
    // The rows show the scanner's tricky cases: a // inside a string is not a comment, the '"'
    // character literal does not open a string, digit separators in 1'000'000 are not character
    // literals, and every macro other than QStringLiteral is reported.
    const Row rows[] = {
        {"bareNarrow", "f(\"" + han + "\");", 1},
        {"cpSuffix", "f(\"" + han + "\"_cp);", 0},
        {"u8", "f(u8\"" + han + "\");", 0},
        {"u16", "f(u\"" + han + "\");", 0},
        {"u32", "f(U\"" + han + "\");", 0},
        {"wide", "f(L\"" + han + "\");", 0},
        {"qStringLiteral", "f(QStringLiteral(\"" + han + "\"));", 0},
        {"qStringLiteralSpaced", "f(QStringLiteral ( \"" + han + "\"));", 0},
        {"otherMacro", "f(QLatin1String(\"" + han + "\"));", 1},
        {"lineComment", "// \"" + han + "\"\nint x;", 0},
        {"blockComment", "/* \"" + han + "\" */ int x;", 0},
        {"commentInsideString", "f(\"//\" \"" + han + "\");", 1},
        {"escapedQuote", "f(\"a\\\"b" + han + "\");", 1},
        {"asciiEscapes", "f(\"\\xEA\\xB0\\x80\");", 0},
        {"narrowChar", "char c = '" + han + "';", 1},
        {"wideChar", "auto c = L'" + han + "';", 0},
        {"quoteChar", "char q = '\"'; f(\"" + han + "\");", 1},
        {"digitSeparator", "int x = 1'000'000; f(\"" + han + "\"_cp);", 0},
        {"rawNarrow", "f(R\"x(" + han + ")\")x\");", 1},
        {"rawCp", "f(R\"(" + han + ")\"_cp);", 0},
        {"rawU8", "f(u8R\"(" + han + ")\");", 0},
        {"rawHidesQuotes", "f(R\"(\"//\")\"); f(\"" + han + "\");", 1},
        {"identifierEndingInR", "int bR = 1; f(bR\"\");", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(static_cast<int>(FindBareLiterals(row.code).size()), row.findings);
    }
    const std::vector<Finding> lines = FindBareLiterals("int a;\n/*\n*/\nf(\"" + han + "\");\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].line, 4);
}

TEST(SourceCheck, NoBareNonAsciiNarrowLiteralsInTheSources)
{
    const fs::path root = QX_SOURCE_ROOT;
    // Folders missing under the root are skipped.
    const char* const kFolders[] = {"platform", "shared", "relay", "support", "tools", "tests", "bench"};
    const char* const kExtensions[] = {".cpp", ".h", ".hpp", ".cc", ".cxx", ".inc"};
    int scanned = 0;
    std::string report;
    for (const char* folder : kFolders) {
        std::error_code ec;
        if (!fs::is_directory(root / folder, ec))
            continue;
        // The error_code overloads keep unreadable entries from throwing; any error ends the scan
        // of that folder.
        for (auto it = fs::recursive_directory_iterator(root / folder, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (ec)
                break;
            if (!it->is_regular_file(ec))
                continue;
            const std::string ext = it->path().extension().string();
            bool source = false;
            // Matching is exact and case-sensitive, so e.g. ".CPP" files are not scanned.
            for (const char* e : kExtensions)
                source = source || ext == e;
            if (!source)
                continue;
            ++scanned;
            for (const Finding& f : FindBareLiterals(ReadFile(it->path())))
                report +=
                    fs::relative(it->path(), root).string() + ":" + std::to_string(f.line) + ": " + f.literal + "\n";
        }
    }
    // Guards against a wrong root, which would scan nothing and pass with an empty report.
    EXPECT_GT(scanned, 0) << "no sources under " << root;
    EXPECT_TRUE(report.empty()) << "narrow literals with non-ASCII text need the _cp suffix:\n" << report;
}
