#pragma once
#include "host/ZqGe.h"

#include <string>

// The host's image-based lighting of a shaded view: an environment given by its reflection,
// diffuse and specular images (or by an ID naming a folder of them), how the images map
// onto the sphere, a rotation and a brightness. Map types: 1 latitude-longitude, 4 the
// default (whatever the image file is).
class GRxImageBasedLighting {
public:
    const std::wstring& GetReflectionImage() const { return m_reflection; }
    void SetReflectionImage(const std::wstring& path) { m_reflection = path; }
    const std::wstring& GetDiffuseImage() const { return m_diffuse; }
    void SetDiffuseImage(const std::wstring& path) { m_diffuse = path; }
    const std::wstring& GetSpecularImage() const { return m_specular; }
    void SetSpecularImage(const std::wstring& path) { m_specular = path; }
    int GetMapType() const { return m_mapType; }
    void SetMapType(int type) { m_mapType = type; }
    const ZqGeMatrix3d& GetRotation() const { return m_rotation; }
    void SetRotation(const ZqGeMatrix3d& rotation) { m_rotation = rotation; }
    double GetBrightness() const { return m_brightness; }
    void SetBrightness(double brightness) { m_brightness = brightness; }
    const std::wstring& GetID() const { return m_id; }
    void SetID(const std::wstring& id) { m_id = id; }
    // Where the images of the ID lie; empty: the preferences' IBL folder.
    const std::wstring& GetFolder() const { return m_folder; }
    void SetFolder(const std::wstring& folder) { m_folder = folder; }

    // The same images mapped the same way: only rotation and brightness may differ.
    bool HasSameTexture(const GRxImageBasedLighting& other) const
    {
        return m_reflection == other.m_reflection && m_diffuse == other.m_diffuse && m_specular == other.m_specular &&
               m_mapType == other.m_mapType && m_id == other.m_id && m_folder == other.m_folder;
    }
    bool operator==(const GRxImageBasedLighting& other) const
    {
        return HasSameTexture(other) && m_rotation == other.m_rotation && m_brightness == other.m_brightness;
    }

private:
    std::wstring m_reflection, m_diffuse, m_specular;
    int m_mapType = 4;
    ZqGeMatrix3d m_rotation;
    double m_brightness = 1.0;
    std::wstring m_id, m_folder;
};
