// The JSON geometry files the host hands the factory: the input is the file. Whatever it
// holds, a load either appends whole, finite geometry with at least one point and one
// coordinate pair, or answers false and leaves the vectors as they were; what it accepts is
// saved again and must read back the same.
#include "FuzzInput.h"

#include "Factory/DMfactory.h"

#include "host/GRxGeometryTypes.h"
#include "win/Windows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool Finite(const std::vector<GRxPoint3f>& positions, const std::vector<GRxTexCoord2>& uvs)
{
    for (const auto& p : positions)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return false;
    for (const auto& uv : uvs)
        if (!std::isfinite(uv.u) || !std::isfinite(uv.v))
            return false;
    return true;
}

bool Same(const std::vector<GRxPoint3f>& a, const std::vector<GRxPoint3f>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& p, const auto& q) { return p.x == q.x && p.y == q.y && p.z == q.z; });
}
bool Same(const std::vector<GRxTexCoord2>& a, const std::vector<GRxTexCoord2>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& p, const auto& q) { return p.u == q.u && p.v == q.v; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    GRxDMFactory* factory = Fuzz::StartedFactory();
    if (!factory)
        std::abort();
    const auto input = Fuzz::ScratchFolder() / "input.json";
    Fuzz::WriteFile(input, std::string(reinterpret_cast<const char*>(data), size));
    const std::wstring path = Win::FromUtf8(input.string());

    // A sentinel entry in each vector shows whether a refused load touched them.
    std::vector<GRxPoint3f> positions = {{7, 7, 7}};
    std::vector<GRxTexCoord2> uvs = {{7, 7}};
    const bool loaded = factory->LoadJSonGeometry(path, positions, uvs);
    if (!loaded) {
        if (positions.size() != 1 || uvs.size() != 1)
            std::abort();
        return 0;
    }
    positions.erase(positions.begin());
    uvs.erase(uvs.begin());
    if (positions.empty() || uvs.empty() || !Finite(positions, uvs))
        std::abort();

    const std::wstring copy = Win::FromUtf8((Fuzz::ScratchFolder() / "copy.json").string());
    if (!factory->SaveJSonGeometry(copy, positions, uvs))
        std::abort();
    std::vector<GRxPoint3f> again;
    std::vector<GRxTexCoord2> againUVs;
    if (!factory->LoadJSonGeometry(copy, again, againUVs) || !Same(again, positions) || !Same(againUVs, uvs))
        std::abort();
    return 0;
}
