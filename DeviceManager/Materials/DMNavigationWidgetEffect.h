/*
 * Gives typed access to values that the EffectInstance base stores by index, so the class has no
 * value fields of its own. Each accessor pairs one Parameter index with the base call of the
 * matching type, and a value set here reaches the inner effect at the next Update of the owning
 * effect.
 */
#pragma once
// The navigation widget's effect instance: the widget's colours, part ids and textures,
// which its effect copies into an instance of the widget's shader effect at each update.
#include "Factory/DMNetObjectCount.h"
#include "Factory/NimbalExport.h"
#include "Materials/CalbrixEffect.h"

#include "nimbal/Effects.h"

class NIMBAL_EXPORT CalbrixPivoraEffectInstance : public Nimbal::Devices::EffectInstance,
                                                  public NetObjectCountImpl<CalbrixPivoraEffectInstance> {
public:
    using vec4f = Nimbal::Devices::vec4<float>;
    using TextureInstance = Nimbal::Devices::TextureInstance;
    // The order matters: these numbers index the base's parameter storage and also the effect's
    // m_indices table. Inserting or moving an entry means changing that table and the effect's
    // parameter list in step.
    enum Parameter : int {
        kColor, kColorSelected, kColorClosest, kColorText, kRenderType, kObjectIDSelected, kObjectIDClosest,
        kHasTexture, kTexture, kTextureOver, kTextureSampler,
    };

    CalbrixPivoraEffectInstance(CalbrixPivoraEffect& effect, unsigned instanceId);
    CalbrixPivoraEffectInstance(const CalbrixPivoraEffectInstance& other);
    ~CalbrixPivoraEffectInstance() override;
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    // Goes through the copy constructor, so the clone is counted as an object too.
    EffectInstance* Clone() const override { return new CalbrixPivoraEffectInstance(*this); }

    // Passes the address of x with a count of 4, which relies on the four components lying next to
    // each other. The other colours do the same.
    void Color(const vec4f& colour) { SetFloats(kColor, &colour.x, 4); }
    vec4f Color() const { return Float4(kColor); }
    void ColorSelected(const vec4f& colour) { SetFloats(kColorSelected, &colour.x, 4); }
    vec4f ColorSelected() const { return Float4(kColorSelected); }
    void ColorClosest(const vec4f& colour) { SetFloats(kColorClosest, &colour.x, 4); }
    vec4f ColorClosest() const { return Float4(kColorClosest); }
    void ColorText(const vec4f& colour) { SetFloats(kColorText, &colour.x, 4); }
    vec4f ColorText() const { return Float4(kColorText); }
    void RenderType(int type) { SetInt(kRenderType, type); }
    int RenderType() const { return Int(kRenderType); }
    void SelectedPartID(int id) { SetInt(kObjectIDSelected, id); }
    int SelectedPartID() const { return Int(kObjectIDSelected); }
    void ClosestPartID(int id) { SetInt(kObjectIDClosest, id); }
    int ClosestPartID() const { return Int(kObjectIDClosest); }
    void HasTexture(bool on) { SetBool(kHasTexture, on); }
    bool HasTexture() const { return Bool(kHasTexture); }
    // Also binds the texture's sampler state (none with the texture).
    void Texture(TextureInstance* texture);
    TextureInstance* Texture() const { return GetTexture(kTexture); }
    // Leaves kTextureSampler alone; only Texture() changes it.
    void TextureOver(TextureInstance* texture) { SetTexture(kTextureOver, texture); }
    TextureInstance* TextureOver() const { return GetTexture(kTextureOver); }
    // Read-only here: the sampler follows from the texture last given to Texture().
    Nimbal::Devices::ASamplerState* TextureSampler() const { return GetSampler(kTextureSampler); }

private:
    vec4f Float4(int index) const;
};
