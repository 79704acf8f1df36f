// What the QR payment job tests share: records built from tables of named fields at their
// offsets, and the approval-server simulator's scripted answers and received codes.
#pragma once

#include "JobTestSupport.h"
#include "tools/sim/ApprovalServerSim.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qrtest {

// A field's default content: its name, then digits, to its width, so a field copied to the wrong
// place shows.
inline std::string Pattern(const std::string& name, size_t width)
{
    std::string s = name + ":";
    for (size_t i = 0; s.size() < width; ++i)
        s += static_cast<char>('0' + i % 10);
    return s.substr(0, width);
}

struct Field
{
    const char* name;
    int offset;
    int width;
};
using Layout = std::vector<Field>;
using Values = std::map<std::string, std::string>;

// A record from its layout: each field's value blank-padded and cut to its width, else its pattern.
// `origin` is the offset of the layout's first field when it describes a later part of a record.
inline std::string Build(const Layout& layout, const Values& values, int origin = 0)
{
    std::string r;
    for (const Field& f : layout) {
        EXPECT_EQ(origin + static_cast<int>(r.size()), f.offset) << f.name; // the table itself is contiguous
        const auto it = values.find(f.name);
        r += it != values.end() ? jobtest::Pad(it->second, static_cast<size_t>(f.width)) : Pattern(f.name, f.width);
    }
    return r;
}

inline qx::sim::FepScript Body(const std::string& body, qx::sim::FepFault fault = qx::sim::FepFault::None)
{
    qx::sim::FepScript s;
    s.body = body;
    s.fault = fault;
    return s;
}

inline qx::sim::FepScript Lost()
{
    return Body({}, qx::sim::FepFault::Silence);
}

inline std::vector<std::string> Codes(const std::vector<qx::sim::FepReceived>& received)
{
    std::vector<std::string> codes;
    for (const auto& r : received)
        codes.push_back(r.code);
    return codes;
}

inline std::vector<std::string> Repeat(const std::string& code, int n)
{
    return std::vector<std::string>(static_cast<size_t>(n), code);
}

inline std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace qrtest
