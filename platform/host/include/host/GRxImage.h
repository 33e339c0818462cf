#pragma once
#include "win/Windows.h"

// The host's image interface; the library's image implements it.
class GRxImage {
public:
    virtual ~GRxImage() = default;
    // Takes the pixels of a DIB section; the options are the implementation's.
    virtual bool LoadFromBitmap(HBITMAP bitmap, const void* optionA = nullptr, const void* optionB = nullptr) = 0;
};
