/*
 * Declares a list of texture styles that creates them on request, addresses them by index and
 * deletes them itself, which is why it cannot be copied.
 */
#pragma once
#include "Factory/NimbalExport.h"

#include "ImagesAndText/DMTextureStyle.h"
#include "host/GRxStyles.h"

#include <vector>

class GRxDMFactory;

// The host's list of texture styles; it owns them.
class NIMBAL_EXPORT GRxDMTextureManager : public GRxTextureManager {
public:
    explicit GRxDMTextureManager(GRxDMFactory* factory = nullptr) : m_factory(factory) {}
    ~GRxDMTextureManager() override;
    GRxDMTextureManager(const GRxDMTextureManager&) = delete;
    GRxDMTextureManager& operator=(const GRxDMTextureManager&) = delete;

    int CreateTextureStyle() override;
    // Null for an index out of range; a returned pointer is good until Clear.
    GRxTextureStyle* GetTextureStyle(int index) override;
    int GetTextureStyleCount() override { return static_cast<int>(m_styles.size()); }
    void ReleaseTextures() override;
    void Clear() override;

private:
    std::vector<GRxDMTextureStyle*> m_styles;
    // Handed to each new style and not deleted here.
    GRxDMFactory* m_factory;
};
