#pragma once
// Stand-in for the host's GUID value: 16 bytes, text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <array>
#include <cstdint>
#include <string>

class UTxGUID {
public:
    UTxGUID() = default;
    // Parses the text form, braces optional; false (and the null GUID) for anything else.
    bool SetFromName(const std::wstring& text);
    std::wstring GetName() const;
    bool IsNull() const;
    // A GUID derived from this one and the text: equal inputs, equal results.
    UTxGUID HashWith(const std::wstring& text) const;
    // Negative, zero or positive, bytewise.
    int Compare(const UTxGUID& other) const;
    void Randomize();
    bool operator==(const UTxGUID& other) const { return m_bytes == other.m_bytes; }
    bool operator!=(const UTxGUID& other) const { return m_bytes != other.m_bytes; }
    const std::array<std::uint8_t, 16>& Bytes() const { return m_bytes; }

private:
    std::array<std::uint8_t, 16> m_bytes{};
};
