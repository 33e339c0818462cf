Texture2D Map;
SamplerState S;
static const float Hidden = 2;
float2 Size : SIZE = {1e38, -1e-38};
technique11 A { }
technique11 B { pass X { } }
#elif X
