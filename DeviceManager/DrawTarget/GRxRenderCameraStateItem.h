/*
 * Carries the settings of one camera switch from the code that builds a display list to the moment
 * it is drawn. The setters store values as given, without checking or reordering them, and Draw
 * works from the box, scale, centre and camera. An end item needs none of these, as drawing it
 * just pops the target.
 */
#pragma once
// The camera switch of a display list: a start item narrows the camera and viewport to a
// box on the paper when drawn, and the matching end item restores them.
#include "RenderItems/GRxRenderItem.h"

#include "host/GRxCamera.h"
#include "host/ZqGe.h"

#include <vector>

class NIMBAL_EXPORT GRxRenderCameraStateItem : public GRxRenderItem {
public:
    enum ECameraState : int { kStart = 0, kEnd = 1 };

    // There is no setter for the state, so start or end has to be chosen here; a clone keeps it.
    explicit GRxRenderCameraStateItem(ECameraState state) : m_state(state) {}
    GRxRenderCameraStateItem(const GRxRenderCameraStateItem&) = default;
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    // The copy takes every setting, including the field of view that an earlier Draw left in the
    // camera.
    GRxRenderItem* Clone() const override { return new GRxRenderCameraStateItem(*this); }
    // Nothing is prepared ahead, because the fit depends on the target's viewport and transform at
    // draw time.
    bool Realize(GRxDrawTarget*) override { return true; }
    void Draw(GRxDMDrawTarget* target) override;

    bool IsStart() const { return m_state == kStart; }
    void SetBoxInPaper(const BBox& box) { m_box = box; }
    const BBox& GetBoxInPaper() const { return m_box; }
    void SetScale(double scale) { m_scale = scale; }
    double GetScale() const { return m_scale; }
    void SetCenter(const ZqGePoint2d& center) { m_center = center; }
    const ZqGePoint2d& GetCenter() const { return m_center; }
    void SetCamera(const GRxWorldCamera& camera) { m_camera = camera; }
    const GRxWorldCamera& GetCamera() const { return m_camera; }
    void SetXfm(const ZqGeMatrix3d& transform) { m_transform = transform; }
    const ZqGeMatrix3d& GetXfm() const { return m_transform; }
    void SetClip(bool clip) { m_clip = clip; }
    bool GetClip() const { return m_clip; }
    void SetClipRotation(bool rotation) { m_clipRotation = rotation; }
    bool GetClipRotation() const { return m_clipRotation; }
    void SetClipRegion(const ZqGePoint3d& minPoint, const ZqGePoint3d& maxPoint) { m_clipMin = minPoint, m_clipMax = maxPoint; }
    void GetClipRegion(ZqGePoint3d& minPoint, ZqGePoint3d& maxPoint) const { minPoint = m_clipMin, maxPoint = m_clipMax; }
    void SetClipQuad(const std::vector<ZqGePoint3d>& quad) { m_clipQuad = quad; }
    std::vector<ZqGePoint3d> GetClipQuad() const { return m_clipQuad; }
    void SetNumOfBodies(int count) { m_bodies = count; }
    int GetNumOfBodies() const { return m_bodies; }
    void SetNumOfBodiesRef(int count) { m_bodiesRef = count; }
    int GetNumOfBodiesRef() const { return m_bodiesRef; }
    void SetZoneIdx(int zone) { m_zone = zone; }
    int GetZoneIdx() const { return m_zone; }

private:
    BBox m_box;
    ECameraState m_state;
    // Draw reads a scale of 0 as 1, so an item whose scale was not set still divides by a usable
    // number.
    double m_scale = 0.0;
    ZqGePoint2d m_center;
    // A start item's Draw overwrites the field of view held here each time.
    GRxWorldCamera m_camera{2.0, 2.0};
    ZqGeMatrix3d m_transform;
    bool m_clip = false, m_clipRotation = false;
    ZqGePoint3d m_clipMin, m_clipMax;
    std::vector<ZqGePoint3d> m_clipQuad;
    int m_bodies = 0, m_bodiesRef = 0;
    int m_zone = -1;
};
