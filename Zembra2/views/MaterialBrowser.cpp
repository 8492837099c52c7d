// MaterialBrowser: the grid in a browser dialog.
#include "Zembra2/views/MaterialBrowser.h"

#include "Gui/BoxLayout.h"
#include "Zembra2/views/MaterialGridView.h"
#include "engine/resources/Material.h"

// Hosts a material grid in a browser dialog and turns its clicks into the dialog's own events. The
// constructor hands the grid its two programs and binds its click delegates; a clicked material is
// then packed into a BrowserItem and passed on through OnPick or OnOpenSource. Filter text goes
// straight to the grid.
MaterialBrowser::MaterialBrowser(Engine::MaterialCache* cache, const RefPtr<RenderProgram>& plainProgram,
                                 const RefPtr<RenderProgram>& arrayProgram)
    : grid(nullptr)
{
    BuildBody(String::StringFromCStr("Material browser:"));
    grid = new MaterialGridView(cache);
    grid->plainProgram = plainProgram;
    grid->arrayProgram = arrayProgram;
    grid->OnClick.BindMethod(this, &MaterialBrowser::OnTileClick);
    grid->OnRightClick.BindMethod(this, &MaterialBrowser::OnTileRightClick);
    bodyLayout->AddChild(grid, 1.0f, -1);
    AddFilterRow("Reload materials");
}

MaterialBrowser::~MaterialBrowser() {}

// Reads the pointer without a null test, so callers must pass a material; the grid's clicks do, as
// Draw skips null entries.
BrowserItem MaterialBrowserItem(Engine::Material* material)
{
    BrowserItem item;
    item.text = material->name;
    item.material = material;
    item.file = material->defFile;
    item.column = material->defColumn;
    item.line = material->defLine;
    return item;
}

void MaterialBrowser::ApplyFilter(const String& text)
{
    grid->SetFilter(text);
}

void MaterialBrowser::OnTileClick(MaterialGridView*, Engine::Material* material)
{
    OnPick(this, MaterialBrowserItem(material));
}

void MaterialBrowser::OnTileRightClick(MaterialGridView*, Engine::Material* material)
{
    OnOpenSource(this, MaterialBrowserItem(material));
}
