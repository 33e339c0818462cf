#include "Serialization/DMTextureSerializer.h"

namespace {
Nimbal::Objects::AutoPtr<Nimbal::Objects::ARefCounted> gDefaultTexture, gDefaultCubeTexture;
} // namespace

void GRxSimpleTextureSerializer::ResetDefaultTexture()
{
    gDefaultTexture.reset();
    gDefaultCubeTexture.reset();
}

void GRxSimpleTextureSerializer::SetDefaultTextures(Nimbal::Objects::ARefCounted* first,
                                                    Nimbal::Objects::ARefCounted* second)
{
    gDefaultTexture = first;
    gDefaultCubeTexture = second;
}

bool GRxSimpleTextureSerializer::HasDefaultTextures() { return gDefaultTexture || gDefaultCubeTexture; }
