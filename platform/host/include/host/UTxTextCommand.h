#pragma once
#include <string>
#include <vector>

// The words a user typed after a command: flags ("/on") and further parameters.
class UTxTextCommandParameters {
public:
    UTxTextCommandParameters() = default;
    // Splits at blanks; a word of one '/' and a name ("/on") is a flag, any other a parameter.
    explicit UTxTextCommandParameters(const std::wstring& line);

    bool HasFlag(const std::wstring& flag) const;
    std::size_t Count() const { return m_parameters.size(); }
    const std::wstring& Parameter(std::size_t index) const { return m_parameters.at(index); }

private:
    std::vector<std::wstring> m_flags;
    std::vector<std::wstring> m_parameters;
};

// A command the user can type into the host; registered by name while it exists.
class UTxTextCommand {
public:
    UTxTextCommand(const wchar_t* name, const wchar_t* description);
    virtual ~UTxTextCommand();

    const std::wstring& Name() const { return m_name; }
    const std::wstring& Description() const { return m_description; }
    // Runs the command and answers its reply.
    virtual std::wstring Run(const UTxTextCommandParameters& parameters) = 0;

    static UTxTextCommand* Find(const std::wstring& name);
    // Runs "name args..." as the host's command line does; empty when no such command.
    static std::wstring Execute(const std::wstring& line);

private:
    std::wstring m_name;
    std::wstring m_description;
};

// A scene sensor the host polls.
class ISceneSenser {
public:
    explicit ISceneSenser(const wchar_t* name) : m_name(name) {}
    virtual ~ISceneSenser() = default;
    virtual int Type() const = 0;
    virtual ISceneSenser* Clone() const = 0;
    virtual void Copy(const ISceneSenser& other) = 0;
    const std::wstring& Name() const { return m_name; }

private:
    std::wstring m_name;
};
