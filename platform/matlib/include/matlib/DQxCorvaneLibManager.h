#pragma once
// Stand-in for the material-library access library's manager.
class DQxCorvaneLibManager {
public:
    // The process's manager; created on first call when create is true, else null until then.
    static DQxCorvaneLibManager* GetCorvaneLibManager(bool create);
    bool Initialize();
    void Uninitialize();
    bool IsInitialized() const { return m_initialized; }

private:
    bool m_initialized = false;
};
