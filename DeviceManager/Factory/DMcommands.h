#pragma once
#include "Factory/NimbalExport.h"

#include "host/UTxTextCommand.h"

// "NimbalAssert": the graphics system's error and warning dialogs.
class NIMBAL_EXPORT EnableAssertOnErrorsCommand : public UTxTextCommand {
public:
    EnableAssertOnErrorsCommand() : UTxTextCommand(L"NimbalAssert", L"Enables/disables Nimbal Assert") {}
    std::wstring Run(const UTxTextCommandParameters& parameters) override;
};

// "RenderList": compilation of display lists.
class NIMBAL_EXPORT EnableRenderListsTestCommand : public UTxTextCommand {
public:
    EnableRenderListsTestCommand() : UTxTextCommand(L"RenderList", L"Enables/disables compilation to RenderLists") {}
    std::wstring Run(const UTxTextCommandParameters& parameters) override;
};

// "EIcache": an effect-instance caching switch and its request counters.
class NIMBAL_EXPORT EnableEIcachingTestCommand : public UTxTextCommand {
public:
    EnableEIcachingTestCommand() : UTxTextCommand(L"EIcache", L"Enables/disables caching of EffectInstances") {}
    std::wstring Run(const UTxTextCommandParameters& parameters) override;
};

// "corvaners": a rotation, a scale and an on/off flag.
class NIMBAL_EXPORT NimbalRotationAndScaleCommand : public UTxTextCommand {
public:
    NimbalRotationAndScaleCommand() : UTxTextCommand(L"corvaners", L"Corvane rotation and scale") {}
    std::wstring Run(const UTxTextCommandParameters& parameters) override;
};
