// ModelBrowser: the browser of the model definitions ("Model browser:"):
// the sorted list of definition names, a column with the levels of detail,
// the animations and the material slots of the selected model with its
// vertex and triangle count, and a ModelPreview that shows the model turning
// under the mouse with the chosen animation. "Rasterize uv mask" writes the
// UV layout of one material slot over that material's textures as
// "__test_rastuv.png" in the current folder, for checking texture seams.
//
// ModelPreview: the PreviewView of one model definition, lit only by an
// ambient grey, posed by the chosen animation at the time since it was
// chosen. Each model chosen is framed: the camera steps back until the
// sphere around the model's bounds (centred on the point it turns about,
// at the bounds' vertical centre) fits the view, so the whole model is
// seen from outside however it is turned. The wheel then moves the camera
// by a tenth of that distance per notch, never into the sphere and never
// so far that the model leaves the far plane. Main thread only.
#pragma once

#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Zembra2/views/BrowserDialog.h"
#include "Zembra2/views/PreviewView.h"

#include <cstdint>

class ComboBox;
class Label;

namespace Engine {
class MaterialCache;
class ModelCache;
class ModelFile;
}

class ModelPreview : public PreviewView {
public:
    ModelPreview(Engine::MaterialCache* materialCache, Engine::ModelCache* modelCache);
    ~ModelPreview() override;
    static constexpr float kZoomShare = 0.1f;  // of the framing distance per wheel notch

    void OnUpdate(float seconds) override;
    void OnMouseWheel(float notches) override;
    void RenderScene(CommandBuffer* cb) override;

    // Shows the definition (empty: nothing) and starts loading its model;
    // the animation and its time are kept, the next render frames it.
    void SetModel(const String& name);
    // Plays the animation of that name from its start (none of that name:
    // the bind pose).
    void SetAnimation(const String& name);
    // The model of the shown definition; null without one.
    Engine::ModelFile* GetModel() const;
    void DrawModel(CommandBuffer* cb, const Geom::Vec3& position, const Geom::Mat3& rotation, float scale);
    // Places the camera so that the model's bounds fit an image of that
    // size (see above) and sets the wheel's step for it.
    void FrameModel(const Engine::ModelFile& model, int32_t width, int32_t height);

    Engine::MaterialCache* materials;  // not owned
    Engine::ModelCache* models;        // not owned
    String modelName;
    String animationName;
    float animationTime;  // [Units: seconds] since the animation was chosen
    String framedModel;   // the model the camera was last framed on
    float frameRadius;    // [Units: world units] of the framed model's sphere; 0: none framed
    float frameDistance;  // [Units: world units] camera distance that framed it
};

class ModelBrowser : public BrowserDialog {
public:
    static constexpr const char* kUvMaskFile = "__test_rastuv.png";

    ModelBrowser(Engine::MaterialCache* materialCache, Engine::ModelCache* modelCache,
                 const RefPtr<RenderProgram>& blitProgram);
    ~ModelBrowser() override;

    // The definition names, sorted.
    void RefreshList();
    // Fills the LOD, animation and material boxes and the info line from the
    // preview's model, waiting for its load.
    void UpdateModelInfo();
    // Writes the UV mask of the model's triangles of that slot over each
    // texture of the named material; false when nothing was written.
    bool RasterizeUvMask(int32_t slot, const String& materialName);

    ModelPreview* preview;
    ListBox* list;
    ComboBox* lodBox;
    ComboBox* animationBox;
    ComboBox* materialBox;
    Label* info;
    Engine::MaterialCache* materials;  // not owned
    Engine::ModelCache* models;        // not owned

protected:
    void ApplyFilter(const String& text) override;
    void Reload(Button* button) override;

private:
    void BuildControlColumn(Widget* row);
    void OnItemSelect(ListBox* from, int32_t index);
    void OnItemDoubleClick(ListBox* from, int32_t index);
    void OnItemRightClick(ListBox* from, int32_t index);
};
