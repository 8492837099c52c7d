#version 120
// The blit of a map view's frame buffer into the GUI, in GUI pixels.
attribute vec3 pos;
attribute vec4 color;
attribute vec2 uv;
uniform mat4 proj;
varying vec2 texCoord;
varying vec4 vertexColor;

void main()
{
    texCoord = uv;
    vertexColor = color;
    gl_Position = proj * vec4(pos, 1.0);
}
