/*
 * Reads texture options out of a file name: the stem is split at underscores, A to Z are lowered,
 * and a trigger counts only as a whole part. So maps/Brick_CK_P2.png gives brick, ck and p2, a
 * chroma key and projection 2.
 */
#include "host/GRxStyles.h"

#include <string>
#include <vector>

namespace {
// The parts of a file name's stem between underscores, lower case.
std::vector<std::wstring> NameParts(const wchar_t* path)
{
    std::vector<std::wstring> parts;
    if (!path)
        return parts;
    std::wstring name = path;
    if (const auto slash = name.find_last_of(L"/\\"); slash != std::wstring::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos)
        name.erase(dot);
    std::wstring part;
    // The added underscore flushes the last part; empty parts from doubled underscores are
    // dropped.
    for (wchar_t c : name + L'_') {
        if (c == L'_') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        }
    }
    return parts;
}

bool HasPart(const wchar_t* path, const wchar_t* wanted)
{
    for (const std::wstring& part : NameParts(path))
        if (part == wanted)
            return true;
    return false;
}
} // namespace

bool GRxTextureStyle::HasChromaKey(const wchar_t* path) { return HasPart(path, L"ck"); }

int GRxTextureStyle::HasMSTrigger(const wchar_t* path)
{
    // The lowest number wins when a name holds several, and 0 means none.
    for (int projection = 1; projection <= 3; ++projection)
        if (HasPart(path, (L"p" + std::to_wstring(projection)).c_str()))
            return projection;
    return 0;
}

bool GRxTextureStyle::HasEnvironmentTrigger(const wchar_t* path) { return HasPart(path, L"env"); }
