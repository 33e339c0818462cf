#pragma once
// What the text tests share: the fixed test font, a font manager of a started factory and
// styles made from templates.
#include "DrawTarget/DrawTargetFixture.h"

#include "ImagesAndText/DMtextstyle.h"
#include "ImagesAndText/GRxRenderText.h"

#include "win/Testing.h"

#include <memory>

inline constexpr char kTestFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class TextFixture : public DrawnPictureTest {
protected:
    void SetUp() override
    {
        DrawnPictureTest::SetUp();
        Win::Testing::SetFontFile(kTestFontFile);
    }
    void TearDown() override
    {
        m_managers.clear();
        DrawnPictureTest::TearDown();
    }
    GRxDMFontManager* Manager(GRxDMFactory* factory)
    {
        m_managers.push_back(std::make_unique<GRxDMFontManager>(factory));
        return m_managers.back().get();
    }
    // A style kept by a font manager of the factory (the fallback measuring DC).
    GRxDMTextStyle* Style(GRxDMFactory* factory, EImplementation mode, double height = 10.0,
                          const wchar_t* face = L"DejaVu Sans")
    {
        GRxDMFontManager* manager = Manager(factory);
        GRxTextStyleTemplate style(face, height, mode);
        const int index = manager->AddTextStyle(style);
        return static_cast<GRxDMTextStyle*>(manager->GetTextStyle(index));
    }
    std::vector<std::unique_ptr<GRxDMFontManager>> m_managers;
};
