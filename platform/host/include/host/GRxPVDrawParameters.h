#pragma once
// What the host hands to DrawPivora for one part of the view-navigation widget.
#include "host/GRxGeometryTypes.h"

#include <vector>

class GRxImage;

class GRxPVDrawParameters {
public:
    int listId = 0;
    int renderType = 0;
    bool lines = false;        // a line list, else a triangle list
    bool widgetEffect = false; // the widget's own effect, with one float per vertex
    const float* selectedColor = nullptr; // four floats each; null leaves the parameter alone
    const float* closestColor = nullptr;
    const float* textColor = nullptr;
    const int* selectedPartId = nullptr;
    const int* closestPartId = nullptr;
    GRxImage* overlayImage = nullptr;
    std::vector<GRxPoint3f> positions;
    std::vector<GRxTexCoord2> texCoords; // used when there is one per position
    const std::vector<float>* perVertexValues = nullptr;
    // In: negative to create the part, else the part to update; out: the new part's index.
    int* itemIndex = nullptr;
};
