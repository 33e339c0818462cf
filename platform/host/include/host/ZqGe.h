#pragma once
// The host's double-precision geometry values.

struct ZqGeVector3d {
    double x = 0.0, y = 0.0, z = 0.0;
    bool operator==(const ZqGeVector3d&) const = default;
};

struct ZqGePoint3d {
    double x = 0.0, y = 0.0, z = 0.0;
    bool operator==(const ZqGePoint3d&) const = default;
    ZqGeVector3d operator-(const ZqGePoint3d& o) const { return {x - o.x, y - o.y, z - o.z}; }
};

struct ZqGePoint2d {
    double x = 0.0, y = 0.0;
    bool operator==(const ZqGePoint2d&) const = default;
};

// 4 by 4, row-major, applied to column vectors (M x p): the translation is the last column.
struct ZqGeMatrix3d {
    double entry[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static const ZqGeMatrix3d kIdentity;

    double operator()(int row, int column) const { return entry[row][column]; }
    double& operator()(int row, int column) { return entry[row][column]; }
    // Exact entry by entry: a NaN entry never compares equal.
    bool operator==(const ZqGeMatrix3d&) const = default;

    ZqGeMatrix3d operator*(const ZqGeMatrix3d& b) const
    {
        ZqGeMatrix3d r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0.0;
                for (int k = 0; k < 4; ++k)
                    s += entry[i][k] * b.entry[k][j];
                r.entry[i][j] = s;
            }
        return r;
    }

    ZqGeMatrix3d& setToIdentity() { return *this = ZqGeMatrix3d(); }
    ZqGeMatrix3d& setTranslation(const ZqGeVector3d& v)
    {
        entry[0][3] = v.x;
        entry[1][3] = v.y;
        entry[2][3] = v.z;
        return *this;
    }
    ZqGeVector3d getTranslation() const { return {entry[0][3], entry[1][3], entry[2][3]}; }
    // The axes as columns and the origin as translation.
    ZqGeMatrix3d& setCoordSystem(const ZqGePoint3d& origin, const ZqGeVector3d& x, const ZqGeVector3d& y,
                                 const ZqGeVector3d& z)
    {
        const ZqGeVector3d axes[3] = {x, y, z};
        for (int c = 0; c < 3; ++c) {
            entry[0][c] = axes[c].x;
            entry[1][c] = axes[c].y;
            entry[2][c] = axes[c].z;
        }
        return setTranslation({origin.x, origin.y, origin.z});
    }
    static ZqGeMatrix3d translation(const ZqGeVector3d& v) { return ZqGeMatrix3d().setTranslation(v); }
};

inline const ZqGeMatrix3d ZqGeMatrix3d::kIdentity{};

// A plane through a point with a normal; the default is the XY plane.
struct ZqGePlane {
    ZqGePoint3d origin;
    ZqGeVector3d normal{0.0, 0.0, 1.0};

    bool operator==(const ZqGePlane&) const = default;
    // a x + b y + c z + d = 0
    void getCoefficients(double& a, double& b, double& c, double& d) const
    {
        a = normal.x;
        b = normal.y;
        c = normal.z;
        d = -(normal.x * origin.x + normal.y * origin.y + normal.z * origin.z);
    }
};

class ZqGeCurve3d;

// The host's bounding box; a reset box is empty (its minimum above its maximum).
class BBox {
public:
    BBox() = default;
    BBox(const ZqGePoint3d& minPoint, const ZqGePoint3d& maxPoint) : m_min(minPoint), m_max(maxPoint) {}
    void Reset() { *this = BBox(); }
    bool IsEmpty() const { return m_min.x > m_max.x || m_min.y > m_max.y || m_min.z > m_max.z; }
    const ZqGePoint3d& MinPoint() const { return m_min; }
    const ZqGePoint3d& MaxPoint() const { return m_max; }
    bool operator==(const BBox&) const = default;

private:
    ZqGePoint3d m_min{1e300, 1e300, 1e300};
    ZqGePoint3d m_max{-1e300, -1e300, -1e300};
};
