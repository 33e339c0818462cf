/*
 * Creates texture styles and hands them out by their position in one list; an index stays good
 * until Clear empties it.
 */
#include "ImagesAndText/DMTextureManager.h"

#include <new>

GRxDMTextureManager::~GRxDMTextureManager() { Clear(); }

int GRxDMTextureManager::CreateTextureStyle()
{
    // A failed allocation gives null here, which is reported as -1 instead of an exception.
    auto* style = new (std::nothrow) GRxDMTextureStyle(m_factory);
    if (!style)
        return -1;
    m_styles.push_back(style);
    return static_cast<int>(m_styles.size()) - 1;
}

GRxTextureStyle* GRxDMTextureManager::GetTextureStyle(int index)
{
    return index >= 0 && index < static_cast<int>(m_styles.size()) ? m_styles[static_cast<std::size_t>(index)]
                                                                    : nullptr;
}

void GRxDMTextureManager::ReleaseTextures()
{
    for (GRxDMTextureStyle* style : m_styles)
        style->ReleaseTextures();
}

void GRxDMTextureManager::Clear()
{
    for (GRxDMTextureStyle* style : m_styles)
        delete style;
    // Without this a later Clear, such as the destructor's, would delete the same styles twice.
    m_styles.clear();
}
