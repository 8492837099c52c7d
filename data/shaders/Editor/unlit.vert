#version 120
// Polys of the perspective view drawn without their material's program:
// the vertex colour (sRGB bytes, turned linear here since the frame buffer
// holds linear colour) and the texture coordinates pass on.
attribute vec3 pos;
attribute vec4 color;
attribute vec2 uv;
uniform mat4 proj;
varying vec2 texCoord;
varying vec4 vertexColor;

vec3 SrgbToLinear(vec3 c)
{
    vec3 low = c / 12.92;
    vec3 high = pow((c + 0.055) / 1.055, vec3(2.4));
    return mix(low, high, step(vec3(0.04045), c));
}

void main()
{
    texCoord = uv;
    vertexColor = vec4(SrgbToLinear(color.rgb), color.a);
    gl_Position = proj * vec4(pos, 1.0);
}
