#pragma once
// The host-set context of one save or load run: the schema revision this build writes, the
// revision of the document being read, and the file name of the texture being written.
#include "Factory/NimbalExport.h"

#include <string>

class NIMBAL_EXPORT GRxSerializationContext {
public:
    GRxSerializationContext() = default;
    explicit GRxSerializationContext(long rev) : m_currentSchemaRev(rev), m_savedSchemaRev(rev) {}
    GRxSerializationContext(const GRxSerializationContext&) = default;
    GRxSerializationContext& operator=(const GRxSerializationContext&) = default;
    virtual ~GRxSerializationContext() = default;

    bool SetSchemaRev(long saved, long current)
    {
        m_savedSchemaRev = static_cast<int>(saved);
        m_currentSchemaRev = static_cast<int>(current);
        return IsSchemaRevValid();
    }
    virtual bool IsSchemaRevValid() const { return 0 < m_savedSchemaRev && m_savedSchemaRev <= m_currentSchemaRev; }
    int CurrentSchemaRev() const { return m_currentSchemaRev; }
    int SavedSchemaRev() const { return m_savedSchemaRev; }
    void SetTextureFileName(const std::wstring& name) { m_textureFileName = name; }
    const std::wstring& TextureFileName() const { return m_textureFileName; }

private:
    int m_currentSchemaRev = 0;
    int m_savedSchemaRev = 0;
    std::wstring m_textureFileName;
};

class NIMBAL_EXPORT GRxSerializationUtil {
public:
    // Takes ownership; the context set before is deleted unless it is the same object.
    static void SetSerializationContext(GRxSerializationContext* context);
    static GRxSerializationContext* GetSerializationContext();
    // Whether a key of that gate is read: only with a context whose saved revision reaches it
    // (without a context a document predates every gate).
    static bool IsGateOpen(int gate);
};

// The revisions from which optional keys are read.
namespace GRxSchemaGate {
constexpr int kTextureInstanceKeys = 2;
constexpr int kEIProperties = 16;
constexpr int kTextureSource = 30;
constexpr int kCalbrixMaterialLink = 31;
constexpr int kExposureBase = 32;
constexpr int kThreadEffect = 34;
} // namespace GRxSchemaGate
