#pragma once
#include "Factory/NimbalExport.h"

#include "host/GRxStyles.h"
#include "host/ZqGe.h"

#include <string_view>
#include <vector>

class GRxDMFactory;
class GRxDMImage;

// The host's texture style: an ordered list of images sharing one set of mapping settings.
// Removal leaves a hole, so that indices handed out stay valid.
class NIMBAL_EXPORT GRxDMTextureStyle : public GRxTextureStyle {
public:
    explicit GRxDMTextureStyle(GRxDMFactory* factory) : m_factory(factory) {}
    ~GRxDMTextureStyle() override;
    GRxDMTextureStyle(const GRxDMTextureStyle&) = delete;
    GRxDMTextureStyle& operator=(const GRxDMTextureStyle&) = delete;

    int AddImageFromResource(unsigned short id, HINSTANCE module, bool unique) override;
    int AddImageFromFile(const wchar_t* path, bool unique, HINSTANCE module) override;
    void ApplyImage(GRxDrawTarget* target, int index) override;
    void UnapplyImage(GRxDrawTarget* target) override;
    GRxImage* GetImage(int index) override;
    unsigned GetImageWidth(int index) override;
    unsigned GetImageHeight(int index) override;
    void ReleaseTextures() override;
    void SetMapping(unsigned filter, unsigned blend, unsigned wrap, unsigned texGen) override;
    virtual int AddImage(GRxDMImage* image);
    virtual bool RemoveImage(int index, bool destroy);
    virtual int GetImageCount() const { return static_cast<int>(m_images.size()); }
    virtual int FindImageMatch(std::wstring_view name) const;

    int Load2DImage(const wchar_t* path, bool unique);
    // The index of the first image equal to the given one, -1 when none.
    int FindImage(const GRxDMImage* image) const;
    void ApplyMapping(GRxDMImage* image) const;

    // Loads a file into the image with the host's file-name triggers applied: a planar projection
    // or an environment mapping set before the load, the chroma key read from the bitmap.
    static bool LoadWithFileNameTriggers(GRxDMImage* image, const wchar_t* path, HINSTANCE module);
    // The generation planes of planar projections 1 to 3 (S plane, T plane).
    static const ZqGePlane* ProjectionPlanesS();
    static const ZqGePlane* ProjectionPlanesT();

private:
    GRxDMImage* NewImage() const;
    // A loaded image goes into the list, or makes way for an equal one already there.
    int Keep(GRxDMImage* image, bool unique);
    GRxDMImage* ImageAt(int index) const;

    std::vector<GRxDMImage*> m_images;
    unsigned m_mapping[4]{}; // filter, blend, wrap, texture-coordinate generation
    bool m_mappingSet = false;
    GRxDMFactory* m_factory;
};
