#version 140
// Map surfaces lit by their baked lightmap: positions through "proj"; the
// texture and lightmap coordinates pass on. The vertex colour carries the
// surface's paint weights, not a tint, so it is not passed.
in vec3 pos;
in vec2 uv;
in vec2 uv2;
uniform mat4 proj;
out vec2 texCoord;
out vec2 lightCoord;

void main()
{
    texCoord = uv;
    lightCoord = uv2;
    gl_Position = proj * vec4(pos, 1.0);
}
