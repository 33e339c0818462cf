/*
 * Keeps a process-wide list of text commands, which enter it on construction and leave it on
 * destruction, and runs one by the first word of a line. The rest of the line is split at white
 * space into flags and parameters.
 */
#include "host/UTxTextCommand.h"

#include <algorithm>
#include <mutex>
#include <sstream>

namespace {
std::mutex gLock;
std::vector<UTxTextCommand*>& Commands()
{
    static std::vector<UTxTextCommand*> commands;
    return commands;
}
} // namespace

UTxTextCommandParameters::UTxTextCommandParameters(const std::wstring& line)
{
    std::wistringstream words(line);
    for (std::wstring word; words >> word;) {
        // "/on" is a flag; "/opt/x.so" is an absolute path.
        if (word.size() > 1 && word[0] == L'/' && word.find_first_of(L"/\\", 1) == std::wstring::npos)
            m_flags.push_back(word.substr(1));
        else
            m_parameters.push_back(word);
    }
}

bool UTxTextCommandParameters::HasFlag(const std::wstring& flag) const
{
    // Flags are stored without their slash and matched case-sensitively: "/on" is found as "on".
    return std::find(m_flags.begin(), m_flags.end(), flag) != m_flags.end();
}

UTxTextCommand::UTxTextCommand(const wchar_t* name, const wchar_t* description)
    : m_name(name ? name : L""), m_description(description ? description : L"")
{
    std::lock_guard lock(gLock);
    Commands().push_back(this);
}

UTxTextCommand::~UTxTextCommand()
{
    std::lock_guard lock(gLock);
    std::erase(Commands(), this);
}

UTxTextCommand* UTxTextCommand::Find(const std::wstring& name)
{
    std::lock_guard lock(gLock);
    // With duplicate names the command registered first wins.
    for (UTxTextCommand* command : Commands())
        if (command->m_name == name)
            return command;
    return nullptr;
}

std::wstring UTxTextCommand::Execute(const std::wstring& line)
{
    std::wistringstream words(line);
    std::wstring name;
    words >> name;
    UTxTextCommand* command = Find(name);
    // An unknown or missing name gives an empty string, as does a command that returns nothing.
    if (!command)
        return {};
    std::wstring rest;
    std::getline(words, rest);
    // Find has released the lock by now, so a command may itself call Execute.
    return command->Run(UTxTextCommandParameters(rest));
}
