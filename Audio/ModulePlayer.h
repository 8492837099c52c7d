// The tracker module player. BuildTables fills the shared tables of
// ModuleTables.h; the first Audio::Init runs it, before any player exists.
#pragma once

class ModulePlayer {
public:
    static void BuildTables();
};
