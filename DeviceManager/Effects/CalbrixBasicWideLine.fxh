// Wide lines of the library's basic effect; included after CalbrixBasicEffect.fxh.

// Wide lines: one pass per whole-pixel offset of the line's footprint.
VS_OUTPUT WideLine(VS_INPUT input, float2 pixels)
{
    VS_OUTPUT output = VS_CalbrixBasic(input);
    output.Position.xy += pixels * 2.0 / ViewportSize * output.Position.w;
    return output;
}

VS_OUTPUT VS_CalbrixBasicWideLineZeroXZeroY(VS_INPUT input) { return WideLine(input, float2(0, 0)); }
VS_OUTPUT VS_CalbrixBasicWideLineZeroXNegY(VS_INPUT input) { return WideLine(input, float2(0, -1)); }
VS_OUTPUT VS_CalbrixBasicWideLinePosXZeroY(VS_INPUT input) { return WideLine(input, float2(1, 0)); }
VS_OUTPUT VS_CalbrixBasicWideLinePosXNegY(VS_INPUT input) { return WideLine(input, float2(1, -1)); }
VS_OUTPUT VS_CalbrixBasicWideLineZeroXPosY(VS_INPUT input) { return WideLine(input, float2(0, 1)); }
VS_OUTPUT VS_CalbrixBasicWideLineNegXZeroY(VS_INPUT input) { return WideLine(input, float2(-1, 0)); }
VS_OUTPUT VS_CalbrixBasicWideLinePosXPosY(VS_INPUT input) { return WideLine(input, float2(1, 1)); }
VS_OUTPUT VS_CalbrixBasicWideLinePos2XZeroY(VS_INPUT input) { return WideLine(input, float2(2, 0)); }
VS_OUTPUT VS_CalbrixBasicWideLineNegXNegY(VS_INPUT input) { return WideLine(input, float2(-1, -1)); }
VS_OUTPUT VS_CalbrixBasicWideLinePos2XNegY(VS_INPUT input) { return WideLine(input, float2(2, -1)); }
VS_OUTPUT VS_CalbrixBasicWideLineZeroXNeg2Y(VS_INPUT input) { return WideLine(input, float2(0, -2)); }
VS_OUTPUT VS_CalbrixBasicWideLinePosXNeg2Y(VS_INPUT input) { return WideLine(input, float2(1, -2)); }

float4 PS_CalbrixBasicWideLine(VS_OUTPUT input) : SV_Target { return PS_CalbrixBasic(input); }

#ifdef EFFECT_FILE
technique10 CalbrixBasicWideLine
{
#ifdef FOUR_PIXEL_WIDE
        pass P0
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLineZeroXPosY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P1
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLinePosXPosY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P2
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLineNegXZeroY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P3
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLineZeroXZeroY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P4
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLinePosXZeroY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P5
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLinePos2XZeroY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P6
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLineNegXNegY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P7
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLineZeroXNegY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P8
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLinePosXNegY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P9
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLinePos2XNegY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P10
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLineZeroXNeg2Y()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P11
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLinePosXNeg2Y()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
#else
#ifdef THREE_PIXEL_WIDE
        pass P0
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLineZeroXPosY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P1
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLineNegXZeroY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P2
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLineZeroXZeroY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P3
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLinePosXZeroY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P4
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLineZeroXNegY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
#else
#ifdef TWO_PIXEL_WIDE
        pass P0
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLineZeroXZeroY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P1
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLineZeroXNegY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P2
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLinePosXZeroY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
        pass P3
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasicWideLinePosXNegY()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasicWideLine()));
        }
#else
        pass P0
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasic()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasic()));
        }
#endif
#endif
#endif
}
#endif
