#pragma once
#include "Factory/NimbalExport.h"

#include "win/Windows.h"

class GRxImage;
namespace Nimbal::Devices {
class ATarget;
}

// Exports of render targets into host images.
class NIMBAL_EXPORT GRxDMTargetUtil {
public:
    // The target's pixels in a 32-bit bottom-up DIB (width rounded up to a multiple of 4),
    // stretched with the stretch mode (1 to 4; others keep the DC's) and loaded into the image.
    // info receives the header, and headerOut a copy when given.
    static bool SaveDIB(HDC dc, GRxImage* image, Nimbal::Devices::ATarget* target, int stretchMode,
                        BITMAPINFOHEADER* headerOut, BITMAPINFO& info);
};
