// Feeds arbitrary bytes to the JSON converter: as a request body on both paths (size call, then the
// conversion on the parsed body) and as an answer text on both paths and an unknown one. Sizes and
// lengths must agree with each other.
#include "relay/core/JsonText.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Request(std::string_view body, const char* path)
{
    CJsonText json;
    Json::Value params;
    const int size = json.JsonToText(body, nullptr, path, params, 1);
    if (size < 0)
        std::abort();
    // only a card-data check leaves an error code, and it refuses the request
    if (json.m_nErrCode != 0 && (json.m_nErrCode != 8202 || json.m_strErrMsg.empty() || size != 0))
        std::abort();
    if (size == 0)
        return;
    std::string telegram;
    const int length = json.JsonToText(body, &telegram, path, params, 0);
    if (length != 0 && (length != size || telegram.size() != static_cast<std::size_t>(length)))
        std::abort();
}

void Answer(std::string_view answer, const char* path, std::string_view request)
{
    CJsonText json;
    const int bound = json.TextToJson(answer, nullptr, path, request);
    std::string out;
    const int length = json.TextToJson(answer, &out, path, request);
    if ((bound == 0) != (length == 0) || out.size() != static_cast<std::size_t>(length))
        std::abort();
    if (length > 0 && (length + 1 > bound || out.front() != '{' || out.back() != '}'))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    // an exact-size copy, so a read past the input is caught
    const std::vector<char> bytes(data, data + size);
    const std::string_view view(bytes.data(), bytes.size());
    Request(view, kHttpPathAuth);
    Request(view, kHttpPathAbil);
    // the bytes after the status character double as the request, so "SKC..." reaches a layout
    const std::string_view request = view.empty() ? view : view.substr(1);
    Answer(view, kHttpPathAuth, request);
    Answer(view, kHttpPathAbil, request);
    Answer(view, "/VelaBroker", request);
    return 0;
}
