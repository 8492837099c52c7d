// ParticleBrowser: the browser of the particle effect definitions
// ("Particle browser:"), the sorted names beside a ParticlePreview that runs
// the selected effect. ParticlePreview: the PreviewView of one effect, an
// Engine::ParticleEffect actor made at the first draw after the effect was
// chosen, advanced every frame the preview is updated, its particles
// prepared for the preview's camera by a render state of its own and drawn
// as quads with each emitter's material. Main thread only.
#pragma once

#include "Core/Reflect/Object.h"
#include "Core/Text/String.h"
#include "Zembra2/views/BrowserDialog.h"
#include "Zembra2/views/PreviewView.h"

#include <cstdint>
#include <memory>

class ParticleCache;
class RenderState;
struct CommandVertex;

namespace Engine {
class MaterialCache;
class ParticleEffect;
struct ParticleQuadVertex;
}

// Writes whole quads of prepared particle vertices as four-vertex fans of
// command vertices: position, colour and texture coordinate copied, and
// every corner's second coordinate the quad's first vertex's random bits
// over 65535. Vertices after the last whole quad are left out. Returns the
// number of quads written; out holds four vertices per quad.
int32_t WriteParticleQuads(const Engine::ParticleQuadVertex* vertices, int32_t count, CommandVertex* out);

class ParticlePreview : public PreviewView {
public:
    ParticlePreview(Engine::MaterialCache* materialCache, ParticleCache* particleCache);
    ~ParticlePreview() override;
    void OnUpdate(float seconds) override;
    void RenderScene(CommandBuffer* cb) override;

    // Shows the effect (empty: nothing); the next draw makes a new actor.
    void SetEffect(const String& name);
    void DrawEffect(CommandBuffer* cb, const Geom::Vec3& position, const Geom::Mat3& rotation, float scale,
                    const Geom::Mat4& sceneMatrix);

    Engine::MaterialCache* materials;  // not owned
    ParticleCache* particles;          // not owned
    String effectName;
    float time;  // [Units: seconds] the preview has run
    ObjectPtr<Engine::ParticleEffect> effect;
    std::unique_ptr<RenderState> renderState;

private:
    void DrawEmitterQuads(CommandBuffer* cb, const Engine::ParticleQuadVertex* vertices, int32_t count);
};

class ParticleBrowser : public BrowserDialog {
public:
    ParticleBrowser(Engine::MaterialCache* materialCache, ParticleCache* particleCache,
                    const RefPtr<RenderProgram>& blitProgram);
    ~ParticleBrowser() override;

    // The effect names, sorted.
    void RefreshList();

    ParticlePreview* preview;
    ListBox* list;
    ParticleCache* particles;  // not owned

protected:
    void ApplyFilter(const String& text) override;
    void Reload(Button* button) override;

private:
    void OnItemSelect(ListBox* from, int32_t index);
    void OnItemDoubleClick(ListBox* from, int32_t index);
    void OnItemRightClick(ListBox* from, int32_t index);
};
