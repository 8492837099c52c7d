// MaterialBrowser: the browser of the loaded materials ("Material
// browser:"), a MaterialGridView above the filter row. A left click on a tile
// picks the material (OnPick), a right click asks for its definition
// (OnOpenSource); both hand over the Material, whose definition file and
// line the owner reads from it. The owner reports the map's current
// material back through grid->SetActiveMaterial. Main thread only.
#pragma once

#include "Core/Containers/RefCounted.h"
#include "Zembra2/views/BrowserDialog.h"

class MaterialGridView;
class RenderProgram;

namespace Engine {
class MaterialCache;
}

class MaterialBrowser : public BrowserDialog {
public:
    // plainProgram draws tiles of 2D textures, arrayProgram those of array
    // textures; the grid keeps the references.
    MaterialBrowser(Engine::MaterialCache* cache, const RefPtr<RenderProgram>& plainProgram,
                    const RefPtr<RenderProgram>& arrayProgram);
    ~MaterialBrowser() override;

    MaterialGridView* grid;

protected:
    // The grid keeps its scroll position.
    void ApplyFilter(const String& text) override;

private:
    void OnTileClick(MaterialGridView* from, Engine::Material* material);
    void OnTileRightClick(MaterialGridView* from, Engine::Material* material);
};

// The item a browser hands over for a material: its name, the material and
// where it was defined.
BrowserItem MaterialBrowserItem(Engine::Material* material);
