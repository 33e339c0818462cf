/*
 * Holds a 16-byte identifier that can be parsed from text, printed, hashed, compared and
 * randomized. Bytes are kept in the order their digits appear in the text, with no swapping of
 * fields, so parsing and printing mirror each other.
 */
#include "host/UTxGUID.h"

#include <cstring>
#include <cwctype>
#include <random>

bool UTxGUID::SetFromName(const std::wstring& text)
{
    // Cleared before any check, so text that fails to parse leaves the null identifier, not the
    // previous value.
    m_bytes.fill(0);
    std::wstring body = text;
    if (body.size() == 38 && body.front() == L'{' && body.back() == L'}')
        body = body.substr(1, 36);
    if (body.size() != 36)
        return false;
    // Digits gather in a local array, so a bad character halfway through cannot leave a partial
    // value in m_bytes.
    std::array<std::uint8_t, 16> bytes{};
    int nibble = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const wchar_t c = body[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != L'-')
                return false;
            continue;
        }
        if (!std::iswxdigit(static_cast<wint_t>(c)))
            return false;
        const int value = c <= L'9' ? c - L'0' : (std::towlower(static_cast<wint_t>(c)) - L'a' + 10);
        // The even digit fills the high half and the odd one the low half: "3F" gives 0x30, then
        // 0x30 | 0x0F = 0x3F.
        bytes[static_cast<std::size_t>(nibble / 2)] |= static_cast<std::uint8_t>(nibble % 2 ? value : value << 4);
        ++nibble;
    }
    m_bytes = bytes;
    return true;
}

std::wstring UTxGUID::GetName() const
{
    static const wchar_t* const digits = L"0123456789ABCDEF";
    std::wstring text = L"{";
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += L'-';
        text += digits[m_bytes[i] >> 4];
        text += digits[m_bytes[i] & 15];
    }
    return text + L"}";
}

bool UTxGUID::IsNull() const
{
    for (std::uint8_t b : m_bytes)
        if (b)
            return false;
    return true;
}

// Deterministic: the same bytes and text give the same result within a build. The 16 bytes go in
// first, so the starting identifier acts as a namespace for the text. The lanes differ in both
// start value and mixed unit, and unsigned multiplication wraps by design.
UTxGUID UTxGUID::HashWith(const std::wstring& text) const
{
    // Two 64-bit FNV-1a lanes over the bytes and the text's code units.
    std::uint64_t lanes[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    auto mix = [&](std::uint32_t unit) {
        for (int lane = 0; lane < 2; ++lane) {
            lanes[lane] ^= unit + static_cast<std::uint32_t>(lane);
            lanes[lane] *= 0x100000001b3ull;
        }
    };
    for (std::uint8_t b : m_bytes)
        mix(b);
    for (wchar_t c : text)
        mix(static_cast<std::uint32_t>(c));
    UTxGUID result;
    std::memcpy(result.m_bytes.data(), lanes, sizeof lanes);
    return result;
}

// Only the sign matters. Comparing unsigned bytes from the front gives the same order as comparing
// the GetName texts.
int UTxGUID::Compare(const UTxGUID& other) const { return std::memcmp(m_bytes.data(), other.m_bytes.data(), 16); }

void UTxGUID::Randomize()
{
    // Each thread seeds its own engine on first use, so no lock is needed.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    for (std::size_t i = 0; i < 16; i += 8) {
        const std::uint64_t value = engine();
        std::memcpy(m_bytes.data() + i, &value, 8);
    }
}
