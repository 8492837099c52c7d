#version 120
// A gradient from the texture coordinates: red follows u, green follows v,
// blue is "tint" (0 unless a material sets it).
uniform float tint;
varying vec2 texCoord;
varying vec4 vertexColor;

void main()
{
    gl_FragColor = vec4(texCoord, tint, 1.0) * vertexColor;
}
