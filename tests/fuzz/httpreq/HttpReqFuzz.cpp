// Feeds arbitrary requests to the front end's request check: the first byte picks the path (the
// two served ones, a sub-path, one with a query), the rest is the body. A request is either taken
// with a telegram that fits the command block and TIMEOUT minutes, or refused with a code and text
// and no telegram.
#include "relay/core/CommandBlock.h"
#include "relay/core/HttpServerApp.h"
#include "relay/core/JsonText.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    static const char* const kPaths[] = {kHttpPathAuth, kHttpPathAbil, "/VelaBroker/Auth/x", "/VelaBroker/Abil?a=1"};
    const char* path = kPaths[data[0] % 4];
    // an exact-size copy, so a read past the input is caught
    const std::vector<char> bytes(data + 1, data + size);
    const std::string_view body(bytes.data(), bytes.size());

    Json::Value params;
    const HttpRequestCheck check = CHttpServerApp::CheckRequest(path, body, params);
    if (check.code == 0) {
        if (check.telegram.empty() || check.telegram.size() > static_cast<std::size_t>(kCommandDataSize) ||
            check.minutes < 0 || check.minutes > 99 || !check.text.empty() || !params.isObject())
            std::abort();
        // only the two served paths take a request
        if (std::string_view(path) != kHttpPathAuth && std::string_view(path) != kHttpPathAbil)
            std::abort();
    } else {
        if ((check.code != CHttpServerApp::kFormatCode && check.code != 8202) || check.text.empty() ||
            !check.telegram.empty())
            std::abort();
    }
    return 0;
}
