// Configuration files: statements "name = value" that set configuration
// variables by name, read with the data-file tokenizer (mode 4) and written
// one statement per line in the manager's order. The operations are members
// of CVarManager (CVar.h); this header only names the file-level constants.
//
// Loading reads through the virtual file system (which Core start-up makes):
// the name in the configuration folder first, then the name itself, so that
// a mounted folder or archive can carry a configuration file. It skips a
// UTF-8 byte-order mark and a statement it cannot read (with a warning naming
// the file and the line), so one bad line does not drop the rest of the
// user's settings; the load then reports false. Saving writes a plain file in
// the configuration folder, and only when its text changed, through a safe
// save that keeps the old file when writing fails. A save keeps the lines of
// the old file that it does not replace (comments, settings outside the
// mask, names no variable has) ahead of the variables it writes, so what a
// user wrote by hand survives every save.
#pragma once

#include "Core/Config/CVar.h"

