#version 120
// Screen-space surfaces: the corner positions go through "proj"; the
// texture coordinates and the vertex colour pass on to the fragment shader.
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
