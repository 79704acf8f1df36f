// What the approval server's built answers share: the request's head echoed, the reply code and
// its message, the CR at the end, and left-justified fields at fixed places in between.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace qx::sim {

// A field of a telegram: where it begins and how wide it is.
struct AnswerField
{
    size_t at;
    size_t width;
};

// Left-justified, blank-padded, cut to the field.
inline void Put(std::string& body, AnswerField f, std::string_view text)
{
    std::string value(text.substr(0, std::min(text.size(), f.width)));
    value.resize(f.width, ' ');
    body.replace(f.at, f.width, value);
}

// The request's bytes of a field (at its own offset), blanks where the request is shorter.
inline std::string RequestField(const std::string& request, AnswerField f)
{
    std::string value = f.at < request.size() ? request.substr(f.at, f.width) : std::string();
    value.resize(f.width, ' ');
    return value;
}

// Head of every built answer, blank up to `size` with a CR as its last byte: the request's code,
// TID and unique number, reply 0000 at 96 and the message at 100.
inline std::string AnswerHead(const std::string& request, size_t size, std::string_view message)
{
    constexpr size_t kEchoSize = 4 + 10 + 12;
    std::string body = request.substr(0, std::min(kEchoSize, request.size()));
    body.resize(size - 1, ' ');
    body += '\r';
    Put(body, {96, 4}, "0000");
    Put(body, {100, 36}, message);
    return body;
}

// Six receipt lines of 28 characters from `at`: "WHAT PRINT LINE 1" to 6.
inline void PutPrintLines(std::string& body, size_t at, std::string_view what)
{
    for (size_t i = 0; i < 6; ++i)
        Put(body, {at + 28 * i, 28}, std::string(what) + " PRINT LINE " + std::to_string(i + 1));
}

} // namespace qx::sim
