#pragma once
#include <string>

// The host's registry preferences: a key opened on a hive and path, typed values by name.
class UTxPref_Reg {
public:
    enum Hive { CurrentUser, LocalMachine };

    bool OpenKey(Hive hive, const std::wstring& path, bool readOnly = true);
    void Close();
    bool IsOpen() const { return m_open; }

    bool Read(const std::wstring& name, std::wstring& value) const;
    bool Read(const std::wstring& name, int& value) const;
    bool Read(const std::wstring& name, bool& value) const;
    bool Write(const std::wstring& name, const std::wstring& value);
    bool Write(const std::wstring& name, int value);
    bool Write(const std::wstring& name, bool value);

private:
    Hive m_hive = CurrentUser;
    std::wstring m_path;
    bool m_open = false;
    bool m_readOnly = true;
};
