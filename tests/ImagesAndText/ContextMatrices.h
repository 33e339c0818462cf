#pragma once
// Matrices and points the 2D-context and retained-wrapper tests place content with.
#include "host/ZqGe.h"

namespace ContextMatrices {

inline ZqGePoint3d Apply(const ZqGeMatrix3d& m, const ZqGePoint3d& p)
{
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3),
            m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3),
            m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)};
}

inline ZqGeMatrix3d Scaling(double s)
{
    ZqGeMatrix3d m;
    m(0, 0) = m(1, 1) = m(2, 2) = s;
    return m;
}

// Eye space turned by a quarter about z: world x is the eye's down, world y its right.
inline ZqGeMatrix3d QuarterTurnView()
{
    ZqGeMatrix3d m;
    m(0, 0) = 0, m(0, 1) = 1;
    m(1, 0) = -1, m(1, 1) = 0;
    return m;
}

} // namespace ContextMatrices
