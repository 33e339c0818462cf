#pragma once
// The host's colour utilities.
#include "host/GRxColor.h"
#include "win/Windows.h"

#include <string>

#include <vector>

class CString;

class GRxUtil {
public:
    GRxUtil() = delete;
    // The revision of the graphics cache format this host writes.
    static int NimbalCacheRevision();
    // The character at position (a surrogate pair counts as one; a unit that is no character
    // answers U+FFFD), and position moved past it; 0 at or past the end.
    static int GetNextIchar(const CString& text, int& position);
    // Whether a face of that name is installed (GDI would not substitute another).
    static bool HasPhysicalFonts(HDC dc, const std::wstring& name);
    // A colour of the base's hue that stands out against the reference: darkened by the dark
    // factor against a light reference, lightened towards white by the light factor against a
    // dark one; alpha as given.
    static GRxColor MakeRelatedColor(const GRxColor& base, const GRxColor& reference, float alpha, float darkFactor,
                                     float lightFactor);

    // The sentinel dash offset that asks for the automatic offset.
    static constexpr double kAutomaticDashOffset = -10000.0;
    // A dash pattern's period, the length of its dashes and the number of its dash entries.
    static void GetDashPatternInfo_TS(const std::vector<double>& pattern, double& length, double& dashLength,
                                      int& dashCount);
    static void GetDashPatternInfo(const std::vector<double>& pattern, double& length, double& dashLength,
                                   int& dashCount);
    // For the automatic offset, the offset that centres the pattern on a run of the given
    // length; any other offset is left as it is.
    static void HandleAutomaticOffsetPatternAdjustment_TS(double& offset, double& length, int& count,
                                                          std::vector<double>& pattern, double runLength,
                                                          int dashCount);
    static void HandleAutomaticOffsetPatternAdjustment(double& offset, double& length, int& count,
                                                       std::vector<double>& pattern, double runLength, int dashCount);
    // The width over which an antialiased line of that width fades out, in pixels.
    static float CalculateFilterWidth(float width);
    // The width a GPU polyline is drawn with for a line of that integer width, in pixels.
    static float CalculateLineWidth(float width);
};
