// qxreg: reads and edits the settings store from the command line, as the registry editor does on
// Windows. Used by tests, the demo and operators.
#include "platform/Cp949.h"
#include "platform/Hex.h"
#include "platform/RuntimeDir.h"
#include "platform/SettingsStore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Exit statuses. kExitAbsent is returned only when the store answers Absent; usage errors, store
// failures and a runtime directory problem all give kExitFailure.
constexpr int kExitOk = 0;
constexpr int kExitAbsent = 1;
constexpr int kExitFailure = 2;

constexpr const char* kUsage = R"(usage: qxreg query KEY [NAME]
       qxreg set KEY NAME sz|expand_sz|binary|dword|dword_be VALUE
       qxreg delete KEY [NAME]

The settings store is $QX_REGISTRY, else $XDG_CONFIG_HOME/pexon/registry.db.
KEY is written with "\" (SOFTWARE\PEXON\VELAPOSSECUREDM\INFO); keys and names compare
case-insensitively. set creates the key; delete without NAME deletes the key with its subkeys.

VALUE by type:
  sz, expand_sz    text (UTF-8), stored as CP949 followed by a zero byte
  binary           hex digits, two per byte ("0aff"; "" for no bytes)
  dword, dword_be  0..4294967295, decimal or 0x-prefixed hex (dword_be stored high byte first)

query output, one line each, fields separated by a TAB:
  with NAME:       TYPE VALUE
  without NAME:    NAME TYPE VALUE for each value in creation order, then NAME key for each subkey
  Texts print as UTF-8 up to their first zero byte, control bytes as \xNN; binary prints lower-case
  hex; dword and dword_be print unsigned decimal; another type prints as typeN and its bytes in hex.

Exit status: 0 done, 1 key or value absent, 2 usage error, store failure or a runtime directory
that is not this user's own.
)";

// Prints the optional problem and then the whole usage text to stderr. It always returns
// kExitFailure, so callers can write `return Usage(...)`.
int Usage(const char* problem)
{
    if (problem)
        std::fprintf(stderr, "qxreg: %s\n", problem);
    std::fputs(kUsage, stderr);
    return kExitFailure;
}

int Fail(const std::string& message, int code)
{
    std::fprintf(stderr, "qxreg: %s\n", message.c_str());
    return code;
}

// Links a command-line type word to its REG_ type. The table is searched both ways: Set goes from
// word to type, and TypeName goes from type to word.
struct TypeWord
{
    const char* word;
    DWORD type;
};
constexpr TypeWord kTypes[] = {
    {"sz", REG_SZ},       {"expand_sz", REG_EXPAND_SZ},       {"binary", REG_BINARY},
    {"dword", REG_DWORD}, {"dword_be", REG_DWORD_BIG_ENDIAN},
};

// A type missing from kTypes prints as "type" plus its number; for example, a stored type 11
// prints as "type11".
std::string TypeName(DWORD type)
{
    for (const auto& t : kTypes)
        if (t.type == type)
            return t.word;
    return "type" + std::to_string(type);
}

// Two lower-case digits per byte, high nibble first; for example, bytes 0x0A 0xFF give "0aff". An
// empty input gives an empty string, matching the "" case of the usage text.
std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

// An odd digit count is rejected before anything is parsed. A character that HexDigitValue maps
// below zero rejects the text. "0aff" gives bytes 0x0A and 0xFF, and "" succeeds with no bytes.
bool ParseHex(const std::string& text, std::string& out)
{
    auto nibble = qx::HexDigitValue;
    if (text.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]);
        int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

// strtoull would itself skip leading blanks and accept a sign (wrapping "-1" to a huge value), so
// those first characters are refused here. Base 16 is used only for a "0x" prefix, which strtoull
// in base 16 accepts. "0x10" gives 16; "4294967296" is over the limit; "12a" fails because end
// stops at 'a'; "0X10" is read in base 10 and fails at 'X'.
bool ParseNumber(const std::string& text, DWORD& out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, text.rfind("0x", 0) == 0 ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    out = static_cast<DWORD>(v);
    return true;
}

// Cuts at the first zero byte before converting, then writes bytes below 0x20 and DEL as \xNN. A
// TAB inside a value thus becomes "\x09" and cannot split the TAB-separated output. esc has room
// for the four characters and the terminator.
std::string Printable(const std::string& cp949)
{
    std::string text = qx::Cp949ToUtf8(cp949.substr(0, cp949.find('\0')));
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Dwords are put together from the first four bytes, and a missing byte counts as zero. REG_DWORD
// puts byte i at bit 8*i; dword_be puts byte 0 highest. For example, bytes 01 00 00 00 print 1 as
// dword and 16777216 as dword_be.
std::string FormatValue(const qx::RegValue& v)
{
    std::string out = TypeName(v.type) + '\t';
    DWORD n = 0;
    switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return out + Printable(v.data);
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
        for (size_t i = 0; i < 4; ++i) {
            DWORD byte = i < v.data.size() ? static_cast<unsigned char>(v.data[i]) : 0;
            n |= byte << (v.type == REG_DWORD ? 8 * i : 8 * (3 - i));
        }
        return out + std::to_string(n);
    default:
        return out + Hex(v.data);
    }
}

