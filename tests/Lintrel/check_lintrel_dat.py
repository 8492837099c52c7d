"""Lintrel.dat must be a ZIP that holds the skin under "Gui/Skin.default/",
the fonts under their exact names and the syntax themes, byte for byte as in
data/."""
import os
import sys
import zipfile

archive, data = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive) as z:
    names = set(z.namelist())
    wanted = {
        "Gui/Skin.default/Skin.txt": "gui/Skin.default/Skin.txt",
        "Gui/Skin.default/Fonts/sexy16.fnt": "gui/Skin.default/Fonts/sexy16.fnt",
        "Gui/Skin.default/Fonts/code16.fnt": "gui/Skin.default/Fonts/code16.fnt",
        "syntax_themes/GitHub bold.stheme": "syntax_themes/GitHub bold.stheme",
    }
    for name, source in wanted.items():
        if name not in names:
            sys.exit("missing " + name)
        with open(os.path.join(data, source), "rb") as f:
            if z.read(name) != f.read():
                sys.exit("differs " + name)
    if any(n.startswith("gui/") for n in names):
        sys.exit("lower-case gui folder in the archive")
print("ok")
