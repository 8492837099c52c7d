#version 120
// Screen-space surfaces: the corner positions go through "proj"; the
// texture coordinates and the vertex colour pass on to the fragment shader.
attribute vec3 pos;
attribute vec4 color;
attribute vec2 uv;
uniform mat4 proj;
// The outputs are declared colour first, unlike the editor's blit vertex
// shader, whose code is otherwise the same: Mesa's software rasterizer was
// seen to run one compiled vertex stage for both programs, with the blit's
// layout of outputs, so a procedural material drawn after a blit read its
// texture coordinates as the vertex colour (alpha 0, thumbnails blank).
varying vec4 vertexColor;
varying vec2 texCoord;

void main()
{
    texCoord = uv;
    vertexColor = color;
    gl_Position = proj * vec4(pos, 1.0);
}