// Writes by length rather than as a C string, so a zero byte inside a converted name does not cut
// the line.
void PrintLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// With a NAME, one value is read. Without one, the values are enumerated and then the subkeys, but
// the subkeys only when the values were read. Nothing prints until both have succeeded, so a
// failure leaves no partial listing.
int Query(qx::SettingsStore& store, const std::string& key, const std::string* name)
{
    if (name) {
        qx::RegValue v;
        switch (store.QueryValue(key, *name, v)) {
        case qx::StoreStatus::Ok:
            PrintLine(FormatValue(v));
            return kExitOk;
        case qx::StoreStatus::Absent:
            return Fail("no such key or value", kExitAbsent);
        case qx::StoreStatus::Failed:
            break;
        }
        return Fail("cannot read the value (malformed key?)", kExitFailure);
    }
    std::vector<qx::RegNamedValue> values;
    std::vector<std::string> subkeys;
    qx::StoreStatus st = store.EnumValues(key, values);
    if (st == qx::StoreStatus::Ok)
        st = store.EnumSubkeys(key, subkeys);
    if (st == qx::StoreStatus::Absent)
        return Fail("no such key", kExitAbsent);
    if (st != qx::StoreStatus::Ok)
        return Fail("cannot read the key (malformed key?)", kExitFailure);
    for (const auto& v : values)
        PrintLine(qx::Cp949ToUtf8(v.name) + '\t' + FormatValue(v.value));
    for (const auto& k : subkeys)
        PrintLine(qx::Cp949ToUtf8(k) + "\tkey");
    return kExitOk;
}

// The type word must match a table word exactly, so the match is case-sensitive. Texts get a zero
// byte appended after the conversion to CP949. Numbers become four bytes: 0x01020304 is stored as
// 04 03 02 01 for dword and as 01 02 03 04 for dword_be.
int Set(qx::SettingsStore& store, const std::string& key, const std::string& name, const std::string& word,
        const std::string& text)
{
    const TypeWord* type = nullptr;
    for (const auto& t : kTypes)
        if (word == t.word)
            type = &t;
    if (!type)
        return Usage("unknown type");
    qx::RegValue v{type->type, {}};
    DWORD n = 0;
    switch (type->type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        v.data = qx::Utf8ToCp949(text) + '\0';
        break;
    case REG_BINARY:
        if (!ParseHex(text, v.data))
            return Usage("binary VALUE must be hex digits, two per byte");
        break;
    default:
        if (!ParseNumber(text, n))
            return Usage("dword VALUE must be a number from 0 to 4294967295");
        for (int i = 0; i < 4; ++i)
            v.data += static_cast<char>((n >> (type->type == REG_DWORD ? 8 * i : 8 * (3 - i))) & 0xFF);
        break;
    }
    if (store.SetValue(key, name, v) != qx::StoreStatus::Ok)
        return Fail("cannot write the value (malformed key?)", kExitFailure);
    return kExitOk;
}

// A null name deletes the key itself, and the store's answer decides between exit 1 and exit 2.
int Delete(qx::SettingsStore& store, const std::string& key, const std::string* name)
{
    qx::StoreStatus st = name ? store.DeleteValue(key, *name) : store.DeleteKey(key);
    if (st == qx::StoreStatus::Absent)
        return Fail(name ? "no such key or value" : "no such key", kExitAbsent);
    if (st != qx::StoreStatus::Ok)
        return Fail("cannot delete (malformed key, or the root key?)", kExitFailure);
    return kExitOk;
}

// The argument count is judged first, but help is checked before that count is used, so "-h extra"
// still prints help. The store is opened only after the arguments and the runtime directory pass,
// so usage errors never touch it.
int Run(const std::vector<std::string>& args)
{
    if (args.empty())
        return Usage(nullptr);
    const std::string& command = args[0];
    size_t n = args.size();
    bool known = (command == "query" && (n == 2 || n == 3)) || (command == "set" && n == 5) ||
                 (command == "delete" && (n == 2 || n == 3));
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (!known)
        return Usage("bad command or argument count");

    // The store does not live there, but the programs it configures refuse to run in such a
    // folder: say so here as well.
    if (const std::string problem = qx::RuntimeDirProblem(); !problem.empty())
        return Fail(problem, kExitFailure);
    // The process-wide store; main closes it after Run on every path.
    qx::SettingsStore& store = qx::SettingsStore::Process();
    if (!store.Open())
        return Fail("cannot open the settings store " + store.Path(), kExitFailure);
    // Names are CP949 inside the store; the command line is UTF-8.
    std::string key = qx::Utf8ToCp949(args[1]);
    std::string name = n >= 3 ? qx::Utf8ToCp949(args[2]) : std::string();
    // A null pointer means no NAME was given. For set, n is always 5, so name is always present
    // there.
    const std::string* namePtr = n >= 3 ? &name : nullptr;
    if (command == "query")
        return Query(store, key, namePtr);
    if (command == "set")
        return Set(store, key, name, args[3], args[4]);
    return Delete(store, key, namePtr);
}

} // namespace

// Close runs after every outcome of Run, including failures.
int main(int argc, char** argv)
{
    int code = Run(std::vector<std::string>(argv + 1, argv + argc));
    qx::SettingsStore::Process().Close();
    return code;
}
