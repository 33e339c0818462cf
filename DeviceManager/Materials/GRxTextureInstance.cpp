/*
 * Adds the host's settings and a ray-tracing handle to the library's texture instance, with
 * cloning and a checked downcast. Cast relies on GetInterface, which compares interned ids by
 * pointer and hands unknown ids to the base class.
 */
#include "Materials/GRxTextureInstance.h"

#include <new>

using Nimbal::Objects::UString;

GRxTextureInstance::GRxTextureInstance() { IncreaseNetObjectCount(); }

GRxTextureInstance::~GRxTextureInstance()
{
    m_handle.Release();
    DecreaseNetObjectCount();
}

const UString* GRxTextureInstance::InterfaceID()
{
    static const UString* const id = UString::Intern(L"GRxTextureInstance");
    return id;
}

void* GRxTextureInstance::GetInterface(const UString* id)
{
    // The pointer leaves as void* and Cast turns it back with static_cast, so this branch must
    // yield a GRxTextureInstance pointer; one to a base class could hold another address.
    return id == InterfaceID() ? this : TextureInstance::GetInterface(id);
}

GRxTextureInstance* GRxTextureInstance::Clone() const
{
    auto* clone = new (std::nothrow) GRxTextureInstance;
    // The non-throwing new turns a failed allocation into null, which callers must check.
    if (!clone)
        return nullptr;
    clone->SamplerState(SamplerState());
    if (TheTexture())
        clone->TheTexture(TheTexture());
    clone->Transform(Transform());
    clone->Mapping(Mapping());
    clone->Semantic(Semantic());
    clone->ArrayIndex(ArrayIndex());
    clone->ShaderType(ShaderType());
    clone->m_texCoordType = m_texCoordType;
    clone->m_texOpType = m_texOpType;
    clone->m_fileName = m_fileName;
    clone->m_cutoutMap = m_cutoutMap;
    clone->m_capperMap = m_capperMap;
    clone->m_threadMap = m_threadMap;
    return clone;
}

GRxTextureInstance* GRxTextureInstance::Cast(Nimbal::Devices::TextureInstance* texture)
{
    return texture ? static_cast<GRxTextureInstance*>(texture->GetInterface(InterfaceID())) : nullptr;
}
