// The host's text commands and the named settings' text, as a user types them: each line
// is either "<setting name> <text>" (the host's named-setting text) or a command line run
// through the host's command table ("EIcache /stats", "corvaners 30 2", "nimballog -e").
// Every setting and switch is put back after each input, so that inputs do not leak into
// each other.
#include "FuzzInput.h"

#include "Factory/DMsettings.h"

#include "host/NamedObject.h"
#include "host/UTxTextCommand.h"
#include "trace/Trace.h"
#include "win/Windows.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using Calbrix::Graphics::Utility::NamedObject;

namespace {

// What a user can change, as it was before the input.
class Snapshot {
public:
    Snapshot()
    {
        for (NamedObject* setting : NamedObject::All())
            m_settings.emplace_back(setting, setting->GetAsText());
    }
    ~Snapshot()
    {
        for (auto& [setting, text] : m_settings)
            setting->SetFromText(text);
        DMSettings::ErrorDialogSwitch = m_errorDialog;
        DMSettings::RenderListSwitch = m_renderList;
        DMSettings::EICachingSwitch = m_eiCaching;
        DMSettings::CorvaneRotation = m_rotation;
        DMSettings::CorvaneScale = m_scale;
        DMSettings::CorvaneEnabled = m_corvane;
    }

private:
    std::vector<std::pair<NamedObject*, std::wstring>> m_settings;
    bool m_errorDialog = DMSettings::ErrorDialogSwitch;
    bool m_renderList = DMSettings::RenderListSwitch;
    bool m_eiCaching = DMSettings::EICachingSwitch;
    float m_rotation = DMSettings::CorvaneRotation;
    float m_scale = DMSettings::CorvaneScale;
    bool m_corvane = DMSettings::CorvaneEnabled;
};

void RunLine(const std::wstring& line)
{
    std::wistringstream words(line);
    std::wstring name;
    words >> name;
    if (NamedObject* setting = NamedObject::Find(name)) {
        std::wstring text;
        std::getline(words, text);
        if (!text.empty() && text[0] == L' ')
            text.erase(0, 1);
        setting->SetFromText(text);
        setting->GetAsText();
        return;
    }
    UTxTextCommand::Execute(line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::wstring text = Win::FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    const Snapshot snapshot;
    std::wistringstream lines(text);
    for (std::wstring line; std::getline(lines, line);)
        RunLine(line);
    Trace::Clear();
    return 0;
}
