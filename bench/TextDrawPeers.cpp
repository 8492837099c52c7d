// Dear ImGui and FTGL drawing what the text drawing benchmark draws through
// our font and command buffer.
#include "bench/TextDrawPeers.h"

#include <GL/gl.h>
#include <FTGL/ftgl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cstdint>

namespace TextDrawPeers {

// Set by the two start functions and read by the build and draw functions, which therefore must
// not run before a successful start.
static ImFont* g_imguiFont;
static ImTextureID g_skin;
static FTTextureFont* g_ftgl;

bool ImGuiStart(const char* fontPath, float pixelSize, int32_t width, int32_t height, uint32_t skinTexture)
{
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // There is no platform back end to fill in size and frame time, so they are given by hand; a
    // null IniFilename keeps ImGui from reading or writing a settings file.
    io.DisplaySize = ImVec2(float(width), float(height));
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    g_imguiFont = io.Fonts->AddFontFromFileTTF(fontPath, pixelSize);
    g_skin = reinterpret_cast<ImTextureID>(uintptr_t(skinTexture));
    if (!g_imguiFont || !ImGui_ImplOpenGL3_Init("#version 130"))
        return false;
    // The back end creates its shaders and font texture on the first new frame, so that cost falls
    // here.
    ImGui_ImplOpenGL3_NewFrame();
    return true;
}

int32_t ImGuiBuildFrame(const SceneGroup* groups, int32_t count)
{
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    for (int32_t g = 0; g < count; g++) {
        const SceneGroup& group = groups[g];
        // ImGui wants two corners and not a size: group 21 becomes (51, 76) to (99, 148). The
        // false replaces the current clip rectangle without intersecting it.
        list->PushClipRect(ImVec2(float(group.clipX), float(group.clipY)),
                           ImVec2(float(group.clipX + group.clipWidth), float(group.clipY + group.clipHeight)), false);
        for (const SceneQuad& q : group.quads)
            list->AddImage(g_skin, ImVec2(float(q.x), float(q.y)), ImVec2(float(q.x + q.width), float(q.y + q.height)),
                           ImVec2(q.u0, q.v0), ImVec2(q.u1, q.v1), q.color);
        list->AddText(g_imguiFont, g_imguiFont->FontSize, ImVec2(group.textX, group.textY), 0xFFFFFFFFu, kGroupText);
        list->PopClipRect();
    }
    // Closes the frame that NewFrame opened, so frames can be built repeatedly without being
    // drawn. The draw data stays valid until the next NewFrame.
    ImGui::Render();
    int32_t commands = 0;
    ImDrawData* data = ImGui::GetDrawData();
    for (int32_t i = 0; i < data->CmdListsCount; i++)
        commands += data->CmdLists[i]->CmdBuffer.Size;
    return commands;
}

void ImGuiRenderFrame()
{
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void ImGuiStop()
{
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
}

bool FtglStart(const char* fontPath, int32_t pixelSize, int32_t width, int32_t height)
{
    g_ftgl = new FTTextureFont(fontPath);
    if (g_ftgl->Error() || !g_ftgl->FaceSize(unsigned(pixelSize)))
        return false;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The origin is the bottom left corner, unlike the top-down coordinates of our side. The
    // matrices stay in the context and FtglDraw relies on them.
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return true;
}

void FtglDraw(const char* text, float x, float y)
{
    g_ftgl->Render(text, -1, FTPoint(x, y));
}

void FtglStop()
{
    delete g_ftgl;
    g_ftgl = nullptr;
}

} // namespace TextDrawPeers
