#pragma once
#include "Factory/DMNetObjectCount.h"
#include "Factory/NimbalExport.h"

#include "nimbal/Effects.h"
#include "nimbal/Skelta.h"

#include <cstdint>

enum _DMTEXCOORDTYPE : std::int32_t {};
enum _DMTEXOPTYPE : std::int32_t {};

// The device library's texture instance with the host's texture settings added; every
// texture a wrapper or an effect instance holds is one.
class NIMBAL_EXPORT GRxTextureInstance : public Nimbal::Devices::TextureInstance,
                                         public NetObjectCountImpl<GRxTextureInstance> {
public:
    GRxTextureInstance();
    GRxTextureInstance(const GRxTextureInstance& other) = delete;
    ~GRxTextureInstance() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    // Shares the sampler and the texture; copies the transform, mapping, semantic, array
    // index, shader type and the host settings. The ray-tracing handle starts empty.
    GRxTextureInstance* Clone() const override;

    _DMTEXCOORDTYPE GetTexCoordType() const { return m_texCoordType; }
    void SetTexCoordType(_DMTEXCOORDTYPE type) { m_texCoordType = type; }
    _DMTEXOPTYPE GetTexOpType() const { return m_texOpType; }
    void SetTexOpType(_DMTEXOPTYPE type) { m_texOpType = type; }
    const Nimbal::Objects::UString* FileName() const { return m_fileName; }
    void FileName(const Nimbal::Objects::UString* name) { m_fileName = name; }
    bool CutoutMap() const { return m_cutoutMap != 0; }
    void CutoutMap(bool on) { m_cutoutMap = on; }
    bool CapperMap() const { return m_capperMap != 0; }
    void CapperMap(bool on) { m_capperMap = on; }
    bool ThreadMap() const { return m_threadMap != 0; }
    void ThreadMap(bool on) { m_threadMap = on; }
    const Nimbal::SkeltaShaderInterface::TextureRef& GetSktiTextureHandle() const { return m_handle; }
    void SetSktiTextureHandle(const Nimbal::SkeltaShaderInterface::TextureRef& handle) { m_handle = handle; }

    // The texture instance of an instance or wrapper slot, or null when it is of another kind.
    static GRxTextureInstance* Cast(Nimbal::Devices::TextureInstance* texture);

private:
    _DMTEXCOORDTYPE m_texCoordType{};
    _DMTEXOPTYPE m_texOpType{};
    const Nimbal::Objects::UString* m_fileName = nullptr;
    std::uint8_t m_cutoutMap = 0, m_capperMap = 0, m_threadMap = 0;
    Nimbal::SkeltaShaderInterface::TextureRef m_handle;
};
