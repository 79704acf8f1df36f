/*
 * Checks a key exchange answer: the ok test must match a "0000" reply code, a refused answer must
 * leave an error record, and a good one must fill exactly the IPEK or signing block width.
 */
#include "relay/devices/KeyExchange.h"
#include "tests/fuzz/jobanswer/JobAnswerParts.h"

namespace jobanswer {

void KeyAnswer(const uint8_t* data, int size, bool ipek)
{
    // the job's receive buffer: zero behind the answer, as the exchange leaves it
    Received r(data, size, '\0');
    const bool ok = IsKeyAnswerOk(r.Data());
    if (ok != Is(r.Data(), size, kKxAnsReply, "0000"))
        Fail();
    if (!ok) {
        char err[70] = {};
        SetKeyAnswerError(r.Data(), err);
        CheckRecord(err);
        return;
    }
    const int width = ipek ? kKeyIpekBlockLen : kKeySignBlockLen;
    // Sixteen '#' guard bytes past the width show any write beyond the block.
    std::vector<char> block(static_cast<size_t>(width) + 16, '#');
    const int n = ipek ? SetKeyIpekBlock(r.Data(), block.data()) : SetKeySignBlock(r.Data(), block.data());
    if (n != width)
        Fail();
    for (size_t i = static_cast<size_t>(width); i < block.size(); ++i)
        if (block[i] != '#')
            Fail();
}

} // namespace jobanswer
