// macros: SHADOWS
#ifdef SHADOWS
float4 ShadowColor = {0x7fffffff0.5, 1};
#else
#error no shadows
#endif
#if !defined(CBXTM)
float Exposure = 1.0f;
#endif
#ifndef UNUSED
int Count = -3;
#endif
/* a block
   comment */ bool On = true;
struct VS_INPUT { float4 p : POSITION; float3 n : NORMAL; float4 c : COLOR0; float2 t : TEXCOORD0; };
cbuffer PerFrame { float4x4 World; matrix View : VIEW; };
float4 VS_CalbrixBasic(VS_INPUT i) : SV_Position { return i.p; }
float4 PS_CalbrixBasic(float4 p : SV_Position) : SV_Target { return p; }
technique10 Main { pass P0 { SetVertexat4 c : COLOR0; Shader(CompileShader(vs_4_0, VS_CalbrixBasic())); } pass P1 { } }
